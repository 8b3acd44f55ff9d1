#!/usr/bin/env bash
# End-to-end tests: builds the shell for a loopback test site (build-e2e), then
# drives the real executable under Xvfb + openbox with a private session bus.
# The last line printed is "N passed, M failed"; the status is non-zero on any
# failure. ZORVAN_E2E_PORT picks the site's port (default 47631).
#
#   scripts/e2e.sh [--keep]   build and run every scenario (--keep: keep the temporary files)
#   scripts/e2e.sh --build    only build; prints the shell's, the site's, the certificate's and the key's paths
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-e2e"
port="${ZORVAN_E2E_PORT:-47631}"
jobs="${ZORVAN_JOBS:-2}"
build_only=0
if [[ "${1:-}" == "--build" ]]; then
  build_only=1
  shift
fi

give_up() {
  echo "e2e: $*" >&2
  [[ $build_only == 1 ]] || echo "0 passed, 1 failed"
  exit 1
}

for tool in Xvfb openbox dbus-daemon xdotool wmctrl xprop xwininfo gio openssl /usr/bin/python3; do
  command -v "$tool" >/dev/null || give_up "missing $tool (see scripts/deps.sh)"
done

# One certificate for both test hosts, made once per build directory.
cert="$build/cert/cert.pem"
key="$build/cert/key.pem"
if [[ ! -s "$cert" || ! -s "$key" ]]; then
  mkdir -p "$build/cert"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$key" -out "$cert" 2>/dev/null || give_up "could not make a certificate"
fi

mkdir -p "$build"
generator=()
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
if ! cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVAN_TEST_BUILD=ON \
  -DZORVAN_SITE_ORIGIN="https://localhost:$port" -DZORVAN_TEST_TRUSTED_CERT="$cert" -DZORVAN_WITH_TESTS=OFF \
  >"$build/configure.log" 2>&1; then
  tail -30 "$build/configure.log" >&2
  give_up "configure failed"
fi
if ! cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1; then
  tail -40 "$build/build.log" >&2
  give_up "build failed"
fi
if ! { cmake -S "$root/tools/test_site" -B "$build/site" && cmake --build "$build/site" -j "$jobs"; } \
  >"$build/site.log" 2>&1; then
  give_up "test site build failed (see $build/site.log)"
fi

shell=$(find "$build" -name zorvan-exchange -type f -perm -u+x -not -path "$build/site/*" | head -n 1)
[[ -n "$shell" ]] || give_up "no zorvan-exchange executable in $build"
if [[ $build_only == 1 ]]; then
  printf '%s\n' "$shell" "$build/site/zorvan-test-site" "$cert" "$key"
  exit 0
fi

exec /usr/bin/python3 "$root/tests/e2e/run_e2e.py" --shell "$shell" --site "$build/site/zorvan-test-site" \
  --cert "$cert" --key "$key" --port "$port" "$@"
