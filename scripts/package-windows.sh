#!/usr/bin/env bash
# Makes the Windows installer: cross-builds the release executable
# (scripts/build-windows.sh) and packs it with NSIS (packaging/windows) into
# zorvan-exchange-<version>-setup.exe, a per-user x86-64 setup. The last line
# printed is the installer's path. Installs what it needs through scripts/deps.sh.
#
#   scripts/package-windows.sh [--origin https://HOST] [--build DIR]
#                              [--webview2-bootstrapper FILE] [--out DIR]
#                              [--update-url URL|none] [--update-key FILE]
#     --origin                 the exchange the shell is for (default:
#                              $ZORVAN_SITE_ORIGIN, else the build's default, the
#                              reserved name https://exchange.zorvan.example, which
#                              no real site answers: a WARNING says so)
#     --build                  the build folder (default build/windows; see
#                              scripts/build-windows.sh)
#     --webview2-bootstrapper  carry Microsoft's Evergreen WebView2 bootstrapper
#                              (MicrosoftEdgeWebview2Setup.exe, not part of this
#                              repository): run silently when the runtime is missing
#     --out                    where the installer goes (default DIR/installer)
#     --update-url, --update-key where the shell finds its signed update manifest
#                              and the public half of its key (see
#                              scripts/build-windows.sh); without a key the
#                              shell checks for no updates
#
# Signing (optional): with ZORVAN_SIGN_PKCS12 (a PKCS#12 file) and
# ZORVAN_SIGN_PASSWORD (its password) set, the executable, the uninstaller and
# the installer are signed with SHA-256 Authenticode; ZORVAN_SIGN_TIMESTAMP_URL
# names the RFC 3161 time-stamp server (default http://timestamp.digicert.com;
# set but empty: no time stamp). See scripts/lib/sign-windows.sh.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

origin=""
build=""
bootstrapper=""
out=""
update=()
while (($#)); do
  case "$1" in
    --origin) origin=${2:?--origin needs an origin}; shift 2 ;;
    --build) build=$(realpath -m -- "${2:?--build needs a folder}"); shift 2 ;;
    --webview2-bootstrapper) bootstrapper=${2:?--webview2-bootstrapper needs a file}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --update-url) update+=(--update-url "${2:?--update-url needs an address or none}"); shift 2 ;;
    --update-key) update+=(--update-key "${2:?--update-key needs a file}"); shift 2 ;;
    *) echo "package-windows.sh: unknown argument '$1' (see the top of the script)" >&2; exit 2 ;;
  esac
done
if [[ -n $bootstrapper && ! -f $bootstrapper ]]; then
  echo "package-windows.sh: no bootstrapper at $bootstrapper" >&2
  exit 2
fi

build=${build:-$root/build/windows}
origin=${origin:-${ZORVAN_SITE_ORIGIN:-}}
# No origin: the build script sets the folder back to the build's default.
for_origin=()
[[ -z $origin ]] || for_origin=(--origin "$origin")
"$root/scripts/deps.sh" build windows-package
"$root/scripts/build-windows.sh" --build "$build" "${for_origin[@]}" "${update[@]}" >/dev/null

# The origin the executable was built for, and the build's reserved default.
built=$(sed -n 's/^ZORVAN_SITE_ORIGIN:STRING=//p' "$build/CMakeCache.txt")
[[ -n $built ]] || { echo "package-windows.sh: no origin in $build/CMakeCache.txt" >&2; exit 1; }
placeholder=$(sed -n 's/^set(ZORVAN_SITE_ORIGIN "\([^"]*\)" CACHE .*/\1/p' "$root/CMakeLists.txt")
[[ -n $placeholder ]] || { echo "package-windows.sh: no default origin in CMakeLists.txt" >&2; exit 1; }
version=$(sed -n 's/^!define PRODUCT_VERSION "\(.*\)"$/\1/p' "$build/product.nsh")
[[ -n $version ]] || { echo "package-windows.sh: no version in $build/product.nsh" >&2; exit 1; }
out=$(mkdir -p "${out:-$build/installer}" && cd "${out:-$build/installer}" && pwd)
installer=$out/zorvan-exchange-$version-setup.exe

sign=()
if [[ -n ${ZORVAN_SIGN_PKCS12:-} ]]; then
  [[ -f $ZORVAN_SIGN_PKCS12 ]] || { echo "package-windows.sh: no certificate at $ZORVAN_SIGN_PKCS12" >&2; exit 2; }
  sign=("$root/scripts/lib/sign-windows.sh")
  echo "Signing with the certificate in $ZORVAN_SIGN_PKCS12"
else
  echo "Not signing: no certificate given (ZORVAN_SIGN_PKCS12 and ZORVAN_SIGN_PASSWORD)"
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$build/zorvan-exchange.exe" "$build/WebView2Loader.dll" "$stage/"

defines=(-DPRODUCT_NSH="$build/product.nsh" -DSTAGE_DIR="$stage" -DICON_FILE="$root/icons/icon.ico"
         -DOUT_FILE="$installer.part")
[[ -z $bootstrapper ]] || defines+=(-DBOOTSTRAPPER="$(realpath "$bootstrapper")")
if ((${#sign[@]})); then
  "${sign[@]}" "$stage/zorvan-exchange.exe"
  # makensis signs the uninstaller before it packs it ("%1" is its path).
  defines+=(-DUNINSTALLER_SIGN="\"${sign[0]}\" \"%1\"")
fi

rm -f "$installer" "$installer.part"
makensis -V2 -NOCD "${defines[@]}" "$root/packaging/windows/zorvan-exchange.nsi"
((${#sign[@]} == 0)) || "${sign[@]}" "$installer.part"
mv "$installer.part" "$installer"
if [[ $built == "$placeholder" ]]; then
  echo "package-windows.sh: WARNING: this installer's shell is built for the placeholder origin $placeholder," \
    "which no real exchange answers; give the exchange's origin with --origin https://HOST" \
    "(or ZORVAN_SITE_ORIGIN) before shipping it" >&2
else
  echo "Built for $built"
fi
echo "$installer"
