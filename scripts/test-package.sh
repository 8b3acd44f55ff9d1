#!/usr/bin/env bash
# The Debian package end to end: builds the package of a test build for the
# loopback test site (scripts/package-deb.sh --test-site, in build/deb-test),
# checks it with lintian and appstreamcli, installs it with apt-get, runs the
# installed shell from its menu entry under Xvfb, then purges it and checks
# that nothing of it is left. Needs root: it installs into this machine.
# The package is built twice, as 0.5.0 and as 0.5.1, both with the address of
# a signed apt repository that the test publishes (scripts/publish-apt-repo.sh)
# and serves on loopback: 0.5.0 is installed from it and upgraded to 0.5.1
# under a running shell. The signing keys are throw-away ones made here.
# The last line printed is "N passed, M failed". ZORVAN_E2E_PORT picks the
# test site's port (default 47631); the repository is served on the next one
# (ZORVAN_APT_PORT).
#
#   scripts/test-package.sh [--keep]   (--keep: keep the desktops' temporary files)
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port="${ZORVAN_E2E_PORT:-47631}"
apt_port="${ZORVAN_APT_PORT:-$((port + 1))}"
jobs="${ZORVAN_JOBS:-2}"

give_up() {
  echo "test-package: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}

[[ $(id -u) == 0 ]] || give_up "needs root: it installs the package into this machine and removes it again"
for tool in Xvfb openbox dbus-daemon xdotool wmctrl xprop gio gtk-launch lintian appstreamcli \
            desktop-file-validate dpkg-deb apt-get apt-ftparchive gpg gpgconf /usr/bin/python3; do
  command -v "$tool" >/dev/null || give_up "missing $tool (see scripts/deps.sh)"
done

# The test site and its certificate, shared with the end-to-end tests.
source "$root/scripts/lib/loopback-build.sh"
loopback_build "$root/build-e2e" "$port" "$jobs" || give_up "building the test site failed"
# The repository's signing key, and another one that apt must refuse; each in
# a gpg home of the test's own, removed at the end.
work=$(mktemp -d /tmp/zorvan-apt-XXXXXX)
chmod 0755 "$work"  # apt's download user reads the repository's files through it
cleanup() {
  for home in "$work/gnupg" "$work/other-gnupg"; do
    [[ -d $home ]] && gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
for name in gnupg other-gnupg; do
  mkdir -m 0700 "$work/$name"
  public="$work/archive-key.asc"
  [[ $name == gnupg ]] || public="$work/other-key.asc"
  fpr=$(GNUPGHOME="$work/$name" "$root/scripts/make-apt-key.sh" --public "$public" --no-passphrase \
          --name "Zorvan test archive ($name) <test@zorvan.example>" | tail -1) || give_up "making a test key failed"
  [[ $name == gnupg ]] && echo "$fpr" >"$work/key.fpr" || echo "$fpr" >"$work/other.fpr"
done

repo=(--repo-url "http://127.0.0.1:$apt_port/" --repo-key "$work/archive-key.asc")
deb=$("$root/scripts/package-deb.sh" --test-site "$port" "$cert" "${repo[@]}" | tail -1) ||
  give_up "building the package failed"
[[ -f $deb ]] || give_up "no package made"
next=$("$root/scripts/package-deb.sh" --test-site "$port" "$cert" "${repo[@]}" --version 0.5.1 \
         --build "$root/build/deb-test-next" | tail -1) || give_up "building the 0.5.1 package failed"
[[ -f $next ]] || give_up "no 0.5.1 package made"

/usr/bin/python3 "$root/tests/package/run_package_test.py" --deb "$deb" --site "$site" \
  --cert "$cert" --key "$key" --port "$port" --deb-next "$next" --apt-work "$work" --apt-port "$apt_port" "$@"
