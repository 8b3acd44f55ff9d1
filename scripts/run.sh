#!/usr/bin/env bash
# Builds the shell against the bundled demo exchange site and runs both.
# Installs what it needs first. Needs a display (or xvfb-run -a).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
exec scripts/run-demo.sh "$@"
