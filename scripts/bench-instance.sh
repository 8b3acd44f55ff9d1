#!/usr/bin/env bash
# Running-instance figures: how long the engine's helper processes outlive a
# shell killed with SIGKILL while its page is busy, and how a second launch
# with 3,000 links is taken. Uses the end-to-end build (build-e2e). Extra
# arguments go to the benchmark (e.g. --kills 20 --links 10000).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mapfile -t built < <("$root/scripts/e2e.sh" --build)
[[ ${#built[@]} == 4 ]] || { echo "bench-instance: build failed" >&2; exit 1; }
exec /usr/bin/python3 "$root/tests/e2e/bench_instance.py" --shell "${built[0]}" --site "${built[1]}" \
  --cert "${built[2]}" --key "${built[3]}" --port "${ZORVAN_E2E_PORT:-47631}" "$@"
