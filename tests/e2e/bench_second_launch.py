#!/usr/bin/python3
"""Second-launch latency: from starting the executable with a sign-in link
while the shell runs, to the running main window's request for the sign-in
page arriving at the site (the site stamps each request with the wall clock).

  bench_second_launch.py --shell EXE --site EXE --cert PEM --key PEM --port N [--runs 30]
"""

import argparse
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop  # noqa: E402

TARGET_MS = 150.0


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "site", "cert", "key"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=30)
    opts = parser.parse_args()

    site_root = Path(__file__).resolve().parent / "site"
    desk = Desktop(opts.site, site_root, opts.cert, opts.key, opts.port, shell_exe=opts.shell)
    try:
        since = desk.log.mark()
        first = desk.launch()
        desk.hello("main", since, timeout=60)
        samples, exits = [], []
        for i in range(-3, opts.runs):  # three warm-up rounds, not counted
            path = f"/auth/desktop?code=bench{i + 3}&next=%2Fterminal%2Fb"
            since = desk.log.mark()
            start = time.time() * 1000.0
            second = subprocess.Popen([opts.shell, f"zorvan://x?code=bench{i + 3}&next=/terminal/b"], env=desk.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            hit = desk.log.wait("the sign-in request", lambda e: e.get("kind") == "hit" and e["path"] == path, since,
                                30)
            rc = second.wait(30)
            end = time.time() * 1000.0
            if i >= 0:
                samples.append(hit["t"] - start)
                exits.append(end - start)
                if rc != 0:
                    print(f"second launch {i} ended with status {rc}", file=sys.stderr)
            desk.log.wait_report("the sign-in page", since, event="signin")
            time.sleep(0.2)  # let the second routing of the same link settle
        if first.poll() is not None:
            print("the running shell ended during the benchmark", file=sys.stderr)
            return 1
    finally:
        desk.close()

    def summary(values):
        values = sorted(values)
        p90 = values[min(len(values) - 1, int(round(0.9 * (len(values) - 1))))]
        return f"median {statistics.median(values):.1f} ms, min {values[0]:.1f} ms, p90 {p90:.1f} ms"

    median = statistics.median(samples)
    print(f"second launch -> sign-in request at the site ({len(samples)} runs): {summary(samples)}")
    print(f"second launch -> second process ended: {summary(exits)}")
    print(f"target: median under {TARGET_MS:.0f} ms: {'met' if median < TARGET_MS else 'NOT met'}")
    return 0 if median < TARGET_MS else 1


if __name__ == "__main__":
    sys.exit(main())
