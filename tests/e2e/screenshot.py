#!/usr/bin/python3
"""Takes a picture of the shell on the demo site with a pop-out, on a private
desktop; with --unreachable-out, also one of the main window when the site
cannot be reached.

  screenshot.py --shell EXE --site EXE --cert PEM --key PEM --port N --out PNG [--unreachable-out PNG]
"""

import argparse
import json
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, run, wait_until  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "site", "cert", "key", "out"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--unreachable-out")
    opts = parser.parse_args()

    demo = Path(__file__).resolve().parents[2] / "demo"
    desk = Desktop(opts.site, demo, opts.cert, opts.key, opts.port, shell_exe=opts.shell, screen="1920x1080x24")
    try:
        # A remembered pop-out, so that the shell opens it at launch beside the terminal.
        desk.write_data("popouts.json", json.dumps({"chart-1": {
            "h": 360.0, "onTop": True, "path": "/terminal/popout?view=chart&key=chart-1", "title": "BTC-USD Chart",
            "w": 560.0, "x": 1300.0, "y": 620.0}}, separators=(",", ":")))
        shell = desk.launch()
        desk.window("Zorvan Exchange", 60)
        desk.window("BTC-USD Chart", 60)
        # Pages are drawn by then or shortly after: wait until their script was asked for
        # (once: the windows share one web process and so its memory cache).
        wait_until("the pages to load", lambda: len(desk.log.hits("/market.js")) >= 1, 60)
        time.sleep(3)  # a few ticks of the made-up market
        Path(opts.out).parent.mkdir(parents=True, exist_ok=True)
        result = run(["import", "-window", "root", "-trim", "+repage", opts.out], desk.env, 60)
        if result.returncode != 0:
            print(result.stderr, file=sys.stderr)
            return 1
        desk.stop_shell(shell)
        if opts.unreachable_out:
            # The site goes away, and the shell starts without it.
            desk.stop_site()
            (desk.data_dir / "popouts.json").unlink(missing_ok=True)
            shell = desk.launch()
            main = desk.window("Zorvan Exchange", 60)
            wait_until("the page for an unreachable site", lambda: max(desk.colour(main)) < 60, 60, 0.5)
            time.sleep(1)
            result = run(["import", "-window", str(main), opts.unreachable_out], desk.env, 60)
            if result.returncode != 0:
                print(result.stderr, file=sys.stderr)
                return 1
            desk.stop_shell(shell)
            print(opts.unreachable_out)
    finally:
        desk.close()
    print(opts.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
