#!/usr/bin/env bash
# Makes the Windows update tests' fixture with the release scripts themselves:
# two fresh key pairs (scripts/make-update-key.sh, in a temporary folder that
# is removed at the end, so no private key outlives this run), an installer of
# random bytes and its manifest signed by the first key
# (scripts/sign-update.sh), the same manifest signed by the second key.
#
#   make_update_fixture.sh OUT_DIR
# writes OUT_DIR/update_fixture.h and OUT_DIR/setup.exe.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
out=$(realpath -m -- "${1:?usage: make_update_fixture.sh OUT_DIR}")
mkdir -p -- "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/scripts/make-update-key.sh" "$work/key" >/dev/null
"$root/scripts/make-update-key.sh" "$work/other" >/dev/null
# Over a megabyte, so that the file digest reads it in more than one piece.
head -c 2500000 /dev/urandom > "$out/setup.exe"
"$root/scripts/sign-update.sh" --key "$work/key/update-key.pem" --version 0.6.0 \
  --url https://exchange.zorvan.example/desktop/windows/zorvan-exchange-0.6.0-setup.exe \
  --installer "$out/setup.exe" --out "$work/published" >/dev/null
cp "$work/published/update.json" "$work/other.json"
"$root/scripts/sign-update.sh" --key "$work/other/update-key.pem" --manifest "$work/other.json" >/dev/null

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
{
  echo "// Made by make_update_fixture.sh at build time; never committed."
  echo "#pragma once"
  echo "inline constexpr char FIXTURE_PUBLIC_KEY_HEX[] = \"$(tr -d '\n' < "$work/key/update-public-key.hex")\";"
  echo "inline constexpr char FIXTURE_MANIFEST[] = R\"fixture($(cat "$work/published/update.json"))fixture\";"
  echo "inline constexpr char FIXTURE_SIGNATURE_HEX[] = \"$(hex "$work/published/update.json.sig")\";"
  echo "inline constexpr char FIXTURE_OTHER_KEY_SIGNATURE_HEX[] = \"$(hex "$work/other.json.sig")\";"
  echo "inline constexpr char FIXTURE_INSTALLER_PATH[] = \"$out/setup.exe\";"
} > "$out/update_fixture.h.new"
mv "$out/update_fixture.h.new" "$out/update_fixture.h"
