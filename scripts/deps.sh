#!/usr/bin/env bash
# Installs the Debian packages the project needs, once: packages already
# present are left alone, and apt-get update runs only when something is missing.
# Usage: scripts/deps.sh [build|test|run|bench|package|publish|fuzz|windows|windows-package]...   (default: test)
set -euo pipefail

build=(build-essential cmake pkg-config libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
       nlohmann-json3-dev libicu-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev)
# The Windows cross build and Wine to run its tests (the WebView2 SDK comes
# from NuGet through the dotnet CLI, which the machines carry; openssl makes
# the update tests' keys).
windows=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 googletest nlohmann-json3-dev cmake ccache xvfb xauth openssl)
# The Windows installer: makensis and the Authenticode signer (also used by
# the installer's tests to make and check a throwaway signature; xdotool
# answers the uninstaller's pages there).
windows_package=(nsis osslsigncode openssl python3 xdotool)
desktop=(xvfb xauth dbus dbus-x11 openbox x11-utils xdotool wmctrl libglib2.0-bin
         desktop-file-utils openssl python3 python3-gi gir1.2-gtk-3.0 xdg-utils)
# Making the Debian package (CPack finds the libraries with file and
# dpkg-shlibdeps; gpg makes the repository's keyring), and checking it: lintian, appstreamcli, gtk-launch, and
# GIO from Python to read the menu.
package=(file dpkg-dev gnupg)
package_checks=(lintian appstream libgtk-3-bin python3-gi gir1.2-glib-2.0)
# Publishing the signed apt repository (scripts/publish-apt-repo.sh).
publish=(apt-utils gnupg)

wanted=("${build[@]}")
for kind in "${@:-test}"; do
  case "$kind" in
    build) ;;
    test) wanted+=("${desktop[@]}" "${package[@]}" "${package_checks[@]}" "${publish[@]}") ;;
    run) wanted+=("${desktop[@]}") ;;
    # scripts/bench-shell.sh, and perf for its --perf-dir profiles.
    bench) wanted+=("${desktop[@]}" linux-perf) ;;
    package) wanted+=("${package[@]}") ;;
    publish) wanted+=("${publish[@]}") ;;
    screenshot) wanted+=("${desktop[@]}" imagemagick) ;;
    fuzz) wanted+=(clang libclang-rt-14-dev) ;;
    windows) wanted+=("${windows[@]}") ;;
    windows-package) wanted+=("${windows[@]}" "${windows_package[@]}") ;;
    *) echo "deps.sh: unknown set '$kind'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
