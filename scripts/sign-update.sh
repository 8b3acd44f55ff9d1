#!/usr/bin/env bash
# Writes and signs the Windows update manifest with the key from
# scripts/make-update-key.sh.
#
#   scripts/sign-update.sh --key KEY --version X.Y.Z --url URL --installer FILE --out DIR
#     writes DIR/update.json, the manifest of the installer FILE published at
#     URL (its size and SHA-256 taken from FILE), and DIR/update.json.sig
#   scripts/sign-update.sh --key KEY --manifest FILE
#     signs an existing manifest as it is: FILE.sig
#
# The manifest is compact JSON, members in byte order, no final line break:
#   {"sha256":"<hex>","size":<bytes>,"url":"<URL>","version":"X.Y.Z"}
# The signature is ECDSA P-256 with SHA-256 over the manifest file's exact
# bytes, stored as the raw 64 bytes r || s (32 bytes each, big-endian). Publish
# both files side by side; the shell fetches "<manifest address>.sig".
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

key="" version="" url="" installer="" out="" manifest=""
while (($#)); do
  case "$1" in
    --key) key=${2:?--key needs a file}; shift 2 ;;
    --version) version=${2:?--version needs a version}; shift 2 ;;
    --url) url=${2:?--url needs an address}; shift 2 ;;
    --installer) installer=${2:?--installer needs a file}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --manifest) manifest=${2:?--manifest needs a file}; shift 2 ;;
    *) echo "sign-update.sh: unknown argument '$1' (see the top of the script)" >&2; exit 2 ;;
  esac
done
command -v openssl >/dev/null || { echo "sign-update.sh: openssl is needed (Debian package openssl)" >&2; exit 1; }
[[ -f $key ]] || { echo "sign-update.sh: no key at '$key' (--key)" >&2; exit 2; }
case "$(realpath -- "$key")" in
  "$root"/*) echo "sign-update.sh: the private key is inside the repository; move it out" >&2; exit 2 ;;
esac
if [[ $(stat -c %a -- "$key") != [46]00 ]]; then
  echo "sign-update.sh: $key can be read by others; chmod 600 it" >&2
  exit 2
fi

if [[ -z $manifest ]]; then
  [[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] ||
    { echo "sign-update.sh: --version must be MAJOR.MINOR.PATCH" >&2; exit 2; }
  [[ $url =~ ^https://[^\"\\[:space:]]+$ || $url =~ ^http://(127\.0\.0\.1|localhost):[0-9]+/[^\"\\[:space:]]*$ ]] ||
    { echo "sign-update.sh: --url must be an https:// address" >&2; exit 2; }
  [[ -f $installer ]] || { echo "sign-update.sh: no installer at '$installer' (--installer)" >&2; exit 2; }
  [[ -n $out ]] || { echo "sign-update.sh: --out is needed" >&2; exit 2; }
  mkdir -p -- "$out"
  manifest=$out/update.json
  size=$(stat -c %s -- "$installer")
  sha256=$(sha256sum -- "$installer" | cut -d' ' -f1)
  printf '{"sha256":"%s","size":%s,"url":"%s","version":"%s"}' "$sha256" "$size" "$url" "$version" > "$manifest"
fi
[[ -f $manifest ]] || { echo "sign-update.sh: no manifest at '$manifest'" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl dgst -sha256 -sign "$key" -out "$work/sig.der" -- "$manifest"
# openssl writes the DER form SEQUENCE { INTEGER r, INTEGER s }; the shell
# takes r and s as two 32-byte big-endian numbers.
raw=""
while read -r number; do
  number=${number#"${number%%[!0]*}"}
  ((${#number} <= 64)) || { echo "sign-update.sh: openssl gave an unexpected signature" >&2; exit 1; }
  raw+=$(printf '%64s' "$number" | tr ' ' 0)
done < <(openssl asn1parse -inform DER -in "$work/sig.der" | sed -n 's/.*prim: INTEGER *:\([0-9A-Fa-f]*\)$/\1/p')
((${#raw} == 128)) || { echo "sign-update.sh: openssl gave an unexpected signature" >&2; exit 1; }
# Check it as the shell will, against the public half.
openssl pkey -in "$key" -pubout -out "$work/public.pem"
openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/sig.der" -- "$manifest" >/dev/null
printf '%s' "$raw" | sed 's/../\\x&/g' | xargs -0 printf '%b' > "$manifest.sig"
echo "Signed $manifest ($manifest.sig)"
