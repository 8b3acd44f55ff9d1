#!/usr/bin/env bash
# Cross-builds the Windows shell and its tests, then runs them under Wine in
# a Wine prefix of their own (made fresh in the build folder) and a virtual X
# display. Ends with one line: "windows: N passed, N failed, N skipped",
# after naming every skipped case with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh --tests
build=build/windows

export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX" "$build/reports"/*.xml "$build/reports/wine-retries.txt"

# The tests and Wine's own processes share one X display and one wineserver.
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  wine wineboot --init >/dev/null 2>&1 || true
  status=0
  ctest --test-dir "$1" --output-on-failure || status=$?
  wineserver -k >/dev/null 2>&1 || true
  exit $status
' _ "$build" || ctest_status=$?

python3 - "$build/reports" "${ctest_status:-0}" <<'PY'
import glob, sys, xml.etree.ElementTree as ET
reports, status = sys.argv[1], int(sys.argv[2])
passed = failed = skipped = 0
for path in sorted(glob.glob(f"{reports}/*.xml")):
    # GoogleTest copies test parameters into the report byte for byte, and
    # some are deliberately not UTF-8: read it leniently.
    text = open(path, "rb").read().decode("utf-8", errors="replace")
    for case in ET.fromstring(text).iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        skip = case.find("skipped")
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
            print(f"failed: {name}")
        elif skip is not None or case.get("result") == "skipped":
            skipped += 1
            reason = (skip.get("message") if skip is not None else "") or "no reason given"
            print(f"skipped: {name}: {' / '.join(l.strip() for l in reason.splitlines() if l.strip())}")
        elif case.get("result") in (None, "completed"):
            passed += 1
# Runs Wine ended before the program started, and which were run again.
try:
    for line in open(f"{reports}/wine-retries.txt"):
        print(f"wine: {line.strip()}")
except FileNotFoundError:
    pass
# Built for Linux only, so counted nowhere here: said, not skipped silently.
print("linux only: tests/foundation/driver_test.cpp: pipes scripts through a POSIX shell into the shell-driver tool")
if passed == 0 or status != 0:
    failed = max(failed, 1)
print(f"windows: {passed} passed, {failed} failed, {skipped} skipped")
sys.exit(1 if failed else 0)
PY
