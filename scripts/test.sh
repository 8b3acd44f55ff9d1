#!/usr/bin/env bash
# Builds everything and runs every test: unit tests (the desktop backend's
# under Xvfb and a private session bus) under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the end-to-end tests of the real shell,
# then the Debian package, installed into this machine and removed again,
# then the Windows build's tests and its installer's under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZORVAN_SANITIZE=ON >/dev/null
cmake --build "$build" -j2
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j2

if [ -x scripts/e2e.sh ]; then
  scripts/e2e.sh
fi

if [ -x scripts/test-package.sh ]; then
  scripts/test-package.sh
fi

# The Windows build: the core's unit tests and the Win32 service tests,
# cross-built and run under Wine. Its last line is the count of cases.
scripts/test-windows.sh

# The Windows installer, built with NSIS and run under Wine.
scripts/test-windows-installer.sh
