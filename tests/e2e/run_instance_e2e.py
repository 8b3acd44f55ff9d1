#!/usr/bin/python3
"""End-to-end checks of the running instance against its surroundings:

1. the session bus goes away under the running shell and comes back, twice;
2. the bus address is set but nothing answers there;
3. the shell is killed with SIGKILL while its page is in a script that never
   yields: the engine's helper processes end with it;
4. a second launch with thousands of links.

  run_instance_e2e.py --shell EXE --site EXE --cert PEM --key PEM --port N [--keep]

The last line printed is "N passed, M failed".
"""

import argparse
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import APP_IDENTIFIER, Timeout, alive, descendants, wait_until  # noqa: E402
from run_e2e import MAIN_TITLE, run_desktop_suite  # noqa: E402


def sign_in_path(code, next_path="%2Fterminal%2Fa"):
    return f"/auth/desktop?code={code}&next={next_path}"


class Checks:
    def __init__(self, desk, suite):
        self.d = desk
        self.s = suite

    def start_shell(self, what):
        d = self.d
        for proc in d.shells:  # whatever an earlier scenario left running
            d.stop_shell(proc)
        since = d.log.mark()
        shell = d.launch()
        d.hello("main", since, timeout=60)
        self.s.check(f"{what}: the shell runs", shell.poll() is None)
        return shell

    def hand_over(self, what, code, shell):
        """A second launch with one link: it ends with status 0 and the running main window goes to the link."""
        d, s = self.d, self.s
        since = d.log.mark()
        second = subprocess.Popen([str(d.shell_exe), f"zorvan://x?code={code}&next=/terminal/a"], env=d.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            rc = second.wait(20)
        except subprocess.TimeoutExpired:
            second.kill()
            rc = "still running"
        s.eq(f"{what}: the second launch ends with status 0", rc, 0)
        report = d.log.wait_report(f"{what}: the sign-in page", since, event="signin")
        s.eq(f"{what}: the running main window went to the link", report["href"], d.origin + sign_in_path(code))
        s.eq(f"{what}: one main window", len(d.windows_named(MAIN_TITLE)), 1)
        s.eq(f"{what}: no second terminal page",
             d.log.reports(since, who="main", event="hello", href=d.origin + "/terminal"), [])
        s.check(f"{what}: the first shell still runs", shell.poll() is None)

    # 1. ---------------------------------------------------------------------

    def bus_goes_away(self):
        d, s = self.d, self.s
        shell = self.start_shell("bus away")
        since = d.log.mark()
        d.invoke("main", "open_popout", {"key": "p1", "path": "/terminal/popout?who=p1", "title": "Chart"})
        d.hello("p1", since)
        s.check("bus away: the name is on the bus",
                wait_until("the name", lambda: d.bus_name_has_owner(APP_IDENTIFIER), 20))
        for round in (1, 2):
            d.stop_bus()
            time.sleep(1.0)
            s.check(f"bus gone ({round}): the shell still runs", shell.poll() is None)
            s.eq(f"bus gone ({round}): its windows are there",
                 (len(d.windows_named(MAIN_TITLE)), len(d.windows_named("Chart"))), (1, 1))
            s.answer(f"bus gone ({round}): the pop-out answers", d.invoke("p1", "get_app_icon"), ("ok", "light"))
            self.hand_over(f"bus gone ({round})", f"nobus{round}", shell)
            d.start_bus()
            s.check(f"bus back ({round}): the shell takes its name back",
                    wait_until("the name to come back", lambda: d.bus_name_has_owner(APP_IDENTIFIER), 20))
            self.hand_over(f"bus back ({round})", f"bus{round}", shell)
        d.stop_shell(shell)

    # 2. ---------------------------------------------------------------------

    def unreachable_bus(self):
        d, s = self.d, self.s
        saved = d.env
        d.env = dict(saved, DBUS_SESSION_BUS_ADDRESS=f"unix:path={d.dir / 'nowhere'}")
        try:
            shell = self.start_shell("unreachable bus")
            self.hand_over("unreachable bus", "nowhere", shell)
            d.stop_shell(shell)

            for proc in d.shells:
                d.stop_shell(proc)
            since = d.log.mark()
            a, b = d.launch(), d.launch()
            d.hello("main", since, timeout=60)
            exited = wait_until("one of the two launches to end",
                                lambda: [p for p in (a, b) if p.poll() is not None], 20)
            time.sleep(1.0)  # room for a second instance to show itself
            s.eq("unreachable bus, two launches at once: one ends, with status 0", [p.returncode for p in exited], [0])
            s.eq("unreachable bus, two launches at once: one main window", len(d.windows_named(MAIN_TITLE)), 1)
            s.eq("unreachable bus, two launches at once: one terminal page",
                 len(d.log.reports(since, who="main", event="hello")), 1)
            for p in (a, b):
                d.stop_shell(p)
        finally:
            d.env = saved

    # 3. ---------------------------------------------------------------------

    def helpers_end(self):
        d, s = self.d, self.s
        shell = self.start_shell("SIGKILL")
        helpers = wait_until("the engine's helper processes", lambda: descendants(shell.pid), 20)
        d.push("main", "for (;;) {}")
        time.sleep(0.5)  # the page is now in its endless script
        os.kill(shell.pid, signal.SIGKILL)
        shell.wait(10)
        try:
            # Well within the engine's own watchdog, which ends a busy web
            # process only ten seconds after its shell.
            wait_until("the helpers to end", lambda: not any(alive(p) for p in helpers), 5)
            left = []
        except Timeout:
            left = [p for p in helpers if alive(p)]
        s.eq("SIGKILL of the shell: its helper processes end with it", left, [])
        for p in left:
            os.kill(p, signal.SIGKILL)

    # 4. ---------------------------------------------------------------------

    def many_links(self):
        d, s = self.d, self.s
        shell = self.start_shell("3,000 links")
        count = 3000
        links = [f"zorvan://x?code=h{i}&next=/terminal/a" for i in range(count)]
        since = d.log.mark()
        second = subprocess.Popen([str(d.shell_exe), *links], env=d.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            rc = second.wait(60)
        except subprocess.TimeoutExpired:
            second.kill()
            rc = "still running"
        s.eq("3,000 links: the second launch ends with status 0", rc, 0)
        last = d.origin + sign_in_path(f"h{count - 1}")
        d.log.wait_report("the last link's sign-in page", since, 120, event="signin", href=last)
        time.sleep(1.0)  # room for a link routed out of order to show itself
        s.eq("3,000 links: the main window ends on the last link",
             d.log.reports(since, event="signin")[-1]["href"], last)
        s.eq("3,000 links: one main window", len(d.windows_named(MAIN_TITLE)), 1)
        s.answer("3,000 links: the main window answers afterwards", d.invoke("main", "get_app_icon"), ("ok", "light"))
        d.stop_shell(shell)


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "site", "cert", "key"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    opts = parser.parse_args()

    def scenarios(desk, suite):
        c = Checks(desk, suite)
        suite.scenario("The session bus goes away and comes back", c.bus_goes_away)
        suite.scenario("A bus address where nothing answers", c.unreachable_bus)
        suite.scenario("Helper processes end with a killed shell", c.helpers_end)
        suite.scenario("A second launch with 3,000 links", c.many_links)

    return run_desktop_suite(opts, scenarios)


if __name__ == "__main__":
    sys.exit(main())
