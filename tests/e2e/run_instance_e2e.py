#!/usr/bin/python3
"""End-to-end checks of the running instance against its surroundings:

1. the session bus goes away under the running shell and comes back, twice;
2. the bus address is set but nothing answers there;
2a. the bus restarts under portals (as inside Flatpak): every window stays on
    its page or comes back to it by itself, and so after the engine's network
    process is killed;
3. the shell is killed with SIGKILL while its page is in a script that never
   yields: the engine's helper processes end with it;
4. a second launch with thousands of links;
5. a first shell that can use no folder for its lock, then a launch that can:
   the later one hands over to the first, which owns the name on the bus.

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

    # 2a. --------------------------------------------------------------------

    def start_portal(self):
        """The stand-in desktop portal (and notification service) on the bus as it is now."""
        d = self.d
        services = Path(__file__).resolve().parent / "desktop_services.py"
        proc = d._start("desktop services", ["/usr/bin/python3", str(services), str(d.dir / "services.jsonl"),
                                              str(d.dir / "save-answer")], stdout=subprocess.PIPE, text=True)
        if proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in desktop portal did not start")

    def stop_portal(self):
        d = self.d
        for name, proc in d._procs:
            if name == "desktop services":
                d._stop(proc)
        d._procs = [(n, p) for n, p in d._procs if n != "desktop services"]

    def on_their_pages(self, what, pages, kept):
        """Each window shows its page and answers a command; kept: the page's
        own state is still there (it was not loaded again), else it is gone
        (the page was loaded again)."""
        d, s = self.d, self.s
        for who, href in pages.items():
            report = d.call(who, "return [location.href, window.keptMark === 1];", 30)
            s.eq(f"{what}: {who} shows its page" + (", not loaded again" if kept else ""),
                 report.get("value"), [href, kept])
            s.answer(f"{what}: {who} answers a command", d.invoke(who, "get_app_icon"), ("ok", "light"))

    def bus_restarts_under_portals(self):
        d, s = self.d, self.s
        pages = {"main": d.origin + "/terminal", "p1": d.origin + "/terminal/popout?who=p1",
                 "p2": d.origin + "/terminal/popout?who=p2"}
        # With portals as GIO picks them for the engine's helpers; then with
        # the helpers' monitors asking the portal (a user's choice the shell
        # keeps), which takes the helpers down with the bus.
        cases = [
            ("portals", {}, True),
            ("portals, monitors on the portal",
             {"GIO_USE_NETWORK_MONITOR": "portal", "GIO_USE_POWER_PROFILE_MONITOR": "portal"}, False),
        ]
        saved = d.env
        try:
            for what, env, kept in cases:
                self.start_portal()
                d.env = dict(saved, GTK_USE_PORTAL="1", **env)
                (d.data_dir / "popouts.json").unlink(missing_ok=True)  # no pop-outs restored at the launch
                shell = self.start_shell(what)
                since = d.log.mark()
                for key in ("p1", "p2"):
                    d.invoke("main", "open_popout", {"key": key, "path": f"/terminal/popout?who={key}",
                                                     "title": "Chart " + key})
                    d.hello(key, since)
                for who in pages:
                    d.call(who, "window.keptMark = 1; return true;")
                helpers = set(descendants(shell.pid))

                d.stop_bus()
                time.sleep(2.0)  # the helpers that hold the bus end within this
                d.start_bus()
                self.start_portal()  # the desktop's portal comes back with the bus
                if kept:
                    s.check(f"{what}: the engine's helpers outlived the bus", all(alive(p) for p in helpers),
                            descendants(shell.pid))
                else:
                    s.check(f"{what}: the engine's helpers ended with the bus",
                            not any(alive(p) for p in helpers), descendants(shell.pid))
                # Without the helpers, each page is loaded again by itself (its
                # own state gone) once the crash page's pause is over.
                self.on_their_pages(f"{what}, bus restarted", pages, kept)
                s.check(f"{what}: the shell still runs", shell.poll() is None)
                s.check(f"{what}: the shell takes its name back",
                        wait_until("the name to come back", lambda: d.bus_name_has_owner(APP_IDENTIFIER), 20))

                # The engine's network process alone, killed: it is started
                # again and the pages reach the site through it.
                for who in pages:
                    d.call(who, "window.keptMark = 1; return true;")
                for pid, name in descendants(shell.pid).items():
                    if name.startswith("WebKitNetworkPr"):
                        os.kill(pid, signal.SIGKILL)
                self.on_their_pages(f"{what}, network process killed", pages, True)
                d.stop_shell(shell)
                self.stop_portal()
        finally:
            d.env = saved
            self.stop_portal()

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

    # 5. ---------------------------------------------------------------------

    def first_without_lock_folder(self):
        d, s = self.d, self.s
        saved = d.env
        nowhere = "/proc/zorvan-no-such-folder"  # nothing can be made there
        d.env = dict(saved, XDG_RUNTIME_DIR=nowhere, XDG_CACHE_HOME=nowhere)
        try:
            shell = self.start_shell("no lock folder")
        finally:
            d.env = saved
        s.check("no lock folder: the shell owns the name on the bus",
                wait_until("the name", lambda: d.bus_name_has_owner(APP_IDENTIFIER), 20))
        self.hand_over("no lock folder, a later launch with lock folders", "folders", shell)
        d.stop_shell(shell)


def main():
    parser = argparse.ArgumentParser()
    for name in ("shell", "site", "cert", "key"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    parser.add_argument("--pick", action="append", help="run only scenarios whose title has this word (repeatable)")
    opts = parser.parse_args()

    def scenarios(desk, suite):
        c = Checks(desk, suite)
        suite.scenario("The session bus goes away and comes back", c.bus_goes_away)
        suite.scenario("A bus address where nothing answers", c.unreachable_bus)
        suite.scenario("The session bus restarts under portals", c.bus_restarts_under_portals)
        suite.scenario("Helper processes end with a killed shell", c.helpers_end)
        suite.scenario("A second launch with 3,000 links", c.many_links)
        suite.scenario("A first shell with no lock folder", c.first_without_lock_folder)

    return run_desktop_suite(opts, scenarios)


if __name__ == "__main__":
    sys.exit(main())
