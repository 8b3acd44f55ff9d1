#!/usr/bin/env bash
# Makes the key pair that signs the exchange's package repository, in the
# publisher's own gpg home ($GNUPGHOME, default ~/.gnupg), and writes its
# public half to PUBLIC (armored), the file scripts/package-deb.sh --repo-key
# builds into the package. The private key stays in the gpg home and nowhere
# else; the last line printed is the key's fingerprint, which
# scripts/publish-apt-repo.sh --key takes.
#
#   scripts/make-apt-key.sh --public PUBLIC [--name "NAME <EMAIL>"] [--no-passphrase]
#
# gpg asks for the passphrase through gpg-agent's pinentry. --no-passphrase
# makes a key without one: only for throw-away keys (tests).
set -euo pipefail

public=""
name="Zorvan Exchange archive signing key <desktop@zorvan.example>"
passphrase=(--pinentry-mode ask)
while (($#)); do
  case "$1" in
    --public) public=${2:?--public needs a file}; shift 2 ;;
    --name) name=${2:?--name needs a user id}; shift 2 ;;
    --no-passphrase) passphrase=(--pinentry-mode loopback --passphrase ""); shift ;;
    *) echo "make-apt-key.sh: unknown argument '$1' (see the top of the script)" >&2; exit 2 ;;
  esac
done
[[ -n $public ]] || { echo "make-apt-key.sh: --public FILE is needed" >&2; exit 2; }
command -v gpg >/dev/null || { echo "make-apt-key.sh: gpg is needed (apt-get install gnupg)" >&2; exit 1; }

# A signing-only primary key, valid three years; renew it (gpg --quick-set-expire)
# and rebuild the package before it expires.
gpg --batch --quiet "${passphrase[@]}" --quick-generate-key "$name" ed25519 sign 3y
fingerprint=$(gpg --batch --with-colons --list-secret-keys "$name" | awk -F: '$1 == "fpr" { print $10; exit }')
[[ -n $fingerprint ]] || { echo "make-apt-key.sh: gpg made no key" >&2; exit 1; }
gpg --batch --armor --export "$fingerprint" >"$public"
echo "$fingerprint"
