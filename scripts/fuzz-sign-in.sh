#!/bin/sh
# Fuzzes the sign-in address builder with libFuzzer for a bounded time.
# Not part of CI. Usage: scripts/fuzz-sign-in.sh [seconds] (default 90).
set -eu
seconds="${1:-90}"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${FUZZ_OUT:-$root/build-fuzz-sign-in}"
mkdir -p "$out/corpus"

clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/fuzz/sign_in_fuzz.cpp" "$root/src/deeplink/sign_in_url.cpp" \
  "$root"/src/url/url.cpp "$root"/src/url/host.cpp "$root"/src/url/text.cpp "$root"/src/url/form.cpp \
  $(pkg-config --cflags --libs icu-uc) -o "$out/sign_in_fuzz"

# Seeds: the first byte picks the site origin, the rest is the link.
printf '\000zorvan://signin/done?a=1&next=/terminal/popout?view=x+y&b=x%%20y#top' >"$out/corpus/seed-1"
printf '\001ZORVAN://x?co%%64e=%%FF%%FF&code&next=/terminalogy&Code=1' >"$out/corpus/seed-2"
printf '\002zorvan:x?next=/terminal&code=+*~' >"$out/corpus/seed-3"

cat >"$out/sign_in.dict" <<'DICT'
"zorvan://"
"zorvan:"
"ZORVAN://"
"code="
"next="
"/terminal"
"&"
"="
"+"
"#"
"?"
"%FF"
"%2F"
"%00"
"co%64e"
"\xc3\xa9"
DICT

exec "$out/sign_in_fuzz" -max_total_time="$seconds" -max_len=1024 -dict="$out/sign_in.dict" "$out/corpus"
