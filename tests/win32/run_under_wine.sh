#!/usr/bin/env bash
# Runs one Windows test program under Wine for ctest: run_under_wine.sh WINE
# PROGRAM ARGS...
# Wine now and then ends a program before any of it runs: a status that is
# not 0 and not a line printed (a GoogleTest program prints its first line as
# soon as main starts). Such a run is tried once more and said so, here and
# in wine-retries.txt in the working folder, which scripts/test-windows.sh
# reports. A program that fails having printed anything, or that fails to
# start twice, fails its test.
set -u
wine=$1
shift
status=0
for attempt in 1 2; do
  out=$(mktemp)
  "$wine" "$@" >"$out" 2>&1
  status=$?
  if [[ $status -eq 0 || -s $out ]]; then
    cat "$out"
    rm -f "$out"
    exit "$status"
  fi
  rm -f "$out"
  echo "run_under_wine: $(basename "$1") ended with status $status before printing anything (attempt $attempt)" |
    tee -a wine-retries.txt
done
exit "$status"
