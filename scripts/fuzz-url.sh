#!/usr/bin/env bash
# Builds the URL parser and form codec fuzz targets with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for a bounded
# time. Exits non-zero when a target crashes or a property check aborts.
#
# Usage: scripts/fuzz-url.sh [seconds-per-target]   (default 60, or FUZZ_SECONDS)
# Output: build-fuzz/ in the repository (binaries, corpora, crash files).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-60}}"
out="${FUZZ_OUT:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"
mkdir -p "$out"

flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$root/src")
lib_sources=("$root/src/url/url.cpp" "$root/src/url/host.cpp" "$root/src/url/text.cpp" "$root/src/url/form.cpp")
icu_libs=$(pkg-config --libs icu-uc)

build() {  # name source
  echo "building $1"
  # shellcheck disable=SC2086
  "$cxx" "${flags[@]}" "$2" "${lib_sources[@]}" $icu_libs -o "$out/$1"
}
build url_fuzz "$root/fuzz/url_fuzz.cpp"
build url_form_fuzz "$root/fuzz/url_form_fuzz.cpp"

# Seed the parser corpus with the conformance inputs.
data="$root/tests/url/wpt/urltestdata.json"
mkdir -p "$out/corpus/url_fuzz" "$out/corpus/url_form_fuzz"
if [[ -f "$data" ]] && command -v python3 >/dev/null; then
  python3 - "$data" "$out/corpus/url_fuzz" <<'PY'
import json, os, re, sys
cases = json.load(open(sys.argv[1], encoding="utf-8"))
for i, c in enumerate(x for x in cases if isinstance(x, dict)):
    # A lone surrogate in the data stands for U+FFFD.
    raw = re.sub("[\ud800-\udfff]", "\ufffd", c["input"]).encode("utf-8")
    with open(os.path.join(sys.argv[2], "seed-%04d" % i), "wb") as f:
        f.write(bytes([i % 8]) + raw)
PY
fi
printf 'a=1&b=x+y%%21&&c=%%FF&%%E2%%82%%AC=%%' > "$out/corpus/url_form_fuzz/seed-0"

status=0
for target in url_fuzz url_form_fuzz; do
  echo "running $target for ${seconds}s"
  if ! "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$out/$target-" -print_final_stats=1 "$out/corpus/$target" \
       >"$out/$target.log" 2>&1; then
    echo "$target FAILED, see $out/$target.log"
    tail -n 40 "$out/$target.log"
    status=1
  else
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$out/$target.log" || true
    echo "$target: no crash"
  fi
done
exit "$status"
