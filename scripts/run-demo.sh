#!/usr/bin/env bash
# Runs the demo: builds the shell for the demo site on this machine (build-demo,
# with a certificate made on the spot for localhost and 127.0.0.1), starts the
# site from demo/ and then the shell. The shell uses the current user's data
# directory and registers the zorvan:// scheme for this user.
#
#   scripts/run-demo.sh            build, start the site and the shell
#   scripts/run-demo.sh --build    only build; prints the shell's path
#
# ZORVAN_DEMO_PORT picks the site's port (default 47443).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-demo"
port="${ZORVAN_DEMO_PORT:-47443}"
jobs="${ZORVAN_JOBS:-2}"
build_only=0
[[ "${1:-}" == "--build" ]] && build_only=1

if [[ $build_only == 0 && -z "${DISPLAY:-}" ]]; then
  msg="run-demo: no DISPLAY, so the shell cannot open its window; run it on a desktop, or headless with:"
  echo "$msg xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi

# The shell keeps to one instance through the session bus; give it one.
if [[ $build_only == 0 && -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && command -v dbus-run-session >/dev/null; then
  exec dbus-run-session -- "$0" "$@"
fi

source "$root/scripts/lib/loopback-build.sh"
loopback_build "$build" "$port" "$jobs" || { echo "run-demo: see above" >&2; exit 1; }
if [[ $build_only == 1 ]]; then
  echo "$shell"
  exit 0
fi

site_pid=""
cleanup() { [[ -n "$site_pid" ]] && kill "$site_pid" 2>/dev/null || true; }
trap cleanup EXIT
trap 'exit 130' INT TERM
"$build/site/zorvan-test-site" --root "$root/demo" --cert "$cert" --key "$key" --port "$port" \
  --log "$build/site.log" >"$build/site.url" 2>"$build/site.err" &
site_pid=$!
for _ in $(seq 100); do
  [[ -s "$build/site.url" ]] && break
  kill -0 "$site_pid" 2>/dev/null || { cat "$build/site.err" >&2; echo "run-demo: the site did not start" >&2; exit 1; }
  sleep 0.05
done
echo "run-demo: site $(cat "$build/site.url") serving demo/, shell $shell"
"$shell"
