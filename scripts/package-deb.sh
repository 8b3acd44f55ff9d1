#!/usr/bin/env bash
# Builds the Debian package of the shell (amd64) from this source tree and
# prints its path as the last line. Installs the Debian packages it needs first.
#
#   scripts/package-deb.sh [--origin https://HOST] [--build DIR]
#       A release package for the exchange at HOST (default: $ZORVAN_SITE_ORIGIN,
#       else the build's default, the reserved name https://exchange.zorvan.example).
#       Built in build/deb unless DIR is given; the package lands in DIR/package/.
#   scripts/package-deb.sh --test-site PORT CERT [--build DIR]
#       The same package for the tests: a test build for https://localhost:PORT
#       that trusts the PEM certificate CERT (default DIR: build/deb-test).
#
#   Either of them also takes:
#   --repo-url URL --repo-key FILE
#       The exchange's signed package repository (see scripts/publish-apt-repo.sh):
#       the package adds URL to apt's sources, checked against the OpenPGP
#       public key in FILE (armored or binary), so apt brings new releases.
#       Without --repo-url the package adds no source and no keyring.
#   --version VERSION   (tests only, with --test-site)
#       Builds the package as release VERSION instead of the source tree's own.
#
# The compiler and linker flags are Debian's (dpkg-buildflags), as for any
# package built on Debian. Root (or sudo) is needed only while scripts/deps.sh
# installs missing build tools; `apt-get install ./<package>.deb` installs the
# result with its dependencies.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

origin=""
test_port=""
test_cert=""
build=""
repo_url=""
repo_key=""
version=""
while (($#)); do
  case "$1" in
    --origin) origin=${2:?--origin needs an origin}; shift 2 ;;
    --test-site) test_port=${2:?--test-site needs a port}; test_cert=${3:?--test-site needs a certificate}; shift 3 ;;
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --repo-url) repo_url=${2:?--repo-url needs an address}; shift 2 ;;
    --repo-key) repo_key=${2:?--repo-key needs a key file}; shift 2 ;;
    --version) version=${2:?--version needs a version}; shift 2 ;;
    *) echo "package-deb.sh: unknown argument '$1' (see the top of the script)" >&2; exit 2 ;;
  esac
done

"$root/scripts/deps.sh" package

settings=(-DCMAKE_BUILD_TYPE=Release -DZORVAN_WITH_TESTS=OFF -DZORVAN_SANITIZE=OFF)
if [[ -n $test_port ]]; then
  [[ -z $origin ]] || { echo "package-deb.sh: --origin and --test-site exclude each other" >&2; exit 2; }
  build=${build:-$root/build/deb-test}
  settings+=(-DZORVAN_TEST_BUILD=ON "-DZORVAN_SITE_ORIGIN=https://localhost:$test_port"
             "-DZORVAN_TEST_TRUSTED_CERT=$(realpath "$test_cert")")
else
  origin=${origin:-${ZORVAN_SITE_ORIGIN:-}}
  build=${build:-$root/build/deb}
  settings+=(-DZORVAN_TEST_BUILD=OFF -DZORVAN_TEST_TRUSTED_CERT=)
  # No origin given: the build's default, also in a folder built before with another.
  if [[ -n $origin ]]; then settings+=("-DZORVAN_SITE_ORIGIN=$origin"); else settings+=(-UZORVAN_SITE_ORIGIN); fi
fi

if [[ -n $version ]]; then
  [[ -n $test_port ]] || { echo "package-deb.sh: --version is for test packages (--test-site) only" >&2; exit 2; }
  settings+=("-DZORVAN_RELEASE=$version")
else
  settings+=(-UZORVAN_RELEASE)
fi

# The repository's key as the binary keyring apt reads (Signed-By): imported
# into a throw-away keyring and exported again, which also proves that FILE
# holds a public key and drops anything but public key material.
keyring_dir=""
trap '[[ -z $keyring_dir ]] || rm -rf "$keyring_dir"' EXIT
if [[ -n $repo_url ]]; then
  [[ -n $repo_key && -f $repo_key ]] || { echo "package-deb.sh: --repo-url needs --repo-key FILE, the repository's public key" >&2; exit 2; }
  [[ $repo_url =~ ^https?://[^[:space:]]+$ ]] || { echo "package-deb.sh: --repo-url '$repo_url' is not an http(s) address" >&2; exit 2; }
  command -v gpg >/dev/null || { echo "package-deb.sh: gpg is needed for --repo-key" >&2; exit 1; }
  keyring_dir=$(mktemp -d)
  gpg --homedir "$keyring_dir" --batch --quiet --import "$repo_key" 2>"$keyring_dir/import.log" &&
    gpg --homedir "$keyring_dir" --batch --export >"$keyring_dir/keyring.gpg" || true
  [[ -s $keyring_dir/keyring.gpg ]] || {
    cat "$keyring_dir/import.log" >&2
    echo "package-deb.sh: $repo_key holds no OpenPGP public key" >&2
    exit 1
  }
  settings+=("-DZORVAN_APT_REPO_URL=$repo_url")
else
  [[ -z $repo_key ]] || { echo "package-deb.sh: --repo-key goes with --repo-url" >&2; exit 2; }
  settings+=(-DZORVAN_APT_REPO_URL= -DZORVAN_APT_REPO_KEYRING=)
fi

# Debian's optimisation flags with all of its hardening (bindnow included),
# and paths in the debugging data made relative to the source tree.
flags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
settings+=("-DCMAKE_C_FLAGS=$(flags CPPFLAGS) $(flags CFLAGS)" "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS)")
for kind in EXE SHARED MODULE; do settings+=("-DCMAKE_${kind}_LINKER_FLAGS=$(flags LDFLAGS)"); done
if command -v ccache >/dev/null; then
  settings+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
generator=()
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi

mkdir -p "$build"
rm -f "$build"/package/*.deb
if [[ -n $repo_url ]]; then
  # Kept in the build folder: CMake installs it from there when CPack packs.
  cp "$keyring_dir/keyring.gpg" "$build/apt-archive-keyring.gpg"
  settings+=("-DZORVAN_APT_REPO_KEYRING=$build/apt-archive-keyring.gpg")
fi
{
  cmake -S "$root" -B "$build" "${generator[@]}" "${settings[@]}" &&
    cmake --build "$build" -j "${ZORVAN_JOBS:-2}" &&
    (cd "$build" && cpack -G DEB)
} >"$build/package.log" 2>&1 || {
  tail -40 "$build/package.log" >&2
  echo "package-deb.sh: the build failed; the full log is $build/package.log" >&2
  exit 1
}
debs=("$build"/package/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "package-deb.sh: cpack made no package" >&2; exit 1; }
echo "${debs[0]}"
