#!/usr/bin/env bash
# Cross-builds the Windows shell with mingw-w64: zorvan-exchange.exe (GUI
# subsystem, x86-64, with its icon group, version resource and manifest) and
# WebView2Loader.dll beside it, in build/windows. The WebView2 SDK is restored
# from NuGet into that folder when it is configured.
# Usage: scripts/build-windows.sh [--tests]   (--tests: the test programs too)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build windows
if ! command -v dotnet >/dev/null; then
  echo "build-windows.sh: the dotnet CLI is needed to restore the WebView2 SDK from NuGet" >&2
  exit 1
fi

build=build/windows
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  "${launcher[@]}" >/dev/null
if [ "${1:-}" = "--tests" ]; then
  nice cmake --build "$build" -j2
else
  nice cmake --build "$build" -j2 --target zorvan-exchange
fi
echo "Built $build/zorvan-exchange.exe and $build/WebView2Loader.dll"
