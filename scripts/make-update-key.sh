#!/usr/bin/env bash
# Makes the key pair that signs the Windows update manifest: ECDSA over the
# NIST P-256 curve, with openssl.
#
#   scripts/make-update-key.sh DIR
#
# DIR must lie outside this repository; it is created private (0700) when
# missing. Written there:
#   update-key.pem         the private key (PKCS#8 PEM, 0600). Never printed;
#                          keep it off the build machines, with the release signer.
#   update-public-key.hex  the public half as the build embeds it: the raw
#                          point x || y, 128 lowercase hex digits (give this file
#                          to the build: scripts/build-windows.sh --update-key).
# An existing key is never replaced.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:?usage: make-update-key.sh DIR (a folder outside the repository)}
(($# == 1)) || { echo "make-update-key.sh: one folder, nothing else" >&2; exit 2; }
command -v openssl >/dev/null || { echo "make-update-key.sh: openssl is needed (Debian package openssl)" >&2; exit 1; }

dir=$(realpath -m -- "$dir")
case "$dir/" in
  "$root"/*) echo "make-update-key.sh: $dir is inside the repository; the private key must live elsewhere" >&2; exit 2 ;;
esac
key=$dir/update-key.pem
public=$dir/update-public-key.hex
if [[ -e $key ]]; then
  echo "make-update-key.sh: $key exists; it is never replaced" >&2
  exit 2
fi

umask 077
mkdir -p -- "$dir"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:named_curve \
  -out "$key"
chmod 600 -- "$key"
# The public key's DER form (SubjectPublicKeyInfo, 91 bytes): a fixed header
# naming an EC key on P-256, then the uncompressed point: 0x04, x, y.
p256_header=3059301306072a8648ce3d020106082a8648ce3d030107034200
spki=$(openssl pkey -in "$key" -pubout -outform DER | od -An -v -tx1 | tr -d ' \n')
if [[ ${#spki} != 182 || ${spki:0:54} != "${p256_header}04" ]]; then
  echo "make-update-key.sh: openssl gave an unexpected public key" >&2
  exit 1
fi
umask 022
printf '%s\n' "${spki:54}" > "$public"
echo "Private key: $key (keep it secret, outside the repository)"
echo "Public key for the build: $public"
