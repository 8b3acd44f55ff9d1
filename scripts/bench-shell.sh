#!/usr/bin/env bash
# Start-up, pop-out, memory and bridge figures of the desktop shell, next to a
# bare WebKitGTK program it builds (bench/gtk/bare_webview.c), with each
# figure's ratio to the bare program. Not part of CI.
# Usage: scripts/bench-shell.sh [runs]     (default 3)
#        scripts/bench-shell.sh --storm [rounds] [more bench_shell.py options]
#          (default 7 rounds): only the calls during window storms and the
#          icon switch, paired with the bare program, order alternating;
#          --perf-dir DIR records each storm with perf.
#        scripts/bench-shell.sh --bridge [rounds] [more bench_shell.py options]
#          (default 7 rounds): only the bridge's round trip and its calls per
#          second with 1, 10 and 100 in flight, paired with the bare program,
#          order alternating (bench/gtk/bench_bridge.py).
# Builds the shell as the end-to-end tests do (scripts/lib/loopback-build.sh:
# a test build for https://localhost:PORT trusting a certificate made there
# once) in build-bench/, or in $ZORVAN_BENCH_BUILD (build-e2e reuses the
# end-to-end tests' build when the ports match); PORT is $ZORVAN_BENCH_PORT,
# else 18443. Then runs everything under Xvfb, openbox and a private session
# bus, and prints the figures as JSON.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVAN_BENCH_BUILD:-$root/build-bench}"
port="${ZORVAN_BENCH_PORT:-18443}"
wm=""
xvfb=""
mode=(--runs "${1:-3}")
if [ "${1:-}" = "--storm" ]; then
  mode=(--storm-rounds "${2:-7}" "${@:3}")
elif [ "${1:-}" = "--bridge" ]; then
  mode=(--bridge-rounds "${2:-7}" "${@:3}")
fi
source "$root/scripts/lib/loopback-build.sh"
loopback_build "$build" "$port" 2 || exit 1
mkdir -p "$build/bench"
cc -O2 -Wall -o "$build/bench/bare_webview" "$root/bench/gtk/bare_webview.c" $(pkg-config --cflags --libs webkit2gtk-4.1)

# A free display, chosen by the X server itself.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
read -r -u "$displayfd" number
display=":$number"
DISPLAY="$display" openbox >/dev/null 2>&1 &
wm=$!
sleep 1
DISPLAY="$display" dbus-run-session -- python3 "$root/bench/gtk/bench_shell.py" \
  --shell "$shell" --bare "$build/bench/bare_webview" \
  --cert "$cert" --key "$key" --port "$port" "${mode[@]}"
