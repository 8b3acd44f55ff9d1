#!/usr/bin/env bash
# Signs one Windows executable in place with SHA-256 Authenticode (osslsigncode).
#   sign-windows.sh FILE
# The certificate: ZORVAN_SIGN_PKCS12 (a PKCS#12 file) and ZORVAN_SIGN_PASSWORD
# (its password). The time-stamp server: ZORVAN_SIGN_TIMESTAMP_URL (an RFC 3161
# server; default http://timestamp.digicert.com; set but empty: no time stamp).
# The password reaches osslsigncode through a pipe, never on a command line,
# and is never printed.
set -euo pipefail

file=${1:?sign-windows.sh needs the file to sign}
: "${ZORVAN_SIGN_PKCS12:?sign-windows.sh needs ZORVAN_SIGN_PKCS12}"
[[ -n ${ZORVAN_SIGN_PASSWORD+set} ]] || { echo "sign-windows.sh: ZORVAN_SIGN_PASSWORD is not set" >&2; exit 2; }
timestamp=${ZORVAN_SIGN_TIMESTAMP_URL-http://timestamp.digicert.com}

args=(sign -pkcs12 "$ZORVAN_SIGN_PKCS12" -h sha256 -n "Zorvan Exchange" -in "$file" -out "$file.signed")
[[ -z $timestamp ]] || args+=(-ts "$timestamp")
rm -f "$file.signed"
# printf is a shell builtin: the password shows in no process's arguments.
if ! osslsigncode "${args[@]}" -readpass <(printf '%s' "$ZORVAN_SIGN_PASSWORD") >"$file.sign-log" 2>&1; then
  echo "sign-windows.sh: signing $file failed:" >&2
  cat "$file.sign-log" >&2
  rm -f "$file.signed" "$file.sign-log"
  exit 1
fi
rm -f "$file.sign-log"
mv "$file.signed" "$file"
