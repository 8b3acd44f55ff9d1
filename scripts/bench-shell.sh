#!/usr/bin/env bash
# Start-up, pop-out, memory and bridge figures of the desktop shell, next to a
# bare WebKitGTK program it builds (bench/gtk/bare_webview.c), with each
# figure's ratio to the bare program. Not part of CI.
# Usage: scripts/bench-shell.sh [runs]     (default 3)
# Builds a test build in build-bench/ (pointed at https://localhost:18443 and
# trusting a certificate made there once), then runs everything under Xvfb,
# openbox and a private session bus, and prints the medians as JSON.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
port=18443
runs="${1:-3}"
mkdir -p "$build/bench"

if [ ! -f "$build/bench/cert.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$build/bench/key.pem" -out "$build/bench/cert.pem" 2>/dev/null
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORVAN_WITH_TESTS=OFF -DZORVAN_TEST_BUILD=ON \
  -DZORVAN_SITE_ORIGIN="https://localhost:$port" -DZORVAN_TEST_TRUSTED_CERT="$build/bench/cert.pem" \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" -DCMAKE_C_COMPILER_LAUNCHER="$(command -v ccache || true)" \
  >/dev/null
cmake --build "$build" -j2 --target zorvan-exchange >/dev/null
cc -O2 -Wall -o "$build/bench/bare_webview" "$root/bench/gtk/bare_webview.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

display=":$((90 + RANDOM % 9))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY="$display" openbox >/dev/null 2>&1 &
wm=$!
sleep 1
DISPLAY="$display" dbus-run-session -- python3 "$root/bench/gtk/bench_shell.py" \
  --shell "$build/zorvan-exchange" --bare "$build/bench/bare_webview" \
  --cert "$build/bench/cert.pem" --key "$build/bench/key.pem" --port "$port" --runs "$runs"
