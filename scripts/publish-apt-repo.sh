#!/usr/bin/env bash
# Builds the exchange's signed apt repository from Debian packages, ready to
# copy as it is to any static web server (the address the package was built
# with: scripts/package-deb.sh --repo-url).
#
#   scripts/publish-apt-repo.sh --key FINGERPRINT --out DIR [--passphrase-file FILE] DEB...
#
# DIR keeps what it held: the packages given are added to DIR/pool/main, and
# the indexes of everything in the pool are made again, so publishing a new
# release means running this with its package on the folder of the last one
# (apt takes the highest version). The layout:
#   DIR/pool/main/*.deb
#   DIR/dists/stable/{InRelease,Release,Release.gpg}
#   DIR/dists/stable/main/binary-amd64/Packages{,.gz}
#
# The indexes are signed with the key FINGERPRINT from the publisher's gpg home
# ($GNUPGHOME, default ~/.gnupg; scripts/make-apt-key.sh makes it). Nothing of
# the private key or its passphrase goes into DIR, a log or a command line:
# gpg-agent asks for the passphrase, or, with --passphrase-file, gpg reads it
# from that file through a file descriptor.
set -euo pipefail

key=""
out=""
passphrase_file=""
debs=()
while (($#)); do
  case "$1" in
    --key) key=${2:?--key needs a key fingerprint}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --passphrase-file) passphrase_file=${2:?--passphrase-file needs a file}; shift 2 ;;
    -*) echo "publish-apt-repo.sh: unknown argument '$1' (see the top of the script)" >&2; exit 2 ;;
    *) debs+=("$1"); shift ;;
  esac
done
[[ -n $key && -n $out ]] || { echo "publish-apt-repo.sh: --key and --out are needed" >&2; exit 2; }
((${#debs[@]})) || { echo "publish-apt-repo.sh: no package given" >&2; exit 2; }
for tool in gpg apt-ftparchive dpkg-deb gzip; do
  command -v "$tool" >/dev/null || { echo "publish-apt-repo.sh: missing $tool (apt-get install gnupg apt-utils dpkg)" >&2; exit 1; }
done
# The key must be a secret key of this gpg home that can sign.
gpg --batch --list-secret-keys "$key" >/dev/null 2>&1 ||
  { echo "publish-apt-repo.sh: no secret key $key in ${GNUPGHOME:-~/.gnupg}" >&2; exit 1; }

for deb in "${debs[@]}"; do
  [[ $(dpkg-deb -f "$deb" Architecture 2>/dev/null) == amd64 ]] ||
    { echo "publish-apt-repo.sh: $deb is not an amd64 Debian package" >&2; exit 1; }
done

suite=dists/stable
mkdir -p "$out/pool/main" "$out/$suite/main/binary-amd64"
cp -f "${debs[@]}" "$out/pool/main/"
cd "$out"
apt-ftparchive packages pool/main >"$suite/main/binary-amd64/Packages"
gzip -9nc "$suite/main/binary-amd64/Packages" >"$suite/main/binary-amd64/Packages.gz"
rm -f "$suite/Release" "$suite/InRelease" "$suite/Release.gpg"
apt-ftparchive \
  -o APT::FTPArchive::Release::Origin="Zorvan Exchange" \
  -o APT::FTPArchive::Release::Label="Zorvan Exchange" \
  -o APT::FTPArchive::Release::Suite=stable \
  -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Architectures=amd64 \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Description="Zorvan Exchange desktop app" \
  release "$suite" >"$suite/Release.new"
mv "$suite/Release.new" "$suite/Release"

sign() {
  if [[ -n $passphrase_file ]]; then
    gpg --batch --yes --local-user "$key" --pinentry-mode loopback --passphrase-fd 3 "$@" 3<"$passphrase_file"
  else
    gpg --batch --yes --local-user "$key" "$@"
  fi
}
sign --digest-algo SHA512 --clearsign --output "$suite/InRelease" "$suite/Release"
sign --digest-algo SHA512 --armor --detach-sign --output "$suite/Release.gpg" "$suite/Release"
echo "$out"
