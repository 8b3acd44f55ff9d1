"""End-to-end checks of what a trader meets on a bad day: an exchange that
cannot be reached, find in the page, asking for notifications, dialogs over a
pinned pop-out, pop-outs restored in front of the main window, and a page
whose process dies.

What a page of the shell's own shows is read the way a trader would take it:
selected and copied (Ctrl+A, Ctrl+C) and read from the clipboard, and by its
colours on screen.
"""

import json
import ssl
import subprocess
import time
from pathlib import Path

from browser_checks import MAIN_TITLE, TlsServer
from harness import Timeout, icon_look, run, wait_until


def is_dark(rgb):
    """The shell's own pages are #0B1220; the engine's own error page and plain text answers are white."""
    return max(rgb) < 60


def above(desk, wid):
    return "_NET_WM_STATE_ABOVE" in desk.wm_state(wid)


# The Motif hints' bits a window asks the window manager for.
MWM_HINTS_FUNCTIONS, MWM_HINTS_DECORATIONS = 1, 2
MWM_FUNC_ALL, MWM_FUNC_RESIZE, MWM_FUNC_MOVE, MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 1, 2, 4, 8, 16, 32
MWM_DECOR_ALL, MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 1, 32, 64


def motif_hints(desk, wid):
    """The window's Motif hints (flags, functions, decorations); None without them."""
    out = run(["xprop", "-id", str(wid), "_MOTIF_WM_HINTS"], desk.env).stdout
    if "=" not in out:
        return None
    values = [int(v.strip(), 0) for v in out.partition("=")[2].split(",")]
    return tuple(values[:3]) if len(values) >= 3 else None


def dialog_hints_ok(flags, functions, decorations):
    """A dialog's hints: it moves, resizes and closes, and neither minimizes nor maximizes
    (window managers that honour the hints, GNOME's and KDE's among them, leave out those buttons;
    Openbox keeps them whatever a dialog asks)."""
    wanted = MWM_FUNC_MOVE | MWM_FUNC_CLOSE
    return bool(flags & MWM_HINTS_FUNCTIONS and flags & MWM_HINTS_DECORATIONS
            and functions & wanted == wanted and not functions & (MWM_FUNC_ALL | MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE)
            and not decorations & (MWM_DECOR_ALL | MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE))


# The application's window icon, the light design, as the shell carries it.
APP_WINDOW_ICON = Path(__file__).resolve().parents[2] / "icons" / "32x32.png"


def png_argb(path):
    """The PNG's pixels as a window's _NET_WM_ICON carries them: (width, height, ARGB values)."""
    code = ("import sys, gi; gi.require_version('GdkPixbuf', '2.0'); from gi.repository import GdkPixbuf;"
            " p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1]).add_alpha(False, 0, 0, 0);"
            " d, s, w, h = p.get_pixels(), p.get_rowstride(), p.get_width(), p.get_height();"
            " print(w, h, *[d[y * s + x * 4 + 3] << 24 | d[y * s + x * 4] << 16 | d[y * s + x * 4 + 1] << 8"
            " | d[y * s + x * 4 + 2] for y in range(h) for x in range(w)])")
    values = [int(v) for v in subprocess.run(["/usr/bin/python3", "-c", code, str(path)], capture_output=True,
                                             text=True, check=True).stdout.split()]
    return values[0], values[1], values[2:]


def same_image(a, b):
    """Two (width, height, ARGB values) images alike to within rounding in every channel."""
    if a[:2] != b[:2] or len(a[2]) != len(b[2]):
        return False
    return all(abs(((u >> k) & 255) - ((v >> k) & 255)) <= 2 for u, v in zip(a[2], b[2]) for k in (0, 8, 16, 24))


class UntrustedServer(TlsServer):
    """HTTPS on 127.0.0.1 with a certificate of its own, which the shell does not trust."""

    def __init__(self, folder):
        cert, key = folder / "untrusted-cert.pem", folder / "untrusted-key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key),
                        "-out", str(cert)], check=True, capture_output=True)
        super().__init__(cert, key)

    def _answer(self, conn):
        try:
            tls = self.ctx.wrap_socket(conn, server_side=True)
            tls.recv(65536)
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi")
            tls.close()
        except (OSError, ssl.SSLError):
            conn.close()


class TraderChecks:
    """Runs beside BrowserChecks on its desktop, with its stand-ins and helpers."""

    def __init__(self, browser):
        self.b = browser
        self.d, self.s = browser.d, browser.s

    @property
    def shell(self):
        return self.b.shell

    @shell.setter
    def shell(self, proc):
        self.b.shell = proc

    def __getattr__(self, name):  # key, click, overlay, frame, kill_web_processes
        return getattr(self.b, name)

    # ---- helpers --------------------------------------------------------------

    def launch_with(self, popouts=None):
        """A fresh shell with these remembered pop-outs (none: no file)."""
        d = self.d
        if self.shell is not None:
            d.stop_shell(self.shell)
        (d.data_dir / "popouts.json").unlink(missing_ok=True)
        if popouts is not None:
            d.write_data("popouts.json", json.dumps(popouts, separators=(",", ":")))
        since = d.log.mark()
        self.shell = d.launch()
        d.hello("main", since, href=d.origin + "/terminal")
        self.main = d.window(MAIN_TITLE)
        return since

    def page_text(self, wid):
        """What the window's page shows, as the user would copy it."""
        run(["xdotool", "windowactivate", "--sync", str(wid)], self.d.env)
        run(["xdotool", "mousemove", "--window", str(wid), "5", "5", "click", "1"], self.d.env)
        run(["xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"], self.d.env)
        time.sleep(0.3)
        return self.d.clipboard()

    def copied_from(self, wid, want, timeout=10):
        """The page text of wid once it holds want (or what it held last)."""
        last = [""]

        def probe():
            last[0] = self.page_text(wid)
            return want in last[0]

        try:
            wait_until(f"{want!r} in the page", probe, timeout, 0.5)
        except Timeout:
            pass
        return last[0]

    def critical_lines(self):
        return [line for line in self.d.shell_output(self.shell).splitlines() if "CRITICAL" in line]

    # ---- scenarios ------------------------------------------------------------

    def unreachable(self):
        """The exchange's own error answer stays; an exchange that does not answer
        at all gets the shell's page, which tries again by itself; a certificate
        error is shown and waits."""
        d, s = self.d, self.s
        self.launch_with()
        host = f"localhost:{d.port}"

        # An HTTP error is the exchange's page.
        d.push("main", f"location.href = {json.dumps(d.origin + '/terminal/no-such-page')};")
        text = self.copied_from(self.main, "not found")
        s.eq("HTTP error from the exchange: its own answer is shown", text.strip(), "not found")
        s.check("HTTP error from the exchange: not the shell's page", not is_dark(d.colour(self.main)),
                d.colour(self.main))
        since = d.log.mark()
        self.key(self.main, "alt+Left")
        d.hello("main", since, href=d.origin + "/terminal")

        # The exchange goes away; the page is reloaded.
        d.call("main", "setTimeout(() => location.reload(), 1000); return true;")
        d.stop_site()
        text = self.copied_from(self.main, "Try again", 20)
        s.check("exchange down: not the engine's white page", is_dark(d.colour(self.main)), d.colour(self.main))
        for part in ("Zorvan Exchange", f"Cannot reach {host}.", "did not accept the connection", "Try again",
                     "Trying again by itself"):
            s.check(f"exchange down: the page says {part!r}", part in text, text)

        # Back again: the window comes back by itself, with one load.
        d.start_site()
        since = d.log.mark()
        try:
            d.hello("main", since, timeout=40)
            back = True
        except Timeout:
            back = False
        s.check("exchange back: the terminal comes back by itself", back)
        time.sleep(2)
        loads = [e for e in d.log.hits("/terminal", since) if e["path"] == "/terminal"]
        s.eq("exchange back: one load of the terminal, none piled up", len(loads), 1)

        # A certificate that does not check out (here another site's, with
        # the plain page of an address outside the exchange): shown, and
        # nothing is tried again.
        server = UntrustedServer(d.dir)
        d.push("main", f"location.href = 'https://127.0.0.1:{server.port}/terminal';")
        text = self.copied_from(self.main, "certificate", 20)
        s.check("certificate error: the page names the host and the certificate",
                f"Cannot reach 127.0.0.1:{server.port}" in text and "certificate could not be verified" in text,
                text)
        s.check("certificate error: no automatic retry is promised", "Trying again" not in text, text)
        time.sleep(7)  # longer than the first automatic retry of a network failure
        s.check("certificate error: the page waits for the user", "certificate could not be verified"
                in self.page_text(self.main))
        d.stop_shell(self.shell)
        self.shell = None

    def find_in_page(self):
        """Ctrl+F shows the find bar, which takes the typing; Enter and Shift+Enter
        go to the next and previous match; Escape closes it."""
        d, s = self.d, self.s
        self.launch_with()
        d.call("main", "document.body.innerHTML = '<p id=\"t\" style=\"font-size:40px\">alpha one alpha two alpha"
                       " three</p>'; getSelection().removeAllRanges(); window.keys = '';"
                       " addEventListener('keydown', (e) => { if (e.key.length === 1) window.keys += e.key; });"
                       " return true;")
        where = "const s = getSelection(); return [s.toString(), s.rangeCount ? s.getRangeAt(0).startOffset : -1];"
        self.key(self.main, "ctrl+f")
        time.sleep(0.5)
        run(["xdotool", "type", "--delay", "50", "alpha"], d.env)
        time.sleep(1.0)
        first = d.call("main", where).get("value")
        s.eq("Ctrl+F, typing: the first match is found", first, ["alpha", 0])
        s.eq("Ctrl+F, typing: the keys went to the find bar, not the page", d.call("main", "return keys;")["value"],
             "")
        moves = [("Return", ["alpha", 10]), ("Return", ["alpha", 20]), ("shift+Return", ["alpha", 10])]
        for key, want in moves:
            run(["xdotool", "key", key], d.env)
            time.sleep(0.5)
            s.eq(f"find bar: {key} goes to the match at {want[1]}", d.call("main", where).get("value"), want)
        run(["xdotool", "key", "Escape"], d.env)
        # The page takes the keyboard back a moment after the bar goes.

        def typed_into_page():
            run(["xdotool", "type", "z"], d.env)
            time.sleep(0.3)
            return "z" in d.call("main", "return keys;")["value"]

        try:
            wait_until("typing to reach the page", typed_into_page, 10, 0.2)
        except Timeout:
            pass
        s.check("Escape closes the find bar: typing reaches the page again",
                set(d.call("main", "return keys;")["value"]) == {"z"}, d.call("main", "return keys;")["value"])
        s.eq("find in the page: no GTK warnings on standard error", self.critical_lines(), [])

    def notification_question(self):
        """Asking for notifications: granted on the exchange's pages, denied in a frame of another origin."""
        d, s = self.d, self.s
        ask = "return [Notification.permission, await Notification.requestPermission()];"
        s.eq("exchange page: requestPermission() answers granted", d.call("main", ask).get("value"),
             ["granted", "granted"])
        called = d.call("main", "return await new Promise((r) => Notification.requestPermission(r));")
        s.eq("exchange page: the callback form hears granted too", called.get("value"), "granted")
        self.frame("asker")
        r = d.call("asker", ask)
        s.check("foreign frame: requestPermission() answers denied",
                r.get("value") in (["default", "denied"], ["denied", "denied"]), r)

    def dialogs_in_front(self):
        """A pinned pop-out never covers a dialog: the exchange's confirm, the save
        dialog and the print dialog are transient for the main window and above
        the pop-out; the script dialog names the exchange in its text."""
        d, s = self.d, self.s
        self.launch_with()
        since = d.log.mark()
        d.invoke("main", "open_popout", {"key": "pin", "path": "/terminal/popout?who=pin", "title": "Pinned",
                                         "w": 600, "h": 400, "onTop": True})
        d.hello("pin", since)
        pin = d.window("Pinned")
        wait_until("the pop-out above", lambda: above(d, pin), 5)

        def check_dialog(name, title):
            dialog = wait_until(f"the {name}", lambda: d.windows_named(title), 15)[0]
            s.eq(f"{name}: transient for the main window", d.transient_for(dialog), self.main)
            time.sleep(0.5)
            order = d.stacking()
            s.check(f"{name}: above the pinned pop-out",
                    dialog in order and pin in order and order.index(dialog) > order.index(pin),
                    f"stacking {order}, dialog {dialog}, pop-out {pin}")
            hints = motif_hints(d, dialog)
            s.check(f"{name}: asks for no minimize or maximize, only moving, resizing and closing",
                    hints is not None and dialog_hints_ok(*hints), hints)
            # The trader turns to another program: it covers the dialog.
            run(["xdotool", "windowactivate", "--sync", str(other), "windowraise", str(other)], d.env)
            time.sleep(0.5)
            order = d.stacking()
            s.check(f"{name}: another program in front covers it",
                    dialog in order and other in order and order.index(other) > order.index(dialog)
                    and not above(d, dialog), f"stacking {order}, dialog {dialog}, other {other}, {d.wm_state(dialog)}")
            # Back in the shell: the dialog is over the pinned pop-out again. A
            # modal dialog takes the focus its window is given, so the main
            # window itself need not become the active one.
            run(["xdotool", "windowactivate", str(self.main)], d.env)
            wait_until(f"{name}: over the pinned pop-out again",
                       lambda: above(d, dialog) and d.stacking().index(dialog) > d.stacking().index(pin), 10)
            return dialog

        other_program = subprocess.Popen(
            ["/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk;"
             " w = Gtk.Window(title='Another program'); w.set_default_size(1900, 1000); w.show_all(); Gtk.main()"],
            env=d.env)
        try:
            other = d.window("Another program")
            self._dialogs(d, s, check_dialog)
        finally:
            other_program.kill()
            other_program.wait()

    def _dialogs(self, d, s, check_dialog):
        host = f"localhost:{d.port}"
        run(["xdotool", "windowactivate", "--sync", str(self.main)], d.env)
        job = d.push("main", "return confirm('Cancel all orders?');")
        dialog = check_dialog("exchange's confirm", f"{host} says")
        # The text is selectable: the keyboard reaches it, and it is copied as the user would.
        run(["xdotool", "windowactivate", "--sync", str(dialog)], d.env)
        text = ""
        for _ in range(4):
            run(["xdotool", "key", "--clearmodifiers", "Tab", "ctrl+a", "ctrl+c"], d.env)
            time.sleep(0.3)
            text = d.clipboard()
            if "Cancel all orders?" in text:
                break
        s.check("exchange's confirm: its text names the exchange",
                f"{host} says" in text and "Cancel all orders?" in text, text)
        run(["xdotool", "windowactivate", "--sync", str(dialog), "key", "Escape"], d.env)
        d.log.wait_report("the confirm's answer", 0, 10, who="main", id=job)

        self.overlay("main", "a", "el.href = URL.createObjectURL(new Blob(['x'])); el.download = 'fills.csv';")
        self.click(self.main)
        dialog = check_dialog("save dialog", "Save File")
        run(["xdotool", "windowactivate", "--sync", str(dialog), "key", "Escape"], d.env)
        wait_until("the save dialog to close", lambda: not d.windows_named("Save File"), 10)

        self.overlay("main", "button", "el.onclick = () => print();")
        self.click(self.main)
        dialog = check_dialog("print dialog", "Print")
        run(["xdotool", "windowactivate", "--sync", str(dialog), "key", "Escape"], d.env)
        wait_until("the print dialog to close", lambda: not d.windows_named("Print"), 10)
        d.call("main", "document.getElementById('ov')?.remove(); return true;")

    def window_icons(self):
        """Pop-outs and plain page windows wear the application's light icon, the
        main window the variant the terminal chose."""
        d, s = self.d, self.s
        self.launch_with()
        s.eq("icons: the terminal chooses the dark variant", d.invoke("main", "set_app_icon", {"variant": "dark"})
             .get("value"), "dark")
        since = d.log.mark()
        d.invoke("main", "open_popout", {"key": "book", "path": "/terminal/popout?who=book", "title": "Book"})
        d.hello("book", since)
        self.overlay("main", "a", "el.href = %s; el.target = '_blank';" % json.dumps(d.origin + "/terminal?who=plain"))
        self.click(self.main)
        d.hello("plain", since)
        look = icon_look(d, self.main)
        s.check("icons: the main window wears the dark application icon", look is not None and look[2] <= 0.5, look)
        app_icon = png_argb(APP_WINDOW_ICON)
        for name, wid in (("pop-out", d.window("Book")), ("plain page window", d.window("Test terminal"))):
            images = d.icons(wid)
            s.check(f"icons: the {name} wears the application's light icon",
                    any(same_image(image, app_icon) for image in images), [image[:2] for image in images])
        d.invoke("main", "set_app_icon", {"variant": "light"})
        d.call("main", "document.getElementById('ov')?.remove(); return true;")

    def restored_in_front(self):
        """Pop-outs re-opened at launch stand in front of the main window, also
        when the trader pressed a key after clicking the launcher."""
        d, s = self.d, self.s
        # Started from a launcher, as the desktop does it: the launch carries the
        # time of the click that started it, and the trader goes on typing.
        run(["xdotool", "key", "shift"], d.env)
        saved = dict(d.env)
        d.env["DESKTOP_STARTUP_ID"] = "zorvan-test-launch_TIME1000"
        try:
            since = self.launch_with({
                "book": {"h": 300.0, "onTop": False, "path": "/terminal/popout?who=book", "title": "Book",
                         "w": 500.0, "x": 600.0, "y": 400.0}})
        finally:
            d.env.clear()
            d.env.update(saved)
        d.hello("book", since)
        book = d.window("Book")
        time.sleep(1.0)
        order = d.stacking()
        s.check("restored pop-out: in front of the main window",
                book in order and self.main in order and order.index(book) > order.index(self.main),
                f"stacking {order}, main {self.main}, pop-out {book}")

    def crash_page(self):
        """A page that died twice in a row gets a crash page that names the
        product and the page's host and says it is not reloaded by itself; over
        another site it names that site; the crashes and reloads leave no GTK
        warnings behind."""
        d, s = self.d, self.s
        self.launch_with()
        host, other = f"localhost:{d.port}", d.other_origin.partition("://")[2]
        since = d.log.mark()
        s.check("web processes found", bool(self.kill_web_processes()))
        d.hello("main", since, timeout=20)
        self.kill_web_processes()
        text = self.copied_from(self.main, "not reloaded by itself")
        for part in ("Zorvan Exchange", f"The page from {host} stopped working.", "not reloaded by itself"):
            s.check(f"second crash: the crash page says {part!r}", part in text, text)
        since = d.log.mark()
        self.key(self.main, "F5")
        d.hello("main", since, timeout=20)

        since = d.log.mark()
        d.push("main", f"location.href = '{d.other_origin}/terminal';")
        d.hello("main", since, origin=d.other_origin)
        self.kill_web_processes()
        text = self.copied_from(self.main, "stopped working")
        s.check("crash over another site: the page names that site, not the exchange",
                f"The page from {other} stopped working." in text and host not in text, text)
        s.eq("crashes and reloads: no GTK warnings on standard error", self.critical_lines(), [])
        d.stop_shell(self.shell)
        self.shell = None
