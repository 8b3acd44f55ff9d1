#!/usr/bin/env bash
# Cross-builds the Windows shell with mingw-w64: zorvan-exchange.exe (GUI
# subsystem, x86-64, with its icon group, version resource and manifest) and
# WebView2Loader.dll beside it. The WebView2 SDK is restored from NuGet into
# the build folder when it is configured.
#
#   scripts/build-windows.sh [--tests] [--origin https://HOST] [--build DIR]
#                            [--update-url URL|none] [--update-key FILE]
#     --tests   the test programs too
#     --origin  the exchange the shell is for (default: $ZORVAN_SITE_ORIGIN, else
#               the build's default, the reserved name https://exchange.zorvan.example;
#               a folder built before for another origin is set back to it)
#     --build   the build folder (default build/windows, the one the test
#               scripts use; give another one to build for another origin)
#     --update-url  where the shell finds its signed update manifest (default:
#               the origin followed by /desktop/windows/update.json; none: the
#               shell checks for no updates)
#     --update-key  the public half of the key the manifest is signed with
#               (update-public-key.hex from scripts/make-update-key.sh); without
#               it the shell checks for no updates
# Settings not given are set back to their defaults in a folder built before.
set -euo pipefail

tests=0
origin=""
build=""
update_url=""
update_key=""
while (($#)); do
  case "$1" in
    --tests) tests=1; shift ;;
    --origin) origin=${2:?--origin needs an origin}; shift 2 ;;
    --build) build=$(realpath -m -- "${2:?--build needs a folder}"); shift 2 ;;
    --update-url) update_url=${2:?--update-url needs an address or none}; shift 2 ;;
    --update-key) update_key=$(realpath -- "${2:?--update-key needs a file}"); shift 2 ;;
    *) echo "build-windows.sh: unknown argument '$1' (see the top of the script)" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
build=${build:-build/windows}
origin=${origin:-${ZORVAN_SITE_ORIGIN:-}}

scripts/deps.sh build windows
if ! command -v dotnet >/dev/null; then
  echo "build-windows.sh: the dotnet CLI is needed to restore the WebView2 SDK from NuGet" >&2
  exit 1
fi

settings=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release)
# No origin given: the build's default, also in a folder built before with another.
if [[ -n $origin ]]; then settings+=("-DZORVAN_SITE_ORIGIN=$origin"); else settings+=(-UZORVAN_SITE_ORIGIN); fi
if [[ -n $update_url ]]; then settings+=("-DZORVAN_UPDATE_URL=$update_url"); else settings+=(-UZORVAN_UPDATE_URL); fi
if [[ -n $update_key ]]; then
  settings+=("-DZORVAN_UPDATE_PUBLIC_KEY_FILE=$update_key")
else
  settings+=(-UZORVAN_UPDATE_PUBLIC_KEY_FILE)
fi
if command -v ccache >/dev/null; then
  settings+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" "${settings[@]}" >/dev/null
if ((tests)); then
  nice cmake --build "$build" -j2
else
  nice cmake --build "$build" -j2 --target zorvan-exchange
fi
built=$(sed -n 's/^ZORVAN_SITE_ORIGIN:STRING=//p' "$build/CMakeCache.txt")
if [[ -z $update_key || $update_url == none ]]; then
  updates="no update checks"
else
  updates="updates from ${update_url:-$built/desktop/windows/update.json}"
fi
echo "Built $build/zorvan-exchange.exe (for ${built:-?}; $updates) and $build/WebView2Loader.dll"
