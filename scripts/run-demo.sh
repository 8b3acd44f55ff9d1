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

cert="$build/cert/cert.pem"
key="$build/cert/key.pem"
if [[ ! -s "$cert" || ! -s "$key" ]]; then
  mkdir -p "$build/cert"
  openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$key" -out "$cert" 2>/dev/null
fi

log="$build/build.log"
mkdir -p "$build"
generator=()
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
{
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVAN_TEST_BUILD=ON \
    -DZORVAN_SITE_ORIGIN="https://localhost:$port" -DZORVAN_TEST_TRUSTED_CERT="$cert" -DZORVAN_WITH_TESTS=OFF &&
    cmake --build "$build" -j "$jobs" &&
    cmake -S "$root/tools/test_site" -B "$build/site" &&
    cmake --build "$build/site" -j "$jobs"
} >"$log" 2>&1 || {
  tail -40 "$log" >&2
  echo "run-demo: the build failed; the full log is $log" >&2
  exit 1
}
shell=$(find "$build" -name zorvan-exchange -type f -perm -u+x -not -path "$build/site/*" | head -n 1)
[[ -n "$shell" ]] || { echo "run-demo: no zorvan-exchange executable in $build" >&2; exit 1; }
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
