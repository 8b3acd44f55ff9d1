#!/usr/bin/python3
"""Figures of the running instance, on a private desktop:

1. helpers after a SIGKILL: how long the engine's helper processes (web and
   network processes) live on after the shell itself is killed with SIGKILL
   (the shell alone, not its process group) while its page runs a script
   that never yields;
2. a hand-over of many links: a second launch with N sign-in links, from its
   start to the end of the second process, to the main window's arrival on
   the last link's sign-in page, and to the answer of a command that a pop-out
   calls right after the second process has ended; and how many sign-in
   requests reached the site.

  bench_instance.py --shell EXE --site EXE --cert PEM --key PEM --port N [--kills 10] [--links 3000]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Desktop, alive, descendants, wait_until  # noqa: E402


def helpers_after_kill(desk, rounds):
    lives = []
    for _ in range(rounds):
        since = desk.log.mark()
        shell = desk.launch()
        desk.hello("main", since, timeout=60)
        helpers = wait_until("the engine's helper processes", lambda: descendants(shell.pid), 20)
        desk.push("main", "for (;;) {}")
        time.sleep(0.5)
        os.kill(shell.pid, signal.SIGKILL)
        shell.wait(10)
        start = time.monotonic()
        while any(alive(p) for p in helpers) and time.monotonic() - start < 60:
            time.sleep(0.005)
        lives.append((time.monotonic() - start) * 1000.0)
        for p in helpers:  # whatever is left, before the next round
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
    return lives


def hand_over(desk, count):
    since = desk.log.mark()
    shell = desk.launch()
    desk.hello("main", since, timeout=60)
    since = desk.log.mark()
    desk.invoke("main", "open_popout", {"key": "p", "path": "/terminal/popout?who=p", "title": "P"})
    desk.hello("p", since)
    links = [f"zorvan://x?code=h{i}&next=/terminal/h" for i in range(count)]
    last = f"/auth/desktop?code=h{count - 1}&next=%2Fterminal%2Fh"
    since = desk.log.mark()
    start = time.monotonic()
    second = subprocess.Popen([str(desk.shell_exe), *links], env=desk.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    second.wait(600)
    ended = time.monotonic()
    report = desk.call("p", "return await window.zorvan.invoke('get_app_icon');", timeout=600)
    answered = time.monotonic()
    desk.log.wait_report("the last link's sign-in page", since, 600, event="signin",
                         href=desk.origin + last)
    arrived = time.monotonic()
    time.sleep(1.0)
    requests = len(desk.log.hits("/auth/desktop", since))
    desk.stop_shell(shell)
    if not report.get("ok"):
        print(f"the pop-out's call failed: {report}", file=sys.stderr)
    return (ended - start) * 1000.0, (answered - ended) * 1000.0, (arrived - start) * 1000.0, requests


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "site", "cert", "key"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--kills", type=int, default=10)
    parser.add_argument("--links", type=int, default=3000)
    opts = parser.parse_args()

    site_root = Path(__file__).resolve().parent / "site"
    desk = Desktop(opts.site, site_root, opts.cert, opts.key, opts.port, shell_exe=opts.shell)
    try:
        if opts.kills > 0:
            lives = sorted(helpers_after_kill(desk, opts.kills))
            print(f"helpers alive after SIGKILL of the shell ({len(lives)} rounds): "
                  f"median {statistics.median(lives):.0f} ms, max {lives[-1]:.0f} ms", flush=True)
        if opts.links > 0:
            ended, answered, arrived, requests = hand_over(desk, opts.links)
            print(f"hand-over of {opts.links} links: second process ended after {ended:.0f} ms; "
                  f"a pop-out's call made then answered after {answered:.0f} ms; "
                  f"main window on the last link's page after {arrived:.0f} ms; "
                  f"sign-in requests that reached the site: {requests}", flush=True)
    finally:
        desk.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
