#!/usr/bin/python3
"""The Debian package, checked, installed, run and removed.

  run_package_test.py --deb DEB --site EXE --cert PEM --key PEM --port N [--keep]

DEB must be the package of a test build for https://localhost:N that trusts
PEM. It is checked with lintian, appstreamcli and desktop-file-validate,
installed with apt-get (so it needs root), and the installed shell is run on
a private desktop (see tests/e2e/harness.py):

1. started from its menu entry (gtk-launch) by a user who never ran it: the
   windows belong to the entry, a page's command is answered, a pop-out
   opens, a link opened through the desktop reaches the running shell, and
   the entry is still listed in the menu and still starts the shell;
2. started by a user whose earlier run from a build folder left a hidden
   entry of the same name, which hid the installed one: after the first
   launch the installed entry is listed and handles links again.

With --deb-next (the same package built as release 0.5.1) and --apt-work
(a folder holding the test's throw-away signing keys, see
scripts/test-package.sh), the package is installed from its own signed
repository instead (apt_upgrade.py), served on loopback, and before the
scenarios above a running 0.5.0 shell lives through the upgrade to 0.5.1,
which a repository signed with another key cannot bring.

Then the package is purged, and none of its files or folders may be left,
its apt source included.
The last line printed is "N passed, M failed".
"""

import argparse
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
E2E = Path(__file__).resolve().parent.parent / "e2e"
sys.path.insert(0, str(E2E))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import APP_IDENTIFIER, Desktop, Timeout, alive, run, wait_until  # noqa: E402
from run_e2e import Suite  # noqa: E402
import apt_upgrade  # noqa: E402

PACKAGE = "zorvan-exchange"
MAIN_TITLE = "Zorvan Exchange"
ENTRY_ID = APP_IDENTIFIER + ".desktop"
ENTRY = Path("/usr/share/applications") / ENTRY_ID
EXECUTABLE = Path("/usr/bin/zorvan-exchange")
METAINFO = Path("/usr/share/metainfo") / (APP_IDENTIFIER + ".metainfo.xml")
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)  # what scripts/draw-icons.py draws

# What the menu and the desktop make of the entry, read through GIO in the
# desktop's environment.
MENU_PROBE = f"""
import json
from gi.repository import Gio
info = Gio.DesktopAppInfo.new({ENTRY_ID!r})
handler = Gio.AppInfo.get_default_for_type("x-scheme-handler/zorvan", False)
listed = [a.get_id() for a in Gio.AppInfo.get_all() if a.should_show()]
print(json.dumps({{
    "file": info.get_filename() if info else None,
    "categories": (info.get_categories() or "") if info else "",
    "listed": {ENTRY_ID!r} in listed,
    "handler": handler.get_filename() if handler else None,
}}))
"""


def installed():
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
    return "install ok installed" in r.stdout


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return subprocess.run(["apt-get", "-y", "-q", *args], capture_output=True, text=True, env=env, timeout=600)


def package_paths(deb):
    """Every path the package holds, as absolute paths."""
    out = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    listing = subprocess.run(["tar", "-t"], input=out, capture_output=True, check=True).stdout.decode()
    return sorted({"/" + p.strip().lstrip("./").rstrip("/") for p in listing.splitlines() if p.strip("./")})


class Checks:
    def __init__(self, suite, opts):
        self.s = suite
        self.opts = opts
        self.started = []  # pids of shells this test started through the desktop

    # -- the package file ------------------------------------------------------

    def static_checks(self):
        s, deb = self.s, self.opts.deb
        r = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True, text=True)
        tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")]
        s.check("lintian: no error or warning", r.returncode == 0 and not tags, r.stdout + r.stderr)
        with tempfile.TemporaryDirectory(prefix="zorvan-deb-") as tmp:
            subprocess.run(["dpkg-deb", "-x", deb, tmp], check=True)
            # The tree, not the file alone: the launchable must name a desktop
            # entry that the package holds.
            r = subprocess.run(["appstreamcli", "validate-tree", "--no-net", tmp], capture_output=True, text=True)
            s.check("appstreamcli validates the metadata with the menu entry", r.returncode == 0 and
                    (Path(tmp) / METAINFO.relative_to("/")).exists(), r.stdout + r.stderr)
            sizes = {}
            for icon in sorted(Path(tmp, "usr/share/icons/hicolor").glob(f"*/apps/{APP_IDENTIFIER}.png")):
                width, height = struct.unpack(">II", icon.read_bytes()[16:24])  # from the PNG header
                sizes[icon.parent.parent.name] = f"{width}x{height}"
            s.eq("icons: one per size drawn, each as large as its folder says", sizes,
                 {f"{n}x{n}": f"{n}x{n}" for n in ICON_SIZES})
            entry = Path(tmp) / ENTRY.relative_to("/")
            r = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
            s.check("desktop-file-validate accepts the menu entry", r.returncode == 0 and not r.stdout.strip(),
                    r.stdout + r.stderr)
        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True).stdout
        s.check("dependencies computed from the binaries", "libwebkit2gtk-4.1-0" in depends and "libc6" in depends,
                depends)

    # -- the installed shell -----------------------------------------------------

    def menu(self, d):
        r = run(["/usr/bin/python3", "-c", MENU_PROBE], d.env, 20)
        if r.returncode != 0:
            raise RuntimeError("reading the menu through GIO failed: " + r.stderr)
        return json.loads(r.stdout)

    def main_window(self, d):
        main = d.window(MAIN_TITLE, 40)
        out = run(["xprop", "-id", str(main), "_NET_WM_PID"], d.env).stdout
        pid = int(out.split("=")[1])
        if pid not in self.started:
            self.started.append(pid)
        return main, pid

    def wm_class(self, d, wid):
        out = run(["xprop", "-id", str(wid), "WM_CLASS"], d.env).stdout
        return [part.strip().strip('"') for part in out.partition("=")[2].split(",")]

    def close_shell(self, d, pid):
        """Closes every window of the shell, which then ends by itself."""
        for wid in run(["xdotool", "search", "--pid", str(pid)], d.env).stdout.split():
            run(["wmctrl", "-i", "-c", hex(int(wid))], d.env)
        try:
            wait_until("the shell to end", lambda: not alive(pid), 15)
            return True
        except Timeout:
            return False

    def gtk_launch(self, d, name):
        """Starts the menu entry as the desktop would and checks that gtk-launch succeeded.

        The shell inherits gtk-launch's output, so that goes to a file rather
        than to a pipe that would stay open while the shell runs."""
        log = d.dir / f"{name}.log"
        with open(log, "w") as out:
            r = subprocess.run(["gtk-launch", ENTRY_ID], env=d.env, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.STDOUT, timeout=20, cwd=d.dir)
        self.s.check(f"{name}: gtk-launch succeeds", r.returncode == 0, log.read_text())

    def stop_started(self):
        for pid in self.started:
            try:
                if alive(pid) and os.path.realpath(f"/proc/{pid}/exe") == str(EXECUTABLE):
                    os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.started.clear()

    def from_the_menu(self, d):
        s = self.s
        since = d.log.mark()
        self.gtk_launch(d, "first start from the menu")
        main, pid = self.main_window(d)
        d.hello("main", since, 40)
        s.eq("the shell runs from its installed place", os.path.realpath(f"/proc/{pid}/exe"), str(EXECUTABLE))
        startup_class = next((line.split("=", 1)[1] for line in ENTRY.read_text().splitlines()
                              if line.startswith("StartupWMClass=")), None)
        s.eq("main window: its class names the menu entry", self.wm_class(d, main)[0], startup_class)

        s.answer("bridge: get_app_icon answered", d.invoke("main", "get_app_icon"), ("ok", "light"))
        since = d.log.mark()
        s.answer("bridge: open_popout", d.invoke("main", "open_popout", {
            "key": "pkg", "path": "/terminal/popout?who=pkg", "title": "Pkg"}), ("ok", None))
        d.hello("pkg", since)
        popout = d.window("Pkg")
        s.eq("pop-out: its class names the menu entry", self.wm_class(d, popout)[0], startup_class)

        since = d.log.mark()
        r = run(["gio", "open", "zorvan://x?code=pkg&next=/terminal/a"], d.env, 20)
        s.eq("gio open: status", (r.returncode, r.stderr.strip()), (0, ""))
        report = d.log.wait_report("the sign-in page after gio open", since, event="signin")
        s.eq("gio open: the running shell navigated", report["href"],
             d.origin + "/auth/desktop?code=pkg&next=%2Fterminal%2Fa")
        s.eq("gio open: still one main window", len(d.windows_named(MAIN_TITLE)), 1)

        menu = self.menu(d)
        s.eq("after the first launch: the entry in use is the installed one", menu["file"], str(ENTRY))
        s.check("after the first launch: listed in the menu", menu["listed"], menu)
        s.check("after the first launch: in the Finance category", "Finance" in menu["categories"].split(";"), menu)
        s.eq("after the first launch: links go to the installed entry", menu["handler"], str(ENTRY))
        s.check("after the first launch: no entry of the user's own",
                not (d.data_home / "applications" / ENTRY_ID).exists())

        # The entry still starts the shell: a second start from the menu
        # reaches the running one, which comes forward.
        self.gtk_launch(d, "second start from the menu")
        time.sleep(1.0)  # long enough for a second shell's window to show up
        s.eq("second start from the menu: still one main window", len(d.windows_named(MAIN_TITLE)), 1)
        s.check("closing its windows ends the shell", self.close_shell(d, pid))

    def after_a_build_folder_run(self, d):
        s = self.s
        # What a run from a build folder leaves: a hidden entry of the same
        # name, which hides the installed one and takes the links.
        build_shell = d.dir / "build" / "zorvan-exchange"
        build_shell.parent.mkdir()
        build_shell.write_text("#!/bin/sh\nexit 0\n")
        build_shell.chmod(0o755)
        user_entry = d.data_home / "applications" / ENTRY_ID
        user_entry.parent.mkdir(parents=True, exist_ok=True)
        user_entry.write_text("[Desktop Entry]\nType=Application\nName=Zorvan Exchange\n"
                              f"Exec={build_shell} %u\nMimeType=x-scheme-handler/zorvan;\n"
                              "NoDisplay=true\nTerminal=false\n")
        run(["gio", "mime", "x-scheme-handler/zorvan", ENTRY_ID], d.env)
        menu = self.menu(d)
        s.check("hidden user entry: hides the installed one before the launch", not menu["listed"], menu)

        since = d.log.mark()
        proc = subprocess.Popen([str(EXECUTABLE)], env=d.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True, cwd=d.dir)
        d.shells.append(proc)
        main, pid = self.main_window(d)
        d.hello("main", since, 40)
        menu = self.menu(d)
        s.check("hidden user entry: removed by the first launch", not user_entry.exists())
        s.check("hidden user entry: the installed entry is listed again", menu["listed"], menu)
        s.eq("hidden user entry: links go to the installed entry", menu["handler"], str(ENTRY))

        since = d.log.mark()
        r = run(["gio", "open", "zorvan://x?code=again"], d.env, 20)
        s.eq("hidden user entry: gio open status", (r.returncode, r.stderr.strip()), (0, ""))
        report = d.log.wait_report("the sign-in page after gio open", since, event="signin")
        s.eq("hidden user entry: the running shell navigated", report["href"], d.origin + "/auth/desktop?code=again")
        s.check("closing its window ends the shell", self.close_shell(d, pid))

    def desktop(self, title, fn):
        d = None
        try:
            d = Desktop(self.opts.site, E2E / "site", self.opts.cert, self.opts.key, self.opts.port, keep=self.opts.keep)
            self.s.scenario(title, fn, d)
        except Exception:
            self.s.check(f"{title}: desktop set-up", False, traceback.format_exc(limit=3))
        finally:
            self.stop_started()
            if d is not None:
                d.close()


def main():
    parser = argparse.ArgumentParser()
    for name in ("deb", "site", "cert", "key"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--keep", action="store_true", help="keep the desktops' temporary directories")
    parser.add_argument("--deb-next", help="the same package as release 0.5.1, published as the upgrade")
    parser.add_argument("--apt-work", help="the folder with the test's signing keys (scripts/test-package.sh)")
    parser.add_argument("--apt-port", type=int, help="the loopback port the package's repository is served on")
    opts = parser.parse_args()
    if bool(opts.deb_next) != bool(opts.apt_work) or bool(opts.apt_work) != bool(opts.apt_port):
        parser.error("--deb-next, --apt-work and --apt-port go together")

    suite = Suite()
    checks = Checks(suite, opts)
    if installed():
        suite.check(f"{PACKAGE} is not installed before the test", False,
                    "the test installs and purges the package; remove the installed one first")
        print(f"{suite.passed} passed, {suite.failed} failed", flush=True)
        return 1
    paths = package_paths(opts.deb)
    existing = {p for p in paths if os.path.lexists(p)}

    print("The package file", flush=True)
    checks.static_checks()
    print("Installing", flush=True)
    upgrade = None
    try:
        if opts.deb_next:
            upgrade = apt_upgrade.Upgrade(suite, checks, opts)
            ok = upgrade.install()
            if ok:
                checks.desktop("A running shell across an upgrade", upgrade.across_the_upgrade)
        else:
            r = apt("install", os.path.abspath(opts.deb))
            ok = suite.check("apt-get install", r.returncode == 0 and installed(), r.stdout[-2000:] + r.stderr)
        if ok:
            checks.desktop("Started from the menu entry", checks.from_the_menu)
            checks.desktop("Started after a run from a build folder", checks.after_a_build_folder_run)
    finally:
        print("Removing", flush=True)
        r = apt("purge", PACKAGE)
        if upgrade is not None:
            upgrade.cleanup()
        # Whatever failed, apt keeps no source of the test's loopback repository.
        had_source = apt_upgrade.SOURCES.exists()
        if opts.deb_next:
            apt_upgrade.SOURCES.unlink(missing_ok=True)
    suite.check("apt-get purge", r.returncode == 0 and not installed(), r.stdout[-2000:] + r.stderr)
    if opts.deb_next:
        suite.check("purge removes the repository from apt's sources", not had_source)
    left = [p for p in paths if p not in existing and os.path.lexists(p)]
    suite.eq("nothing of the package is left", left, [])

    print(f"{suite.passed} passed, {suite.failed} failed", flush=True)
    return 0 if suite.failed == 0 and suite.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
