#!/usr/bin/env bash
# Builds the Windows installer and tests it under Wine and a virtual X
# display (tests/win32/installer/run_installer_test.py): the origin the
# installed shell is built for, silent installs in fresh Wine prefixes, the
# WebView2 runtime's detection and bootstrapper, upgrade, uninstall with and
# without the trader's data, signing with a throwaway certificate, and the
# shell's own update from one release to the next with the real installers.
# The installers are built in build/windows, which is left built for the
# default origin; the update's two releases in build/windows-update-older and
# build/windows-update-newer, kept for the next run. Its last line is
# "installer: N passed, M failed".
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build windows-package
# The shell, the instance probe, the bootstrapper's stand-in, the stand-in
# WebView2 loader and the program that closes the shell's window.
scripts/build-windows.sh --tests >/dev/null

work=build/windows/installer-test
rm -rf "$work"
mkdir -p "$work"
xvfb-run -a -s "-screen 0 1280x800x24" \
  python3 tests/win32/installer/run_installer_test.py --build build/windows --work "$work"
rm -rf "$work"
