#!/usr/bin/python3
"""End-to-end checks of the real shell executable on a private desktop.

  run_e2e.py --shell EXE --site EXE --cert PEM --key PEM --port N [--keep] [--pick WORD ...]

(--pick runs only the scenarios whose titles have one of the words, after the
first launch; scenarios that build on earlier ones may then fail.)

The shell must have been built for the loopback site https://localhost:N and
to trust PEM. Three launches share one desktop and one data directory:

1. a first launch with a remembered pop-out and a sign-in link on its command
   line, which then answers commands from every kind of page, tracks pop-out
   windows, takes second launches and links opened through the desktop, and
   is finally killed with SIGKILL;
2. the next launch, a first instance again, which re-opens what was open
   with the saved icon, keeps running while a pop-out outlives the main
   window, and ends when its last window is closed;
3. two launches started together, of which exactly one keeps running;
4. a launch at a scale factor of 2, where pop-out geometry is kept in
   logical pixels;
5. a launch with named pipes for its data files and a temporary file left by
   a shell killed in the middle of a write.

The last line printed is "N passed, M failed".
"""

import argparse
import json
import os
import re
import signal
import stat
import subprocess
import sys
import time
import traceback
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from browser_checks import BrowserChecks  # noqa: E402
from guard_checks import GuardChecks  # noqa: E402
from network_checks import NetworkChecks  # noqa: E402
from trader_checks import TraderChecks  # noqa: E402
from harness import SHELL_USER_AGENT, Desktop, Timeout, icon_look, run, wait_until  # noqa: E402

MAIN_TITLE = "Zorvan Exchange"
LAUNCH_LINK = "zorvan://x?code=launch&next=/terminal/a"
HANDOVER_LINK = "zorvan://x?code=abc&next=/terminal/a"
GIO_LINK = "zorvan://signin/done?next=/terminal/popout?view=x+y&code=gio#top"


def refused(command):
    return f"Command {command} not allowed by ACL"


def bad_args(key, command, reason):
    return f"invalid args `{key}` for command `{command}`: {reason}"


# Calls whose answers hold in every allowed page, before any icon is chosen.
# Each: command, arguments, and ("ok", value) or ("error", text).
COMMAND_CASES = [
    ("get_app_icon", {}, ("ok", "light")),
    ("get_app_icon", {"variant": "dark"}, ("ok", "light")),
    ("set_app_icon", {"variant": "Dark"}, ("error", "variant must be light or dark")),
    ("set_app_icon", {}, ("error", bad_args("variant", "set_app_icon",
                                            "command set_app_icon missing required key variant"))),
    ("foo", {}, ("error", refused("foo"))),
    ("Get_App_Icon", {}, ("error", refused("Get_App_Icon"))),
    ("set_popout_on_top", {"key": "geo", "onTop": "true"},
     ("error", bad_args("onTop", "set_popout_on_top", 'invalid type: string "true", expected a boolean'))),
    ("set_popout_on_top", {"key": "geo", "ontop": True},
     ("error", bad_args("onTop", "set_popout_on_top", "command set_popout_on_top missing required key onTop"))),
    ("set_popout_on_top", {"key": "nope", "onTop": True}, ("error", "no such window")),
    ("open_popout", {"key": "a b", "path": "/terminal/popout", "title": "x"}, ("error", "bad key")),
    ("open_popout", {"key": "k", "path": "/terminal/popou", "title": "x"},
     ("error", "only Exchange pop-out pages can be opened")),
    ("open_popout", {"key": "k", "path": "https://localhost/terminal/popout", "title": "x"},
     ("error", "only Exchange pop-out pages can be opened")),
    ("open_popout", {"key": "k", "path": "/terminal/popout"},
     ("error", bad_args("title", "open_popout", "command open_popout missing required key title"))),
    ("open_popout", {"key": "k", "path": "/terminal/popout", "title": "x", "w": "520"},
     ("error", bad_args("w", "open_popout", 'invalid type: string "520", expected f64'))),
    ("close_popout", {"key": "not-there"}, ("ok", None)),
]

# Calls written as JavaScript (name and arguments), for what JSON cannot say:
# names the page sends with a NUL or a lone surrogate, arguments the reader
# cannot take, and sizes. Answers as in COMMAND_CASES.
BIG = "'x'.repeat(1100000)"
DEEP = "JSON.parse('['.repeat(200) + ']'.repeat(200))"
SCRIPTED_CASES = [
    ("'set_app_icon\\u0000anything'", "{variant: 'dark'}", ("error", refused("set_app_icon\\0anything"))),
    ("'set_app_icon\\ud800anything'", "{variant: 'dark'}", ("error", refused("set_app_icon\\u{d800}anything"))),
    ("'get_app_icon\\u0000'", "{}", ("error", refused("get_app_icon\\0"))),
    ("'get_app_icon'", "{t: '\\ud83d', deep: " + DEEP + "}", ("ok", "light")),
    ("'set_popout_on_top'", "{key: 'nope\\ud83d', onTop: true}", ("error", "no such window")),
    ("'set_popout_on_top'", "{key: 'nope', onTop: true, deep: " + DEEP + "}",
     ("error", bad_args("key", "set_popout_on_top", "the arguments are nested more than 128 levels deep"))),
    ("'set_popout_on_top'", "{key: 'geo', onTop: 'a'.repeat(500000)}",
     ("error", bad_args("onTop", "set_popout_on_top",
                        'invalid type: string "' + "a" * 128 + '\u2026", expected a boolean'))),
    ("'get_app_icon'", "{big: " + BIG + "}", ("error", "the call is larger than the limit of 1048576 bytes")),
    ("'get_app_icon'", "new Uint8Array(1100000)", ("error", "the call is larger than the limit of 1048576 bytes")),
]


def scripted_invoke(desk, who, name_js, args_js):
    return desk.call(who, f"return await window.zorvan.invoke({name_js}, {args_js});")


class Suite:
    def __init__(self, picks=None):
        self.passed = 0
        self.failed = 0
        # Words of the scenarios to run (all when empty); the scenarios that
        # start a shell for the others always run.
        self.picks = picks or []
        self.always = ("First launch with a remembered pop-out and a link", "Links that ask for a new window")

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"  ok    {name}", flush=True)
        else:
            self.failed += 1
            print(f"  FAIL  {name}" + (f"\n        {detail}" if detail else ""), flush=True)
        return ok

    def eq(self, name, got, want):
        return self.check(name, got == want, f"got {got!r}\n        want {want!r}")

    def answer(self, name, report, want):
        kind, value = want
        if kind == "ok":
            got = ("ok", report.get("value")) if report.get("ok") else ("error", report.get("error"))
        else:
            got = ("error", report.get("error")) if not report.get("ok") else ("ok", report.get("value"))
            if got == want and report.get("errorType") != "string":
                got = ("error of type " + str(report.get("errorType")), value)
        return self.eq(name, got, want)

    def scenario(self, title, fn, *args):
        if self.picks and title not in self.always and not any(p.lower() in title.lower() for p in self.picks):
            return
        print(f"{title}", flush=True)
        try:
            fn(*args)
        except Exception as e:  # one broken step fails the rest of its scenario
            detail = str(e) if isinstance(e, Timeout) else traceback.format_exc(limit=3)
            self.check(f"{title}: ran to the end", False, detail)


def is_dark(look):
    return look is not None and look[2] < 0.5


def is_light(look):
    return look is not None and look[2] > 0.5


def above(desk, wid):
    return "_NET_WM_STATE_ABOVE" in desk.wm_state(wid)


def record_geometry(record):
    return tuple(record.get(k) for k in ("x", "y", "w", "h"))


# ---------------------------------------------------------------------------


class Checks:
    def __init__(self, desk, suite):
        self.d = desk
        self.s = suite
        self.icons = {}

    # 1. First launch ----------------------------------------------------------

    def first_launch(self):
        d, s = self.d, self.s
        d.write_data("popouts.json", json.dumps({"geo": {
            "h": 300.0, "onTop": True, "path": "/terminal/popout?who=geo", "title": "Geo", "w": 500.0,
            "x": 200.0, "y": 150.0}}, separators=(",", ":")))
        # What an earlier version left behind, open to every user (umask 022).
        (d.data_dir / "webview" / "storage").mkdir(parents=True, exist_ok=True)
        (d.data_dir / "webview" / "storage" / "old.sqlite3").write_text("x")
        since = d.log.mark()
        self.shell = d.launch(LAUNCH_LINK)

        # The sign-in link of the command line is routed once, after the
        # remembered pop-out has its window.
        signin_path = "/auth/desktop?code=launch&next=%2Fterminal%2Fa"
        hit = d.log.wait("the launch link's sign-in request",
                         lambda e: e.get("kind") == "hit" and e["path"] == signin_path, since, 40)
        s.check("launch link: the pop-out window exists when the sign-in page is requested",
                bool(d.windows_named("Geo")))
        report = d.log.wait_report("the sign-in page", since, event="signin")
        s.eq("launch link: sign-in address", report["href"], d.origin + signin_path)
        s.eq("launch link: request's host", hit["host"], f"localhost:{d.port}")
        d.hello("geo", since)
        d.hello("main", since, href=d.origin + signin_path)
        time.sleep(1.0)  # long enough for a second routing to show up
        s.eq("launch link: routed once", len(d.log.hits("/auth/desktop", since)), 1)

        # The remembered pop-out at its recorded place, size and on-top state.
        geo = d.window("Geo")
        s.eq("restored pop-out: frame position and content size", d.geometry(geo), (200, 150, 500, 300))
        s.check("restored pop-out: kept above other windows", above(d, geo), d.wm_state(geo))

        main = d.window(MAIN_TITLE)
        self.main = main
        self.icons["default"] = icon_look(d, main)
        s.check("main window: default icon, light", is_light(self.icons["default"]), self.icons["default"])

    def user_agent(self):
        d, s = self.d, self.s
        for who in ("main", "geo"):
            hello = d.log.reports(who=who, event="hello")[-1]
            s.eq(f"user agent in navigator.userAgent ({who})", hello["ua"], SHELL_USER_AGENT)
            r = d.call(who, "return (await (await fetch('/echo-headers')).json())['user-agent'];")
            s.eq(f"user agent in the request header ({who})", r.get("value"), SHELL_USER_AGENT)

    def command_table(self):
        d, s = self.d, self.s
        for who in ("main", "geo"):
            for command, args, want in COMMAND_CASES:
                r = d.invoke(who, command, args)
                s.answer(f"{who}: {command} {json.dumps(args)}", r, want)
            for name_js, args_js, want in SCRIPTED_CASES:
                r = scripted_invoke(d, who, name_js, args_js)
                s.answer(f"{who}: invoke({name_js}, {args_js[:60]})", r, want)
        s.eq("failed calls leave the store alone", set(d.popouts()), {"geo"})
        s.eq("refused names leave the icon alone", d.read_data("prefs.json"), None)

    def popout_commands(self):
        d, s = self.d, self.s
        since = d.log.mark()
        r = d.invoke("main", "open_popout", {"key": "p1", "path": "/terminal/popout?who=p1", "title": "Chart",
                                              "w": 600, "h": 400, "onTop": False})
        s.answer("main: open_popout p1", r, ("ok", None))
        d.hello("p1", since)
        s.eq("main and two pop-outs share one web process", len(d.web_processes(self.shell)), 1)
        p1 = d.window("Chart")
        self.p1 = p1
        _, _, w, h = d.geometry(p1)
        s.eq("p1: content size as asked", (w, h), (600, 400))
        text = d.read_data("popouts.json") or ""
        s.check("popouts.json: compact record, members in byte order",
                re.search(r'"p1":\{"h":400\.0,"onTop":false,"path":"/terminal/popout\?who=p1","title":"Chart",'
                          r'"w":600\.0[,}]', text) is not None, text)

        r = d.invoke("p1", "list_popouts")
        s.eq("p1: list_popouts", r.get("text"),
             '[{"key":"geo","onTop":true,"open":true,"path":"/terminal/popout?who=geo","title":"Geo"},'
             '{"key":"p1","onTop":false,"open":true,"path":"/terminal/popout?who=p1","title":"Chart"}]')
        s.answer("p1: restore_popouts counts the open pop-outs", d.invoke("p1", "restore_popouts"), ("ok", 2))

        s.check("p1: not above before pinning", not above(d, p1), d.wm_state(p1))
        s.answer("p1: set_popout_on_top true", d.invoke("p1", "set_popout_on_top", {"key": "p1", "onTop": True}),
                 ("ok", True))
        s.check("p1: above after pinning", wait_until("p1 above", lambda: above(d, p1), 5), d.wm_state(p1))
        s.eq("popouts.json: p1 pinned", d.popouts()["p1"].get("onTop"), True)

        # A second pop-out opened from a pop-out, then closed by command.
        since = d.log.mark()
        s.answer("p1: open_popout p2", d.invoke("p1", "open_popout", {
            "key": "p2", "path": "/terminal/popout?who=p2", "title": "Depth"}), ("ok", None))
        d.hello("p2", since)
        _, _, w, h = d.geometry(d.window("Depth"))
        s.eq("p2: default content size", (w, h), (520, 380))
        s.answer("main: close_popout p2", d.invoke("main", "close_popout", {"key": "p2"}), ("ok", None))
        s.check("p2: window gone", wait_until("p2 to close", lambda: not d.windows_named("Depth"), 10))
        s.check("popouts.json: p2 forgotten", "p2" not in d.popouts(), d.read_data("popouts.json"))

    def icon_commands(self):
        d, s = self.d, self.s
        p1_icon = icon_look(d, self.p1)
        s.answer("p1: set_app_icon dark", d.invoke("p1", "set_app_icon", {"variant": "dark"}), ("ok", "dark"))
        s.eq("prefs.json after dark", d.read_data("prefs.json"), '{"appIcon":"dark"}')
        s.answer("main: get_app_icon after dark", d.invoke("main", "get_app_icon"), ("ok", "dark"))
        try:
            wait_until("the dark icon", lambda: is_dark(icon_look(d, self.main)), 10)
        except Timeout:
            pass
        look = icon_look(d, self.main)
        s.check("main window: shows the dark icon", is_dark(look), f"largest icon (w, h, brightness): {look}")
        s.eq("p1: its own icon did not change", icon_look(d, self.p1), p1_icon)

    def other_pages(self):
        d, s = self.d, self.s
        # Frames inside a site page: one of the site, one of another origin.
        since = d.log.mark()
        d.call("main", f"""
            for (const [src, who] of [['{d.other_origin}', 'xframe'], ['{d.origin}', 'sframe']]) {{
              const f = document.createElement('iframe');
              f.src = src + '/terminal/popout?who=' + who;
              document.body.append(f);
            }}""")
        d.hello("xframe", since, top=False)
        d.hello("sframe", since, top=False)
        s.answer("cross-origin frame: get_app_icon refused", d.invoke("xframe", "get_app_icon"),
                 ("error", refused("get_app_icon")))
        s.answer("cross-origin frame: open_popout refused", d.invoke("xframe", "open_popout", {
            "key": "evil", "path": "/terminal/popout", "title": "Evil"}), ("error", refused("open_popout")))
        s.answer("site frame: get_app_icon allowed", d.invoke("sframe", "get_app_icon"), ("ok", "dark"))
        # Refused before anything about the arguments is looked at: size, depth or form.
        for args_js in ("{big: " + BIG + "}", "new Uint8Array(1100000)", "{deep: " + DEEP + "}"):
            s.answer(f"cross-origin frame: get_app_icon with {args_js[:30]} refused",
                     scripted_invoke(d, "xframe", "'get_app_icon'", args_js), ("error", refused("get_app_icon")))
        s.answer("cross-origin frame: a name with a NUL refused as sent",
                 scripted_invoke(d, "xframe", "'get_app_icon\\u0000x'", "{}"), ("error", refused("get_app_icon\\0x")))

        # The main window showing a page of another origin.
        since = d.log.mark()
        d.push("main", f"location.href = '{d.other_origin}/terminal';")
        d.hello("main", since, origin=d.other_origin)
        for command, args in (("get_app_icon", {}), ("set_app_icon", {"variant": "light"}), ("list_popouts", {})):
            s.answer(f"other origin in main: {command} refused", d.invoke("main", command, args),
                     ("error", refused(command)))
        s.eq("other origin in main: nothing written", d.read_data("prefs.json"), '{"appIcon":"dark"}')
        s.check("other origin in main: no pop-out opened", set(d.popouts()) == {"geo", "p1"}, d.popouts())
        since = d.log.mark()
        d.push("main", f"location.href = '{d.origin}/terminal';")
        d.hello("main", since, origin=d.origin)

    def window_tracking(self):
        d, s = self.d, self.s
        geo = d.window("Geo")
        run(["xdotool", "windowmove", str(geo), "333", "244"], d.env)
        wait_until("Geo to move", lambda: d.geometry(geo)[:2] == (333, 244), 10)
        x, y, w, h = d.geometry(geo)
        got = wait_until("popouts.json to follow the move",
                         lambda: (lambda r: r if r[:2] == (x, y) else None)(record_geometry(d.popouts()["geo"])), 10)
        s.eq("moved pop-out: recorded frame position", got[:2], (333.0, 244.0))

        run(["xdotool", "windowsize", str(geo), "640", "420"], d.env)
        wait_until("Geo to resize", lambda: d.geometry(geo)[2:] == (640, 420), 10)
        got = wait_until("popouts.json to follow the resize",
                         lambda: (lambda r: r if r[2:] == (640, 420) else None)(record_geometry(d.popouts()["geo"])),
                         10)
        s.eq("resized pop-out: recorded position and content size", got, (333.0, 244.0, 640.0, 420.0))

        # Moving p1 too, so that the restart has a place to check.
        run(["xdotool", "windowmove", str(self.p1), "700", "500"], d.env)
        wait_until("popouts.json to follow p1", lambda: record_geometry(d.popouts()["p1"])[:2] == (700, 500), 10)

        run(["wmctrl", "-i", "-c", hex(geo)], d.env)
        s.check("closed by the window manager: window gone",
                wait_until("Geo to close", lambda: not d.windows_named("Geo"), 10))
        s.check("closed by the window manager: record removed",
                wait_until("the record to go", lambda: "geo" not in d.popouts(), 10), d.read_data("popouts.json"))
        r = d.invoke("main", "list_popouts")
        s.eq("list_popouts after the close", [p["key"] for p in r.get("value") or []], ["p1"])

    def second_launches(self):
        d, s = self.d, self.s
        path = "/auth/desktop?code=abc&next=%2Fterminal%2Fa"
        since = d.log.mark()
        second = d.launch(HANDOVER_LINK)
        try:
            rc = second.wait(15)
        except subprocess.TimeoutExpired:
            rc = "still running"
        s.eq("second launch: exits with status 0", rc, 0)
        hit = d.log.wait("the hand-over's sign-in request", lambda e: e.get("kind") == "hit" and e["path"] == path,
                         since)
        s.eq("second launch: sign-in request host", hit["host"], f"localhost:{d.port}")
        report = d.log.wait_report("the sign-in page", since, event="signin")
        s.eq("second launch: running main window navigated to", report["href"], d.origin + path)
        s.eq("second launch: no new window", len(d.windows_named(MAIN_TITLE)), 1)
        s.check("second launch: first instance still running", self.shell.poll() is None)

        since = d.log.mark()
        r = run(["gio", "open", GIO_LINK], d.env, 20)
        s.eq("gio open: status", (r.returncode, r.stderr.strip()), (0, ""))
        gio_path = "/auth/desktop?next=%2Fterminal%2Fpopout%3Fview%3Dx+y&code=gio"
        report = d.log.wait_report("the sign-in page after gio open", since, event="signin")
        s.eq("gio open: running main window navigated to", report["href"], d.origin + gio_path)
        s.eq("gio open: no new window", len(d.windows_named(MAIN_TITLE)), 1)

    def link_click(self):
        """A zorvan: link clicked inside a page goes through the desktop's
        handler to the running shell; one a script follows on its own does not."""
        d, s = self.d, self.s
        make_link = ("const a = document.createElement('a'); a.id = 'zl'; a.href = '%s';"
                     " a.textContent = 'Sign in'; a.style.cssText = 'position:fixed;left:0;top:0;width:600px;"
                     "height:400px;display:block;z-index:2147483647;background:#fff';"
                     " document.body.appendChild(a); return true;")
        since = d.log.mark()
        d.call("main", make_link % "zorvan://x?code=script&next=/terminal/s")
        d.call("main", "document.getElementById('zl').click(); return true;")
        time.sleep(1.5)
        s.eq("scripted zorvan: link: nothing routed", len(d.log.hits("/auth/desktop", since)), 0)

        d.call("main", "document.getElementById('zl').href = 'zorvan://x?code=click&next=/terminal/b'; return true;")
        since = d.log.mark()
        main = d.window(MAIN_TITLE)
        run(["xdotool", "mousemove", "--window", str(main), "200", "150", "click", "1"], d.env)
        path = "/auth/desktop?code=click&next=%2Fterminal%2Fb"
        report = d.log.wait_report("the sign-in page after a click on a zorvan: link", since, event="signin")
        s.eq("clicked zorvan: link: main window navigated to", report["href"], d.origin + path)
        s.eq("clicked zorvan: link: no new window", len(d.windows_named(MAIN_TITLE)), 1)

    # Pages of other sites ------------------------------------------------------

    def add_frames(self, big=None):
        """Puts a frame of the site (sframe) and one of another origin (xframe)
        into the main window's page; big: the one that covers the top left."""
        d = self.d
        since = d.log.mark()
        d.call("main", f"""
            document.querySelectorAll('iframe').forEach((f) => f.remove());
            for (const [src, who] of [['{d.other_origin}', 'xframe'], ['{d.origin}', 'sframe']]) {{
              const f = document.createElement('iframe');
              f.src = src + '/terminal/popout?who=' + who;
              if (who === {json.dumps(big)}) f.style.cssText =
                  'position:fixed;left:0;top:0;width:700px;height:500px;border:0;z-index:2147483647';
              document.body.append(f);
            }}
            return true;""")
        d.hello("xframe", since, top=False)
        d.hello("sframe", since, top=False)

    def dialog_windows(self):
        return self.d.windows_named(f"localhost:{self.d.port} says")

    def script_dialogs(self):
        """Dialogs of frames of other origins are not shown; those of the site
        are, in a window that names the site, and go when the page navigates."""
        d, s = self.d, self.s
        self.add_frames()
        # Each: what the other origin's frame runs, and what it must get at once.
        cases = [
            ("return [alert('Session expired'), confirm('Stay signed in?'),"
             " prompt('Your session expired. Enter your Zorvan password:', 'pw')];", [None, False, None]),
            ("window.prompt = null; const f = document.createElement('iframe'); document.body.append(f);"
             " return f.contentWindow.prompt.call(window, 'Password:');", None),
            ("const f = document.createElement('iframe'); document.body.append(f);"
             " return f.contentWindow.confirm('Trade?');", False),
        ]
        for code, want in cases:
            r = d.call("xframe", code, timeout=10)
            s.eq(f"other origin's frame: {code[:60]}...", (r.get("ok"), r.get("value")), (True, want))
        s.eq("other origin's frame: no dialog window", self.dialog_windows(), [])

        # A dialog of the site's own frame, answered by the user.
        job = d.push("sframe", "return confirm('Cancel all orders?');")
        since = d.log.mark()
        wins = wait_until("the site's dialog window", self.dialog_windows, 10)
        run(["xdotool", "windowactivate", "--sync", str(wins[0]), "key", "Return"], d.env)
        r = d.log.wait_report("the confirm's answer", 0, 10, who="sframe", id=job)
        s.eq("site frame: confirm shown, named by the site, answered OK", r.get("value"), True)
        s.check("site frame: the dialog window is gone after the answer",
                wait_until("the dialog to close", lambda: not self.dialog_windows(), 5))

        # A dialog still open when the window is sent to the sign-in page.
        d.push("main", "return prompt('Order size?', '1');")
        wait_until("the main page's dialog window", self.dialog_windows, 10)
        since = d.log.mark()
        r = run(["gio", "open", "zorvan://x?code=nav&next=/terminal/n"], d.env, 20)
        report = d.log.wait_report("the sign-in page with a dialog open", since, event="signin")
        s.eq("open dialog, then a sign-in link: main window navigated", report["href"],
             d.origin + "/auth/desktop?code=nav&next=%2Fterminal%2Fn")
        s.check("open dialog, then a sign-in link: the dialog went with its page",
                wait_until("the dialog to go", lambda: not self.dialog_windows(), 5))
        self.back_to_terminal()

    def kept_dialogs(self):
        """A dialog belongs to the document that raised it: a function of a
        child frame's document, kept by a page of another origin after the
        child was sent to the site, never shows a dialog named by the site,
        whoever it is called on; nor does the next dialog of that page."""
        d, s = self.d, self.s
        self.add_frames()
        # Each child: how it is set up before it goes into the page, and
        # whether its own load is waited for.
        children = {
            "about:blank": ("", False),
            "srcdoc": ("f.srcdoc = '<p>kid</p>';", True),
            "page of its own origin": ("f.src = location.origin + '/terminal/popout?who=kid';", True),
        }
        calls = {
            "on the caller's window": "kept.call(window, %s)",
            "on the child's window": "kept.call(child, %s)",
            "without a window": "kept(%s)",
        }
        message = json.dumps("Your session expired. Enter your Zorvan password:")
        # Each: the page that keeps the function, the child, the function, how it is called.
        # A kept Notification.requestPermission must hear what the caller's
        # own document would: no.
        asks = "Notification.requestPermission"
        cases = [(who, child, fn, "on the caller's window") for who in ("xframe",) for child in children
                 for fn in ("alert", "confirm", "prompt", "print", asks)]
        cases += [("xframe", child, "prompt", how) for child in children for how in calls
                  if how != "on the caller's window"]
        cases += [("xframe", child, asks, how) for child in children for how in calls
                  if how != "on the caller's window"]
        cases += [("main", child, fn, how) for child in ("about:blank", "srcdoc") for fn in ("confirm", "prompt", asks)
                  for how in calls]
        foreign_main = False
        for n, (who, child, fn, how) in enumerate(cases):
            if who == "main" and not foreign_main:
                since = d.log.mark()
                d.push("main", f"location.href = '{d.other_origin}/terminal';")
                d.hello("main", since, origin=d.other_origin)
                foreign_main = True
            argument = "undefined" if fn == asks else message  # requestPermission takes a callback or nothing
            code = f"""
                document.querySelectorAll('iframe.kid').forEach((f) => f.remove());
                const f = document.createElement('iframe'); f.className = 'kid';
                const loaded = () => new Promise((resolve) => f.addEventListener('load', resolve, {{once: true}}));
                const first = loaded();
                {children[child][0]}
                document.body.append(f);
                {"await first;" if children[child][1] else ""}
                const child = f.contentWindow, kept = child.{fn};
                const sent = loaded(); child.location.href = '{d.origin}/terminal/popout?who=kid{n}'; await sent;
                let answer;
                try {{ answer = await {calls[how] % argument}; }} catch (e) {{ answer = 'refused: ' + e.name; }}
                return [answer, await {fn}({argument})];"""
            name = f"{fn} of {child} kept by {who}, called {how}"
            r = {}
            try:
                r = d.call(who, code, timeout=8)
                returned = r.get("ok", False)
            except Timeout:
                returned = False
            time.sleep(0.3)
            shown = self.dialog_windows() + d.windows_named("Print")
            for w in shown:
                run(["xdotool", "windowactivate", "--sync", str(w), "key", "Escape"], d.env)
            if fn == asks:
                s.eq(f"{name}: answered no", (returned, r.get("value") if returned else r), (True, ["denied"] * 2))
            else:
                s.eq(f"{name}: answered at once, no dialog", (returned, shown), (True, []))
        if foreign_main:
            self.back_to_terminal()

    def leaving_pages(self):
        """A page of another origin cannot hold the window; the site's own
        page asks the user."""
        d, s = self.d, self.s
        main = d.window(MAIN_TITLE)
        stay = ("addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = 'Unsaved'; });"
                " return true;")
        since = d.log.mark()
        d.push("main", f"location.href = '{d.other_origin}/terminal';")
        d.hello("main", since, origin=d.other_origin)
        d.call("main", stay)
        run(["xdotool", "mousemove", "--window", str(main), "200", "150", "click", "1"], d.env)  # the user was there
        since = d.log.mark()
        d.push("main", f"location.href = '{d.origin}/terminal?left=1';")
        d.hello("main", since, timeout=10)
        s.eq("other origin's page asking to stay: the page is left, no dialog window", self.dialog_windows(), [])

        d.call("main", stay)
        run(["xdotool", "mousemove", "--window", str(main), "200", "150", "click", "1"], d.env)
        since = d.log.mark()
        d.push("main", f"location.href = '{d.origin}/terminal?left=2';")
        wins = wait_until("the site's leave-page dialog", self.dialog_windows, 10)
        run(["xdotool", "windowactivate", "--sync", str(wins[0]), "key", "Return"], d.env)
        s.check("site page asking to stay: the user is asked, and leaves", d.hello("main", since, timeout=10))
        self.back_to_terminal()

    def back_to_terminal(self):
        d = self.d
        since = d.log.mark()
        d.push("main", f"location.href = '{d.origin}/terminal';")
        d.hello("main", since, origin=d.origin, href=d.origin + "/terminal")

    def printing(self):
        """print() opens the print dialog only on the user's gesture."""
        d, s = self.d, self.s
        self.add_frames()
        for who in ("main", "xframe", "sframe"):
            r = d.call(who, "print(); return true;", timeout=10)
            time.sleep(1.0)  # room for a print dialog to appear
            prints = d.windows_named("Print")
            s.eq(f"print() without a gesture ({who}): no print dialog", (r.get("ok"), prints), (True, []))
            for w in prints:
                run(["xdotool", "windowactivate", "--sync", str(w), "key", "Escape"], d.env)

        d.call("main", "const b = document.createElement('button'); b.id = 'pb'; b.textContent = 'Print';"
                       " b.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647';"
                       " window.printClicks = 0; b.onclick = () => { window.printClicks++; print(); };"
                       " document.body.append(b); return true;")
        # Wherever no pop-out left pinned above the main window takes the click.
        s.check("print() on the user's click: a point of the page to click", d.click_uncovered(d.window(MAIN_TITLE)))
        try:
            prints = wait_until("the print dialog", lambda: d.windows_named("Print"), 10)
        except Timeout:
            prints = []
        s.check("print() on the user's click: the print dialog opens", bool(prints))
        for w in prints:
            run(["xdotool", "windowactivate", "--sync", str(w), "key", "Escape"], d.env)
        wait_until("the print dialog to close", lambda: not d.windows_named("Print"), 10)
        s.eq("print() on the user's click: the click reached the page",
             d.call("main", "return window.printClicks;").get("value"), 1)

        # A frame's print(), called on another window (one whose frame is
        # gone), acts for the frame's own document: its dialog opens.
        d.call("main", """
            const kid = [...document.querySelectorAll('iframe')].find((f) => f.src.startsWith(location.origin));
            const gone = document.createElement('iframe'); document.body.append(gone);
            const other = gone.contentWindow; gone.remove();
            document.getElementById('pb').onclick = () => kid.contentWindow.print.call(other);
            return true;""")
        d.click_uncovered(d.window(MAIN_TITLE))
        try:
            prints = wait_until("the frame's print dialog", lambda: d.windows_named("Print"), 10)
        except Timeout:
            prints = []
        s.check("a frame's print() called on a window whose frame is gone: the frame's print dialog opens",
                bool(prints))
        for w in prints:
            run(["xdotool", "windowactivate", "--sync", str(w), "key", "Escape"], d.env)
        wait_until("the print dialog to close", lambda: not d.windows_named("Print"), 10)
        self.back_to_terminal()

    def page_takes_clicks(self):
        """True when the user's click on the main window reaches its page, so
        that no box of the engine's own lies over it."""
        d = self.d
        d.call("main", "const b = document.createElement('button'); b.textContent = 'Here';"
                       " b.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;z-index:2147483647';"
                       " window.clicks = 0; b.onclick = () => { window.clicks++; }; document.body.append(b);"
                       " return true;")
        run(["xdotool", "mousemove", "--window", str(d.window(MAIN_TITLE)), "200", "150", "click", "1"], d.env)
        # A box over the page keeps the click from it for good; a busy machine
        # only delays it.
        deadline = time.monotonic() + 5
        while True:
            clicks = d.call("main", "return window.clicks;").get("value")
            if clicks != 0 or time.monotonic() > deadline:
                return clicks == 1
            time.sleep(0.1)

    def authentication(self):
        """A password request of another origin's server is cancelled; the
        site's own goes when its page navigates."""
        d, s = self.d, self.s
        self.add_frames()
        since = d.log.mark()
        frame = ("const f = document.createElement('iframe'); f.src = '%s/basic-auth';"
                 " document.body.append(f); return true;")
        d.call("xframe", frame % "")
        d.call("main", frame % d.other_origin)
        wait_until("both password requests", lambda: len(d.log.hits("/basic-auth", since)) == 2, 10)
        time.sleep(1.0)  # room for a password box to appear
        s.check("other origins' password requests: cancelled, the page takes the user's clicks",
                self.page_takes_clicks())

        # The site's own request, still open when the window is sent to the
        # sign-in page.
        since = d.log.mark()
        d.call("main", frame % d.origin)
        wait_until("the site's password request", lambda: d.log.hits("/basic-auth", since), 10)
        time.sleep(1.0)
        since = d.log.mark()
        run(["gio", "open", "zorvan://x?code=auth&next=/terminal/n"], d.env, 20)
        d.log.wait_report("the sign-in page", since, event="signin")
        d.hello("main", since)
        s.check("the site's password box goes with its page: the sign-in page takes the user's clicks",
                self.page_takes_clicks())
        self.back_to_terminal()

    def foreign_links(self):
        """Only the user's click on a zorvan: link in a page of the site reaches
        the desktop; the ways another origin tried all fail."""
        d, s = self.d, self.s
        main = d.window(MAIN_TITLE)
        link = ("const a = document.createElement('a'); a.href = '%s'; a.textContent = 'Sign in';"
                " a.style.cssText = 'position:fixed;left:0;top:0;width:700px;height:500px;display:block;"
                "z-index:2147483647;background:#fff'; document.body.append(a); return true;")
        evil = "'zorvan://x?code=evil&next=/terminal/e'"
        later = ("document.body.style.minHeight = '100vh'; document.documentElement.style.minHeight = '100vh';"
                 " addEventListener('click', () => setTimeout(() => { %s; }, 300)); return true;")
        attacks = [
            ("a click on a link in another origin's frame", "xframe", link % "zorvan://x?code=evil&next=/terminal/e"),
            ("a click in another origin's frame, then it navigates itself", "xframe",
             later % f"location.href = {evil}"),
            ("a click in another origin's frame, then it navigates the top page", "xframe",
             later % f"top.location.href = {evil}"),
        ]
        for name, who, code in attacks:
            self.add_frames(big="xframe")
            d.call(who, code)
            since = d.log.mark()
            run(["xdotool", "mousemove", "--window", str(main), "200", "150", "click", "1"], d.env)
            time.sleep(2.5)  # a routed link takes well under a second
            s.eq(f"{name}: nothing routed", len(d.log.hits("/auth/desktop", since)), 0)
            self.back_to_terminal()

        since = d.log.mark()
        d.push("main", f"location.href = '{d.other_origin}/terminal';")
        d.hello("main", since, origin=d.other_origin)
        d.call("main", link % "zorvan://x?code=evil&next=/terminal/e")
        since = d.log.mark()
        run(["xdotool", "mousemove", "--window", str(main), "200", "150", "click", "1"], d.env)
        time.sleep(2.5)
        s.eq("a click on a link of another origin's page in the main window: nothing routed",
             len(d.log.hits("/auth/desktop", since)), 0)
        self.back_to_terminal()

        # The site's own frame still may.
        self.add_frames(big="sframe")
        d.call("sframe", link % "zorvan://x?code=frame&next=/terminal/f")
        since = d.log.mark()
        run(["xdotool", "mousemove", "--window", str(main), "200", "150", "click", "1"], d.env)
        report = d.log.wait_report("the sign-in page after a click in the site's frame", since, event="signin")
        s.eq("a click on a link in the site's own frame: routed", report["href"],
             d.origin + "/auth/desktop?code=frame&next=%2Fterminal%2Ff")
        self.back_to_terminal()

    def private_files(self):
        """Everything in the data directory is the user's alone, what the
        browser engine wrote there included."""
        d, s = self.d, self.s
        d.call("main", "document.cookie = 'session=secret; max-age=3600; secure'; localStorage.setItem('k', 'v');"
                       " return true;")
        time.sleep(2.0)  # the engine writes its files in the background

        def open_to_others():
            found = []
            for path in [d.data_dir, *d.data_dir.rglob("*")]:
                st = path.lstat()
                if stat.S_ISLNK(st.st_mode):
                    continue
                want = 0o700 if stat.S_ISDIR(st.st_mode) else 0o600
                if stat.S_IMODE(st.st_mode) != want:
                    found.append(f"{path.relative_to(d.data_dir)}: {oct(stat.S_IMODE(st.st_mode))}")
            return found

        s.eq("data directory: folders 0700, files 0600", open_to_others(), [])
        for name in ("popouts.json", "prefs.json", "webview/storage/old.sqlite3", "webview/cookies.sqlite"):
            s.check(f"data directory: {name} is there", (d.data_dir / name).exists())

        # Opened up while the shell is stopped, after it made everything
        # private once: by a chmod, and a file and a folder moved in with
        # their own modes. The next start makes them private again.
        d.stop_shell(self.shell)
        for name, mode in (("webview/cookies.sqlite", 0o644), ("webview/storage", 0o755),
                           ("webview/storage/old.sqlite3", 0o666)):
            (d.data_dir / name).chmod(mode)
        (d.dir / "moved" / "inner").mkdir(parents=True)
        (d.dir / "moved" / "inner" / "entry").write_text("x")
        (d.dir / "moved.sqlite3").write_text("x")
        (d.dir / "moved").rename(d.data_dir / "webview" / "moved")
        (d.dir / "moved.sqlite3").rename(d.data_dir / "webview" / "storage" / "moved.sqlite3")
        s.check("data directory: opened up while the shell was stopped",
                len(open_to_others()) >= 6, open_to_others())
        since = d.log.mark()
        self.shell = d.launch()
        d.hello("main", since)
        for key in d.popouts():  # the remembered pop-outs are back, as they were
            d.hello(key, since)
        time.sleep(1.0)  # room for the windows to settle where they were
        s.eq("next start: folders 0700, files 0600 again", open_to_others(), [])

    def kill_first(self):
        d, s = self.d, self.s
        self.before_kill = d.popouts()
        d.stop_shell(self.shell, signal.SIGKILL)
        s.check("SIGKILL: shell gone", self.shell.poll() is not None)

    # 2. Next launch -------------------------------------------------------------

    def relaunch(self):
        d, s = self.d, self.s
        since = d.log.mark()
        self.shell = d.launch()
        d.hello("main", since, href=d.origin + "/terminal")
        s.check("after SIGKILL: the next launch is a first instance", self.shell.poll() is None)
        d.hello("p1", since)
        s.eq("main and two pop-outs share one web process", len(d.web_processes(self.shell)), 1)
        p1 = d.window("Chart")
        want = tuple(int(v) for v in record_geometry(self.before_kill["p1"]))
        s.eq("restart: p1 re-opened where it was", d.geometry(p1), want)
        s.check("restart: p1 still above", above(d, p1), d.wm_state(p1))
        s.eq("restart: nothing else re-opened", d.windows_named("Geo"), [])
        main = d.window(MAIN_TITLE)
        look = icon_look(d, main)
        s.check("restart: dark icon on the main window", is_dark(look), f"largest icon (w, h, brightness): {look}")
        s.answer("restart: get_app_icon", d.invoke("main", "get_app_icon"), ("ok", "dark"))

        s.answer("main: set_app_icon light", d.invoke("main", "set_app_icon", {"variant": "light"}), ("ok", "light"))
        s.eq("prefs.json after light", d.read_data("prefs.json"), '{"appIcon":"light"}')
        try:
            wait_until("the light icon", lambda: is_light(icon_look(d, main)), 10)
        except Timeout:
            pass
        look = icon_look(d, main)
        s.check("set_app_icon light: a light image, not the default icon",
                is_light(look) and look != self.icons["default"], f"{look} (default: {self.icons['default']})")

        # Two pop-outs asked for back to back; then all closed at once.
        since = d.log.mark()
        s.answer("main: open_popout p3", d.invoke("main", "open_popout", {
            "key": "p3", "path": "/terminal/popout?who=p3", "title": "Trades"}), ("ok", None))
        d.hello("p3", since)
        s.answer("main: close_popout *", d.invoke("main", "close_popout", {"key": "*"}), ("ok", None))
        s.check("close_popout *: windows gone",
                wait_until("p1 and p3 to close", lambda: not d.windows_named("Chart") + d.windows_named("Trades"), 10))
        s.eq("close_popout *: popouts.json", d.read_data("popouts.json"), "{}")

        # Closing the main window with a pop-out open leaves the shell running;
        # closing the pop-out then ends it.
        since = d.log.mark()
        s.answer("main: open_popout p4", d.invoke("main", "open_popout", {
            "key": "p4", "path": "/terminal/popout?who=p4", "title": "Last"}), ("ok", None))
        d.hello("p4", since)
        p4 = d.window("Last")
        run(["wmctrl", "-i", "-c", hex(main)], d.env)
        wait_until("the main window to close", lambda: not d.windows_named(MAIN_TITLE), 10)
        s.check("main window closed with a pop-out open: shell still running", self.shell.poll() is None)
        s.answer("p4: answers without a main window", d.invoke("p4", "get_app_icon"), ("ok", "light"))
        run(["wmctrl", "-i", "-c", hex(p4)], d.env)
        try:
            rc = self.shell.wait(15)
        except subprocess.TimeoutExpired:
            rc = "still running"
        s.eq("closing the last window ends the shell with status 0", rc, 0)
        s.eq("the closed pop-out is forgotten", d.read_data("popouts.json"), "{}")

    # 3. Launches at the same instant --------------------------------------------

    def simultaneous(self):
        d, s = self.d, self.s
        for proc in d.shells:  # whatever an earlier scenario left running
            d.stop_shell(proc)
        since = d.log.mark()
        a, b = d.launch(), d.launch()
        d.hello("main", since)
        exited = wait_until("one of the two launches to end", lambda: [p for p in (a, b) if p.poll() is not None], 15)
        time.sleep(1.0)  # room for a second instance to show itself
        s.eq("two launches at once: one ends, with status 0", [p.returncode for p in exited], [0])
        s.eq("two launches at once: one keeps running", len([p for p in (a, b) if p.poll() is None]), 1)
        s.eq("two launches at once: one main window", len(d.windows_named(MAIN_TITLE)), 1)
        s.eq("two launches at once: one terminal page", len(d.log.reports(since, who="main", event="hello")), 1)
        for p in (a, b):
            d.stop_shell(p)

    # 4. Scale factor 2 ---------------------------------------------------------------

    def scaled(self):
        d, s = self.d, self.s
        for proc in d.shells:
            d.stop_shell(proc)
        d.write_data("popouts.json", json.dumps({"hidpi": {
            "h": 250.0, "path": "/terminal/popout?who=hidpi", "title": "HiDPI", "w": 400.0, "x": 100.0, "y": 80.0}},
            separators=(",", ":")))
        d.env["GDK_SCALE"] = "2"
        try:
            since = d.log.mark()
            self.shell = d.launch()
        finally:
            del d.env["GDK_SCALE"]
        d.hello("hidpi", since)
        win = d.window("HiDPI")
        s.eq("scale 2: restored pop-out in physical pixels", d.geometry(win), (200, 160, 800, 500))
        run(["xdotool", "windowmove", str(win), "600", "300"], d.env)
        got = wait_until("popouts.json to follow the move",
                         lambda: (lambda r: r if r[:2] == (300, 150) else None)(record_geometry(d.popouts()["hidpi"])),
                         10)
        s.eq("scale 2: recorded in logical pixels", got, (300.0, 150.0, 400.0, 250.0))
        d.stop_shell(self.shell)

    # 5. Data files that are named pipes ------------------------------------------

    def pipes(self):
        d, s = self.d, self.s
        for proc in d.shells:
            d.stop_shell(proc)
        for name in ("popouts.json", "prefs.json"):
            (d.data_dir / name).unlink(missing_ok=True)
            os.mkfifo(d.data_dir / name)
        stale = d.data_dir / "popouts.json.tmp-4194304-0"  # left by a shell killed in mid-write
        stale.write_text('{"half')
        since = d.log.mark()
        self.shell = d.launch()
        d.hello("main", since, href=d.origin + "/terminal")
        s.check("pipes as data files: the shell starts", self.shell.poll() is None)
        s.check("start: a stale temporary file is removed", not stale.exists())
        s.answer("pipes: list_popouts", d.invoke("main", "list_popouts"), ("ok", []))
        s.answer("pipes: get_app_icon", d.invoke("main", "get_app_icon"), ("ok", "light"))
        since = d.log.mark()
        s.answer("pipes: open_popout", d.invoke("main", "open_popout", {
            "key": "piped", "path": "/terminal/popout?who=piped", "title": "Piped"}), ("ok", None))
        d.hello("piped", since)
        s.answer("pipes: set_app_icon dark", d.invoke("main", "set_app_icon", {"variant": "dark"}), ("ok", "dark"))
        s.eq("pipes: prefs.json is a file again", d.read_data("prefs.json"), '{"appIcon":"dark"}')
        s.check("pipes: the pop-out is recorded", "piped" in (d.popouts() or {}), d.read_data("popouts.json"))
        for name in ("popouts.json", "prefs.json"):
            s.check(f"pipes: the pipe is kept aside as {name}.unreadable",
                    stat.S_ISFIFO((d.data_dir / (name + ".unreadable")).lstat().st_mode))
        d.stop_shell(self.shell)



def run_desktop_suite(opts, scenarios):
    """Starts the test desktop, runs scenarios(desk, suite) on it, shows the
    shells' last output when something failed, and prints the closing count;
    answers the exit status."""
    suite = Suite(getattr(opts, "pick", None))
    site_root = Path(__file__).resolve().parent / "site"
    desk = None
    try:
        desk = Desktop(opts.site, site_root, opts.cert, opts.key, opts.port, shell_exe=opts.shell, keep=opts.keep)
        print(f"desktop {desk.env['DISPLAY']}, files in {desk.dir}", flush=True)
        scenarios(desk, suite)
    except Exception:
        suite.check("desktop set-up", False, traceback.format_exc(limit=3))
    finally:
        if desk is not None:
            if suite.failed:
                for i, proc in enumerate(desk.shells):
                    out = desk.shell_output(proc).strip()
                    if out:
                        print(f"--- output of launch {i} (last lines)\n" + "\n".join(out.splitlines()[-15:]))
            desk.close()
    print(f"{suite.passed} passed, {suite.failed} failed", flush=True)
    return 0 if suite.failed == 0 and suite.passed > 0 else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    parser.add_argument("--only", choices=["browser"], help="run only this group of scenarios")
    parser.add_argument("--pick", action="append", help="run only scenarios whose title has this word (repeatable)")
    opts = parser.parse_args()

    os.umask(0o022)  # the usual umask, under which the shell must still keep its files private

    def scenarios(desk, suite):
        c = Checks(desk, suite)
        if opts.only != "browser":
            suite.scenario("First launch with a remembered pop-out and a link", c.first_launch)
        if hasattr(c, "main"):
            suite.scenario("User agent", c.user_agent)
            suite.scenario("Command answers from the main window and a pop-out", c.command_table)
            suite.scenario("Pop-out commands", c.popout_commands)
            suite.scenario("Icon commands", c.icon_commands)
            suite.scenario("Pages of another origin", c.other_pages)
            suite.scenario("Pop-out window tracking", c.window_tracking)
            suite.scenario("Second launches and links from the desktop", c.second_launches)
            suite.scenario("Links of the shell's scheme clicked in a page", c.link_click)
            suite.scenario("Script dialogs", c.script_dialogs)
            suite.scenario("Kept dialog functions of a frame sent to the site", c.kept_dialogs)
            suite.scenario("Leaving a page", c.leaving_pages)
            suite.scenario("Printing from a page", c.printing)
            suite.scenario("Password requests of other origins", c.authentication)
            suite.scenario("Sign-in links from other origins", c.foreign_links)
            suite.scenario("Private data directory", c.private_files)
        if opts.only != "browser":
            suite.scenario("Killing the running shell", c.kill_first)
            suite.scenario("Next launch", c.relaunch)
            suite.scenario("Two launches at the same instant", c.simultaneous)
            suite.scenario("Scale factor 2", c.scaled)
            suite.scenario("Data files that are named pipes", c.pipes)
        b = BrowserChecks(desk, suite, opts.key)
        suite.scenario("Links that ask for a new window", b.links_out)
        if b.shell is not None and b.shell.poll() is None:
            suite.scenario("Reload key and window.close()", b.keys_and_close)
            suite.scenario("Notifications and other permissions", b.notifications)
            suite.scenario("A web process that dies", b.crash)
        suite.scenario("Downloads", b.downloads)
        t = TraderChecks(b)
        suite.scenario("Find in the page", t.find_in_page)
        if b.shell is not None and b.shell.poll() is None:
            suite.scenario("Asking for notifications", t.notification_question)
        suite.scenario("Dialogs over a pinned pop-out", t.dialogs_in_front)
        suite.scenario("Pop-outs restored in front", t.restored_in_front)
        suite.scenario("Every window wears the application's icon", t.window_icons)
        suite.scenario("A page that dies twice", t.crash_page)
        suite.scenario("An exchange that cannot be reached", t.unreachable)
        g = GuardChecks(b)
        suite.scenario("A held key", g.held_key)
        if b.shell is not None and b.shell.poll() is None:
            suite.scenario("The Permissions API in frames", g.permission_query)
            suite.scenario("Mail links", g.mail_links)
        suite.scenario("Save dialogs from one click", g.one_save_dialog)
        n = NetworkChecks(t, opts.key)
        suite.scenario("No window stuck whatever the server does", n.never_stuck)
        suite.scenario("Dead addresses outside the exchange", n.dead_addresses)

    return run_desktop_suite(opts, scenarios)


if __name__ == "__main__":
    sys.exit(main())
