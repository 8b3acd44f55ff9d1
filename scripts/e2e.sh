#!/usr/bin/env bash
# End-to-end tests: builds the shell for a loopback test site (build-e2e), then
# drives the real executable under Xvfb + openbox with a private session bus.
# The last line printed is "N passed, M failed"; the status is non-zero on any
# failure. ZORVAN_E2E_PORT picks the site's port (default 47631).
#
#   scripts/e2e.sh [--keep]   build and run every scenario of both groups, run_e2e.py and
#                             run_instance_e2e.py (--keep: keep the temporary files)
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

source "$root/scripts/lib/loopback-build.sh"
loopback_build "$build" "$port" "$jobs" || give_up "build failed"
if [[ $build_only == 1 ]]; then
  printf '%s\n' "$shell" "$site" "$cert" "$key"
  exit 0
fi

# Each group on a desktop of its own; the last line sums them up.
passed=0
failed=0
status=0
for group in run_e2e.py run_instance_e2e.py; do
  out=$(mktemp)
  /usr/bin/python3 "$root/tests/e2e/$group" --shell "$shell" --site "$site" \
    --cert "$cert" --key "$key" --port "$port" "$@" | tee "$out"
  [[ ${PIPESTATUS[0]} == 0 ]] || status=1
  if [[ $(tail -1 "$out") =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
  else
    failed=$((failed + 1))
  fi
  rm -f "$out"
done
echo "$passed passed, $failed failed"
exit $status
