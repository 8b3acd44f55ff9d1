"""A private desktop for driving the real shell executable.

Desktop starts, in a temporary directory of its own: an X server (Xvfb), a
window manager (openbox), a session bus (dbus-daemon) and the loopback test
site. HOME and the XDG directories point into the temporary directory, so the
shell's data files, its desktop entry and the scheme default never touch the
user's own. Everything started here is stopped again by close(), which also
runs at interpreter exit and on SIGINT/SIGTERM.

Pages of the test site load agent.js: they report to the site's log, and take
jobs (JavaScript bodies) that the harness queues for them by name.
"""

import atexit
import json
import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

APP_IDENTIFIER = "exchange.zorvan.desktop"
SHELL_USER_AGENT = (
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15 ZorvanDesktop/0.5"
)


class Timeout(Exception):
    pass


class ShellCrashed(Timeout):
    """A wait that cannot end because a shell died of a fault: a page of a dead
    shell never answers, so the wait ends at once and says why."""


# Signals that end a process by its own fault; the tests end shells only with
# SIGTERM or SIGKILL.
CRASH_SIGNALS = {signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGILL, signal.SIGFPE}


def wait_until(what, probe, timeout=20.0, interval=0.05):
    """Polls probe() until it answers something truthy; returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def run(args, env, timeout=10.0, check=False):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout, check=check)


def _stat(pid):
    """(state, parent pid, name) of a process, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text.rpartition(")")[2].split()
    return fields[0], int(fields[1]), text[text.index("(") + 1:text.rindex(")")]


def alive(pid):
    """Whether the process runs (a zombie left for its parent to reap does not)."""
    stat = _stat(pid)
    return stat is not None and stat[0] != "Z"


def descendants(pid):
    """The live processes whose parent chain reaches pid, with their names."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        stat = _stat(entry) if entry.isdigit() else None
        if stat is not None and stat[0] != "Z":
            parents[int(entry)], names[int(entry)] = stat[1], stat[2]
    found, frontier = set(), {pid}
    while frontier:
        frontier = {p for p, parent in parents.items() if parent in frontier and p not in found}
        found |= frontier
    return {p: names[p] for p in found}


class SiteLog:
    """The site's log: one JSON object per line, read as it grows."""

    def __init__(self, path):
        self.path = Path(path)
        self.entries = []
        self._offset = 0
        self._partial = b""

    def refresh(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self._offset)
                data = f.read()
        except FileNotFoundError:
            return self.entries
        self._offset += len(data)
        data = self._partial + data
        lines = data.split(b"\n")
        self._partial = lines.pop()
        for line in lines:
            try:
                self.entries.append(json.loads(line))
            except ValueError:
                pass
        return self.entries

    def mark(self):
        """A position: later finds look only at entries after it."""
        return len(self.refresh())

    def find(self, pred, since=0):
        return [e for e in self.refresh()[since:] if pred(e)]

    def wait(self, what, pred, since=0, timeout=20.0):
        return wait_until(what, lambda: (self.find(pred, since) or [None])[0], timeout)

    def reports(self, since=0, **fields):
        def match(e):
            data = e.get("data")
            return (e.get("kind") == "report" and isinstance(data, dict)
                    and all(data.get(k) == v for k, v in fields.items()))

        return [e["data"] for e in self.find(match, since)]

    def wait_report(self, what, since=0, timeout=20.0, **fields):
        return wait_until(what, lambda: (self.reports(since, **fields) or [None])[0], timeout)

    def hits(self, path_prefix, since=0):
        return [e for e in self.find(lambda e: e.get("kind") == "hit", since) if e["path"].startswith(path_prefix)]


class Desktop:
    def __init__(self, site_exe, site_root, cert, key, port, shell_exe=None, keep=False, screen="1920x1080x24"):
        self.shell_exe = Path(shell_exe).resolve() if shell_exe else None
        self.port = port
        self.origin = f"https://localhost:{port}"
        self.post_origin = self.origin  # where the harness queues jobs: the site itself
        self.other_origin = f"https://127.0.0.1:{port}"
        self.cert = cert
        self.keep = keep
        self.dir = Path(tempfile.mkdtemp(prefix="zorvan-e2e-"))
        self._procs = []  # (name, Popen), stopped in reverse order
        self.shells = []
        self._crashes_told = set()
        self._job = 0
        self._closed = False
        atexit.register(self.close)
        for sig in (signal.SIGINT, signal.SIGTERM):
            signal.signal(sig, self._on_signal)

        home = self.dir / "home"
        runtime = self.dir / "runtime"
        for d in (home, runtime, home / ".local/share", home / ".config", home / ".cache"):
            d.mkdir(parents=True, exist_ok=True)
        runtime.chmod(0o700)
        self.data_home = home / ".local/share"
        self.config_home = home / ".config"
        self.data_dir = self.data_home / APP_IDENTIFIER
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
        }
        self._start_x(screen)
        self._start("openbox", ["openbox", "--sm-disable"])
        wait_until("the window manager", self._wm_running, 10)
        self._start_bus()
        self.log = SiteLog(self.dir / "site.jsonl")
        self._start_site(site_exe, site_root, key)

    # ---- infrastructure -------------------------------------------------

    def _on_signal(self, signum, frame):
        self.close()
        raise SystemExit(128 + signum)

    def _start(self, name, args, **kw):
        proc = subprocess.Popen(
            args,
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=kw.pop("stdout", subprocess.DEVNULL),
            stderr=kw.pop("stderr", subprocess.DEVNULL),
            start_new_session=True,
            **kw,
        )
        self._procs.append((name, proc))
        return proc

    def _start_x(self, screen):
        read_fd, write_fd = os.pipe()
        self._start(
            "Xvfb",
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,),
        )
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display

    def _wm_running(self):
        out = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], self.env).stdout
        return "window id" in out

    def _start_bus(self):
        # At a fixed address, so that a test can stop it and start it again
        # where the shell looks for it.
        self.bus_address = f"unix:path={self.dir / 'bus'}"
        self._start_bus_at(self.bus_address)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address

    def _start_bus_at(self, address):
        Path(address.partition("=")[2]).unlink(missing_ok=True)
        proc = self._start(
            "dbus-daemon",
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={address}", "--print-address=1"],
            stdout=subprocess.PIPE,
            text=True,
        )
        if not proc.stdout.readline().strip():
            raise RuntimeError("the session bus did not start")

    def stop_bus(self):
        """Ends the session bus; the address stays set, pointing nowhere."""
        for name, proc in self._procs:
            if name == "dbus-daemon":
                self._stop(proc)
        self._procs = [(n, p) for n, p in self._procs if n != "dbus-daemon"]

    def start_bus(self):
        """Starts the session bus again at the same address."""
        self._start_bus_at(self.bus_address)

    def bus_name_has_owner(self, name):
        out = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name], self.env).stdout
        return out.strip() == "(true,)"

    def _start_site(self, site_exe, site_root, key, port=None):
        self._site_args = (site_exe, site_root, key)
        proc = self._start(
            "site",
            [str(site_exe), "--root", str(site_root), "--cert", str(self.cert), "--key", str(key),
             "--port", str(port or self.port), "--log", str(self.log.path)],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        line = proc.stdout.readline().strip()
        if not line.startswith("https://"):
            raise RuntimeError(f"the test site did not start: {proc.stderr.read().strip()}")
        self._ssl = ssl.create_default_context(cafile=str(self.cert))

    def stop_site(self):
        """Ends the test site: its address then refuses connections."""
        for name, proc in self._procs:
            if name == "site":
                self._stop(proc)
        self._procs = [(n, p) for n, p in self._procs if n != "site"]

    def start_site(self, port=None):
        """Starts the test site again on the same port (or on port, behind a
        stand-in on its own), with the same log."""
        self._start_site(*self._site_args, port=port)

    def close(self):
        if self._closed:
            return
        self._closed = True
        for proc in self.shells:
            self._stop(proc)
        for name, proc in reversed(self._procs):
            self._stop(proc)
        if not self.keep:
            shutil.rmtree(self.dir, ignore_errors=True)

    @staticmethod
    def _stop(proc, sig=signal.SIGTERM):
        if proc.poll() is not None:
            return
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait(5)

    # ---- the shell --------------------------------------------------------

    def launch(self, *args):
        """Starts the shell executable with args; answers the process."""
        log = open(self.dir / f"shell-{len(self.shells)}.log", "wb")
        proc = subprocess.Popen(
            [str(self.shell_exe), *args],
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
            start_new_session=True,
            cwd=self.dir,
        )
        log.close()
        self.shells.append(proc)
        return proc

    def stop_shell(self, proc, sig=signal.SIGTERM):
        """Ends a running shell and its engine processes."""
        self._stop(proc, sig)
        if sig == signal.SIGKILL:
            # The engine's helper processes end when their parent's sockets close.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def web_processes(self, proc):
        """The engine's web processes that the shell started."""
        return [pid for pid, name in descendants(proc.pid).items() if name.startswith("WebKitWebProces")]

    def shell_output(self, proc):
        index = self.shells.index(proc)
        try:
            return (self.dir / f"shell-{index}.log").read_text(errors="replace")
        except FileNotFoundError:
            return ""  # the scenario's files were already removed

    # ---- pages ------------------------------------------------------------

    def _post(self, path, body):
        req = urllib.request.Request(self.post_origin + path, data=body.encode(), method="POST")
        with urllib.request.urlopen(req, context=self._ssl, timeout=5) as r:
            r.read()

    def push(self, who, code):
        """Queues a JavaScript body for the page named who; answers the job id."""
        self._job += 1
        self._post("/push?who=" + urllib.request.quote(who), json.dumps({"id": self._job, "code": code}))
        return self._job

    def check_no_crash(self):
        """Raises ShellCrashed, once for each, for a shell that died of a fault."""
        for proc in self.shells:
            code = proc.poll()
            if code is not None and code < 0 and -code in CRASH_SIGNALS and proc.pid not in self._crashes_told:
                self._crashes_told.add(proc.pid)
                raise ShellCrashed(f"shell {self.shells.index(proc)} (pid {proc.pid}) died of "
                                   f"{signal.Signals(-code).name}")

    def call(self, who, code, timeout=20.0):
        """Runs code in the page named who; answers its report (ok, value, text | error)."""
        since = self.log.mark()
        job = self.push(who, code)

        def report():
            self.check_no_crash()
            return (self.log.reports(since, who=who, id=job) or [None])[0]

        return wait_until(f"job {job} in {who}", report, timeout)

    def invoke(self, who, command, args=None, timeout=20.0):
        args = json.dumps(args if args is not None else {})
        code = f"return await window.zorvan.invoke({json.dumps(command)}, {args});"
        return self.call(who, code, timeout)

    def hello(self, who, since=0, timeout=30.0, **fields):
        return self.log.wait_report(f"page {who} to load", since, timeout, who=who, event="hello", **fields)

    # ---- files --------------------------------------------------------------

    def read_data(self, name):
        path = self.data_dir / name
        return path.read_text() if path.exists() else None

    def write_data(self, name, text):
        self.data_dir.mkdir(parents=True, exist_ok=True)
        (self.data_dir / name).write_text(text)

    def popouts(self):
        text = self.read_data("popouts.json")
        try:
            return json.loads(text) if text else {}
        except ValueError:
            return None

    # ---- X windows -------------------------------------------------------------

    def windows_named(self, title):
        out = run(["xdotool", "search", "--onlyvisible", "--name", f"^{_regex(title)}$"], self.env).stdout
        return [int(w) for w in out.split()]

    def window(self, title, timeout=20.0):
        return wait_until(f'a window titled "{title}"', lambda: (self.windows_named(title) or [None])[0], timeout)

    def geometry(self, wid):
        """(frame x, frame y, content width, content height) of a client window."""
        info = run(["xwininfo", "-id", str(wid)], self.env).stdout
        fields = {}
        for line in info.splitlines():
            if ":" in line:
                k, _, v = line.strip().partition(":")
                fields[k.strip()] = v.strip()
        ax, ay = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
        left, right, top, bottom = self.frame_extents(wid)
        return ax - left, ay - top, int(fields["Width"]), int(fields["Height"])

    def frame_extents(self, wid):
        out = run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], self.env).stdout
        if "=" not in out:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in out.split("=", 1)[1].split(","))

    def wm_state(self, wid):
        return run(["xprop", "-id", str(wid), "_NET_WM_STATE"], self.env).stdout

    def icons(self, wid):
        """The window's _NET_WM_ICON images: a list of (width, height, ARGB values)."""
        out = run(["xprop", "-id", str(wid), "-len", "100000000", "-f", "_NET_WM_ICON", "32c", " $0+",
                   "_NET_WM_ICON"], self.env, 30).stdout
        values = [int(v) for v in out.partition(" ")[2].replace(",", " ").split() if v.isdigit()]
        images = []
        while len(values) >= 2:
            w, h = values[0], values[1]
            images.append((w, h, values[2:2 + w * h]))
            values = values[2 + w * h:]
        return images


    def click_uncovered(self, wid):
        """Activates the window and clicks a point of its content that no
        window stacked above it covers (a pinned pop-out, say); answers the
        point, relative to the content, or None when every point is covered."""
        run(["xdotool", "windowactivate", "--sync", str(wid)], self.env)
        order = self.stacking()
        above = order[order.index(wid) + 1:] if wid in order else order
        fx, fy, w, h = self.geometry(wid)
        left, _, top, _ = self.frame_extents(wid)
        rects = []
        for other in above:
            ox, oy, ow, oh = self.geometry(other)
            ol, orr, ot, ob = self.frame_extents(other)
            rects.append((ox, oy, ox + ow + ol + orr, oy + oh + ot + ob))
        margin = 20
        for y in range(40, h - 20, 60):
            for x in range(40, w - 20, 60):
                sx, sy = fx + left + x, fy + top + y
                if not any(x0 - margin <= sx <= x1 + margin and y0 - margin <= sy <= y1 + margin
                           for x0, y0, x1, y1 in rects):
                    run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"], self.env)
                    return x, y
        return None

    def stacking(self):
        """The client windows from bottom to top, as the window manager stacks them."""
        out = run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], self.env).stdout
        return [int(w, 16) for w in out.partition("#")[2].replace(",", " ").split()]

    def transient_for(self, wid):
        """The window wid is transient for, or None."""
        out = run(["xprop", "-id", str(wid), "WM_TRANSIENT_FOR"], self.env).stdout
        return int(out.split("#")[1].strip(), 16) if "window id #" in out else None

    def _gtk(self, code):
        """Runs Python with GTK on the test desktop; answers what it printed."""
        prelude = ("import sys, gi; gi.require_version('Gtk', '3.0'); gi.require_version('GdkX11', '3.0');"
                   " from gi.repository import Gtk, Gdk, GdkX11\n")
        result = run(["/usr/bin/python3", "-c", prelude + code], self.env, 30)
        if result.returncode != 0:
            raise RuntimeError(result.stderr.strip())
        return result.stdout

    def clipboard(self):
        """The text on the desktop's clipboard ("" when there is none)."""
        return self._gtk("t = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text(); print(t or '', end='')")

    def colour(self, wid):
        """The mean (red, green, blue) of what a window shows, each 0 to 255."""
        out = self._gtk(
            "d = GdkX11.X11Display.get_default(); w = GdkX11.X11Window.foreign_new_for_display(d, %d)\n"
            "p = Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height())\n"
            "n, rs, px = p.get_n_channels(), p.get_rowstride(), p.get_pixels()\n"
            "rows = [px[y * rs:y * rs + p.get_width() * n] for y in range(p.get_height())]\n"
            "data = b''.join(rows); count = len(data) // n\n"
            "print(*(round(sum(data[c::n]) / count) for c in range(3)))" % wid)
        return tuple(int(v) for v in out.split())

    def colour_rows(self, wid, rgb, tolerance=16):
        """(pixels within tolerance of rgb, first row, last row, window height)
        of what a window shows; rows are None when no pixel matches."""
        out = self._gtk(
            "d = GdkX11.X11Display.get_default(); w = GdkX11.X11Window.foreign_new_for_display(d, %d)\n"
            "p = Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height())\n"
            "n, rs, px, want, tol = p.get_n_channels(), p.get_rowstride(), p.get_pixels(), %r, %d\n"
            "count, rows = 0, []\n"
            "for y in range(p.get_height()):\n"
            "    row = px[y * rs:y * rs + p.get_width() * n]\n"
            "    k = sum(1 for x in range(0, len(row), n) if all(abs(row[x + c] - want[c]) <= tol for c in range(3)))\n"
            "    count += k\n"
            "    rows += [y] if k else []\n"
            "print(count, rows[0] if rows else -1, rows[-1] if rows else -1, p.get_height())" % (wid, tuple(rgb),
                                                                                              tolerance))
        count, first, last, height = (int(v) for v in out.split())
        return count, (first if first >= 0 else None), (last if last >= 0 else None), height


def _regex(text):
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in text)


def icon_look(desk, wid):
    """The window's largest icon as (width, height, brightness of its opaque part), or None
    without an icon or with a wholly transparent one."""
    images = desk.icons(wid)
    if not images:
        return None
    w, h, pixels = max(images, key=lambda i: i[0] * i[1])
    lit = weight = 0
    for v in pixels:
        alpha = (v >> 24) & 255
        lit += alpha * (((v >> 16) & 255) + ((v >> 8) & 255) + (v & 255))
        weight += alpha
    return (w, h, round(lit / (weight * 765), 2)) if weight else None
