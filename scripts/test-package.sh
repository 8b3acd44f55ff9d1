#!/usr/bin/env bash
# The Debian package end to end: builds the package of a test build for the
# loopback test site (scripts/package-deb.sh --test-site, in build/deb-test),
# checks it with lintian and appstreamcli, installs it with apt-get, runs the
# installed shell from its menu entry under Xvfb, then purges it and checks
# that nothing of it is left. Needs root: it installs into this machine.
# The last line printed is "N passed, M failed". ZORVAN_E2E_PORT picks the
# test site's port (default 47631).
#
#   scripts/test-package.sh [--keep]   (--keep: keep the desktops' temporary files)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port="${ZORVAN_E2E_PORT:-47631}"
jobs="${ZORVAN_JOBS:-2}"

give_up() {
  echo "test-package: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

[[ $(id -u) == 0 ]] || give_up "needs root: it installs the package into this machine and removes it again"
for tool in Xvfb openbox dbus-daemon xdotool wmctrl xprop gio gtk-launch lintian appstreamcli \
            desktop-file-validate dpkg-deb apt-get /usr/bin/python3; do
  command -v "$tool" >/dev/null || give_up "missing $tool (see scripts/deps.sh)"
done

# The test site and its certificate, shared with the end-to-end tests.
source "$root/scripts/lib/loopback-build.sh"
loopback_build "$root/build-e2e" "$port" "$jobs" || give_up "building the test site failed"
deb=$("$root/scripts/package-deb.sh" --test-site "$port" "$cert" | tail -1) || give_up "building the package failed"
[[ -f $deb ]] || give_up "no package made"

exec /usr/bin/python3 "$root/tests/package/run_package_test.py" --deb "$deb" --site "$site" \
  --cert "$cert" --key "$key" --port "$port" "$@"
