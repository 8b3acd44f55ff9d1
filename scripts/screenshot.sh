#!/usr/bin/env bash
# Makes docs/screenshot.png: the shell on the demo site with a pop-out, and
# docs/unreachable.png: its main window when the site cannot be reached, on a
# private Xvfb desktop (1920x1080). Builds with scripts/run-demo.sh --build.
#   scripts/screenshot.sh [OUT.png [UNREACHABLE.png]]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shell=$("$root/scripts/run-demo.sh" --build)
build="$root/build-demo"
exec /usr/bin/python3 "$root/tests/e2e/screenshot.py" --shell "$shell" --site "$build/site/zorvan-test-site" \
  --cert "$build/cert/cert.pem" --key "$build/cert/key.pem" --port "${ZORVAN_DEMO_PORT:-47443}" \
  --out "${1:-$root/docs/screenshot.png}" --unreachable-out "${2:-$root/docs/unreachable.png}"
