#!/usr/bin/env bash
# Second-launch benchmark: with the shell running on a private desktop, times
# a launch with a zorvan:// link until the running main window's request for
# the sign-in page reaches the test site. Target: median under 150 ms.
# Uses the end-to-end build (build-e2e). Extra arguments go to the benchmark
# (e.g. --runs 50).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mapfile -t built < <("$root/scripts/e2e.sh" --build)
[[ ${#built[@]} == 4 ]] || { echo "bench-second-launch: build failed" >&2; exit 1; }
exec /usr/bin/python3 "$root/tests/e2e/bench_second_launch.py" --shell "${built[0]}" --site "${built[1]}" \
  --cert "${built[2]}" --key "${built[3]}" --port "${ZORVAN_E2E_PORT:-47631}" "$@"
