#!/usr/bin/env bash
# Builds the Windows installer and tests it under Wine and a virtual X
# display (tests/win32/installer/run_installer_test.py): silent installs in
# fresh Wine prefixes, the WebView2 runtime's detection and bootstrapper,
# upgrade, uninstall, and signing with a throwaway certificate. Its last line
# is "installer: N passed, M failed".
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build windows-package
# The shell, the instance probe and the bootstrapper's stand-in.
scripts/build-windows.sh --tests >/dev/null

work=build/windows/installer-test
rm -rf "$work"
mkdir -p "$work"
xvfb-run -a -s "-screen 0 1280x800x24" \
  python3 tests/win32/installer/run_installer_test.py --build build/windows --work "$work"
rm -rf "$work"
