"""End-to-end checks of the shell windows' browser behaviour: links that ask
for a new window, reload and close from the page, notifications, a web
process that dies, and downloads.

Stand-ins, all private to the test: a default browser (a desktop entry of
the test's own for https links that writes each address it gets to a file),
a notification service and a file-chooser portal (desktop_services.py on the
test's session bus), and an HTTPS server whose download breaks off midway.
"""

import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import threading
import time
from pathlib import Path

from harness import run, wait_until

MAIN_TITLE = "Zorvan Exchange"
CSV = "date,amount\n2026-12-14,1.5\n"

# A full-window element in a page, so that a click anywhere hits it.
OVERLAY = ("document.getElementById('ov')?.remove(); const el = document.createElement(%s); el.id = 'ov';"
           " el.textContent = 'x'; el.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;"
           "display:block;z-index:2147483647;background:#fff'; %s document.body.appendChild(el); return true;")

BLOB_LINK = ("const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob([%s]));"
             " a.download = %s; document.body.appendChild(a);")


class TlsServer:
    """HTTPS on a free port of 127.0.0.1 with this certificate; each connection
    is answered by _answer on a thread of its own."""

    def __init__(self, cert, key):
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        raise NotImplementedError


class BreakingServer(TlsServer):
    """HTTPS on 127.0.0.1: /big promises 4 MB as an attachment and stops after
    200 kB; /slow sends 2 MB as an attachment over about four seconds;
    /chunked sends a chunked attachment that stops inside a chunk."""

    def _answer(self, conn):
        try:
            tls = self.ctx.wrap_socket(conn, server_side=True)
            request = tls.recv(65536)
            if request.startswith(b"GET /slow"):
                # 2 MB in full, over about four seconds.
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                            b"Content-Disposition: attachment; filename=\"slow.bin\"\r\n"
                            b"Content-Length: 2000000\r\nConnection: close\r\n\r\n")
                for _ in range(40):
                    tls.sendall(b"s" * 50_000)
                    time.sleep(0.1)
                tls.close()
                return
            if request.startswith(b"GET /chunked"):
                # Two chunks of 10 kB, then one that promises 64 kB and brings 100 bytes.
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                            b"Content-Disposition: attachment; filename=\"chunked.bin\"\r\n"
                            b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                            + b"2710\r\n" + b"c" * 10_000 + b"\r\n" + b"2710\r\n" + b"c" * 10_000 + b"\r\n"
                            + b"10000\r\n" + b"c" * 100)
                time.sleep(1.0)
                tls.close()
                return
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                        b"Content-Disposition: attachment; filename=\"big.bin\"\r\n"
                        b"Content-Length: 4000000\r\nConnection: close\r\n\r\n" + b"x" * 200_000)
            time.sleep(1.0)
            tls.close()
        except (OSError, ssl.SSLError):
            conn.close()


class BrowserChecks:
    def __init__(self, desk, suite, key):
        self.d, self.s = desk, suite
        d = desk
        self.browser_log = d.dir / "browser.log"
        self.services_log = d.dir / "services.jsonl"
        self.answer = d.dir / "save-answer"
        self.dl_dir = d.dir / "downloads"
        self.dl_dir.mkdir()
        # The stand-in default browser for http and https.
        script = d.dir / "browser.sh"
        script.write_text('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.browser_log)
        script.chmod(0o755)
        apps = d.data_home / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "zorvan-test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=%s %%u\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n" % script)
        for scheme in ("https", "http", "mailto"):
            run(["gio", "mime", "x-scheme-handler/" + scheme, "zorvan-test-browser.desktop"], d.env, check=True)
        services = Path(__file__).resolve().parent / "desktop_services.py"
        proc = d._start("desktop services", ["/usr/bin/python3", str(services), str(self.services_log),
                                              str(self.answer)], stdout=subprocess.PIPE, text=True)
        if proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in desktop services did not start")
        self.breaking = BreakingServer(d.cert, key)
        self.shell = None

    # ---- helpers --------------------------------------------------------------

    def launch(self, **env):
        d = self.d
        if self.shell is not None:
            d.stop_shell(self.shell)
        (d.data_dir / "popouts.json").unlink(missing_ok=True)
        saved = dict(d.env)
        d.env.update(env)
        try:
            since = d.log.mark()
            self.shell = d.launch()
        finally:
            d.env.clear()
            d.env.update(saved)
        d.hello("main", since, href=d.origin + "/terminal")
        self.main = d.window(MAIN_TITLE)

    def opened_in_browser(self):
        return self.browser_log.read_text().split() if self.browser_log.exists() else []

    def services(self, kind):
        if not self.services_log.exists():
            return []
        entries = [json.loads(line) for line in self.services_log.read_text().splitlines() if line]
        return [e for e in entries if e["kind"] == kind]

    def click(self, wid):
        run(["xdotool", "windowactivate", "--sync", str(wid)], self.d.env)
        run(["xdotool", "mousemove", "--window", str(wid), "300", "200", "click", "1"], self.d.env)

    def key(self, wid, key):
        run(["xdotool", "windowactivate", "--sync", str(wid)], self.d.env)
        run(["xdotool", "key", key], self.d.env)

    def overlay(self, who, tag, extra=""):
        report = self.d.call(who, OVERLAY % (json.dumps(tag), extra))
        if not report.get("ok"):
            raise RuntimeError(f"overlay in {who}: {report}")

    def frame(self, who, style=""):
        """Loads a page of another origin into a frame of the main page; answers its name."""
        d = self.d
        since = d.log.mark()
        d.call("main", "const f = document.createElement('iframe'); f.src = %s; f.style.cssText = %s;"
               " document.body.appendChild(f); return true;"
               % (json.dumps(f"{d.other_origin}/terminal?who={who}"), json.dumps(style)))
        d.hello(who, since)
        return who

    def kill_web_processes(self):
        pids = self.d.web_processes(self.shell)
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        return pids

    # ---- scenarios ------------------------------------------------------------

    def links_out(self):
        """target=_blank and window.open: other sites reach the default browser on
        a click only; pages of the exchange open in a plain window of the shell."""
        d, s = self.d, self.s
        self.launch()
        cases = [
            ("target=_blank link", "a", "el.href = %s; el.target = '_blank';"),
            ("window.open on a click", "button", "el.onclick = () => window.open(%s);"),
        ]
        for i, (name, tag, setup) in enumerate(cases):
            url = f"{d.other_origin}/elsewhere?case={i}"
            self.overlay("main", tag, setup % json.dumps(url))
            self.click(self.main)
            wait_until(f"{name}: the default browser to get {url}", lambda: url in self.opened_in_browser(), 10)
            s.eq(f"{name}: main window stays on the terminal", d.call("main", "return location.href;")["value"],
                 d.origin + "/terminal")
            s.eq(f"{name}: no window of the shell opened", len(d.windows_named(MAIN_TITLE)), 1)

        # The context menu of a link: its first entry opens the link in the browser.
        url = f"{d.origin}/terminal/help?menu=1"
        self.overlay("main", "a", "el.href = %s;" % json.dumps(url))
        run(["xdotool", "windowactivate", "--sync", str(self.main)], d.env)
        run(["xdotool", "mousemove", "--window", str(self.main), "300", "200", "click", "3"], d.env)
        time.sleep(0.5)
        run(["xdotool", "key", "Down", "Return"], d.env)
        wait_until("Open Link in Browser to reach the browser", lambda: url in self.opened_in_browser(), 10)
        s.eq("context menu: Open Link in Browser leaves the main window on the terminal",
             d.call("main", "return location.href;")["value"], d.origin + "/terminal")

        scripted = [("window.open", "window.open(%s);"),
                    ("target=_blank clicked by script",
                     "const a = document.createElement('a'); a.href = %s; a.target = '_blank';"
                     " document.body.appendChild(a); a.click();")]
        for i, (name, code) in enumerate(scripted):
            url = f"{d.other_origin}/elsewhere?scripted={i}"
            d.call("main", code % json.dumps(url) + " return true;")
            time.sleep(1.5)
            s.check(f"without a gesture, {name} opens nothing", url not in self.opened_in_browser(),
                    self.opened_in_browser())

        since = d.log.mark()
        self.overlay("main", "a", "el.href = %s; el.target = '_blank';" % json.dumps(d.origin + "/terminal?who=plain"))
        self.click(self.main)
        d.hello("plain", since)
        s.check("exchange page: opens in a shell window titled by the page", bool(d.window("Test terminal", 10)))
        s.eq("exchange page: the main window is still the only main window", len(d.windows_named(MAIN_TITLE)), 1)
        s.eq("exchange page: not in the default browser", [u for u in self.opened_in_browser() if "plain" in u], [])
        report = d.invoke("plain", "get_app_icon")
        s.eq("exchange page in a plain window: command refused", report.get("error"),
             "Command get_app_icon not allowed by ACL")
        d.push("plain", "window.close();")
        wait_until("the plain window to close", lambda: not d.windows_named("Test terminal"), 10)

        # One click routes at most one window or launch, whatever its handler asks.
        for name, target in (("other site", d.other_origin + "/elsewhere?flood="), ("exchange page",
                                                                                     d.origin + "/terminal?who=flood")):
            before = len(self.opened_in_browser())
            since = d.log.mark()
            self.overlay("main", "button", "el.onclick = () => { for (let i = 0; i < 12; i++) window.open(%s + i); };"
                         % json.dumps(target))
            self.click(self.main)
            time.sleep(2.0)  # room for more windows or launches to show up
            opened = self.opened_in_browser()[before:] + [h["href"] for h in d.log.reports(since, event="hello")]
            s.eq(f"one click, twelve window.open to an {name}: one window or launch", len(opened), 1)
            for w in d.windows_named("Test terminal"):
                run(["wmctrl", "-i", "-c", hex(w)], d.env)
            wait_until("the flood's window to close", lambda: not d.windows_named("Test terminal"), 10)

        # A frame of another origin asking for a page of the exchange: the default browser.
        self.frame("xopen", "position:fixed;left:0;top:0;width:700px;height:500px;border:0;z-index:2147483647")
        url = d.origin + "/terminal?who=fromframe"
        self.overlay("xopen", "a", "el.href = %s; el.target = '_blank';" % json.dumps(url))
        self.click(self.main)
        wait_until("the frame's exchange link to reach the browser", lambda: url in self.opened_in_browser(), 10)
        s.eq("other origin's frame, link to the exchange: no shell window", d.windows_named("Test terminal"), [])
        self.overlay("xopen", "a", "el.href = %s; el.target = '_blank';"
                     % json.dumps("mailto:desk@zorvan.example?subject=Hi&attach=%2Fetc%2Fpasswd&ATTACHMENT=x"))
        self.click(self.main)
        mail = wait_until("the mail link to reach its handler",
                          lambda: [u for u in self.opened_in_browser() if u.startswith("mailto:")], 10)
        s.eq("mailto: link handed out without its attachments", mail, ["mailto:desk@zorvan.example?subject=Hi"])
        d.call("main", "document.querySelectorAll('iframe').forEach((f) => f.remove()); return true;")
        self.overlay("main", "a", "el.href = %s; el.target = '_blank';" % json.dumps(d.origin + "/terminal?who=p2"))
        since = d.log.mark()
        self.click(self.main)
        d.hello("p2", since)
        d.push("p2", "window.close();")
        wait_until("the plain window to close", lambda: not d.windows_named("Test terminal"), 10)
        s.check("plain window closed by its page; the shell runs on", self.shell.poll() is None)
        self.d.call("main", "document.getElementById('ov')?.remove(); return true;")

    def keys_and_close(self):
        """F5 reloads; window.close() in a pop-out's page removes its record."""
        d, s = self.d, self.s
        since = d.log.mark()
        self.key(self.main, "F5")
        d.hello("main", since, timeout=15)
        s.check("F5 reloaded the main window", True)

        d.invoke("main", "open_popout", {"key": "closer", "path": "/terminal/popout?who=closer", "title": "Closer"})
        d.hello("closer", since)
        d.window("Closer")
        s.check("pop-out recorded", "closer" in (d.popouts() or {}))
        # A page with history of its own, which the engine alone would not let close its window.
        d.call("closer", "history.pushState({}, '', location.href + '&view=2'); return history.length;")
        d.push("closer", "window.close();")
        wait_until("the pop-out to close", lambda: not d.windows_named("Closer"), 10)
        wait_until("its record to go", lambda: "closer" not in (d.popouts() or {}), 5)
        s.check("window.close() in a pop-out: window and record gone", True)

    def notifications(self):
        """The exchange's notifications reach the desktop's service, a click on one
        brings its window forward; a frame of another origin gets none."""
        d, s = self.d, self.s
        report = d.call("main", "const n = new Notification('Price alert', {body: 'BTC above 100k'});"
                                " n.onclick = () => { window.clicked = (window.clicked || 0) + 1; };"
                                " return Notification.permission;")
        s.eq("exchange page: notification permission", report.get("value"), "granted")
        shown = wait_until("the price alert at the notification service",
                           lambda: [n for n in self.services("notify") if n["summary"] == "Price alert"], 10)[0]
        s.eq("notification: body", shown["body"], "BTC above 100k")

        self.frame("ad")
        report = d.call("ad", "return [Notification.permission, await Notification.requestPermission()];")
        s.check("foreign frame: permission not granted, asking is denied",
                report.get("value") in (["default", "denied"], ["denied", "denied"]), report)
        d.call("ad", "new Notification('From the ad'); return true;")
        time.sleep(1.5)
        s.eq("foreign frame: nothing reached the notification service",
             [n for n in self.services("notify") if n["summary"] == "From the ad"], [])
        report = d.call("main", "return (await navigator.permissions.query({name: 'geolocation'})).state;")
        s.check("other permissions: denied", report.get("value") in ("denied", "prompt") or not report.get("ok"),
                report)

        # Another window in front, then the click on the alert.
        d.invoke("main", "open_popout", {"key": "front", "path": "/terminal/popout?who=front", "title": "Front"})
        front = d.window("Front")
        run(["xdotool", "windowactivate", "--sync", str(front)], d.env)
        run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
             "/org/freedesktop/Notifications", "--method", "org.zorvan.Test.Click", str(shown["id"])], d.env)
        active = lambda: run(["xdotool", "getactivewindow"], d.env).stdout.strip() == str(self.main)
        s.check("click on the notification: main window in front", bool(wait_until("main in front", active, 10)))
        s.eq("click on the notification: the page heard it", d.call("main", "return window.clicked;")["value"], 1)

    def crash(self):
        """A killed web process: every view comes back by itself once; a second
        death right after stays on the crash page until the user reloads."""
        d, s = self.d, self.s
        icon = d.invoke("main", "get_app_icon").get("value")
        since = d.log.mark()
        s.check("web processes found", bool(self.kill_web_processes()))
        d.hello("main", since, timeout=20)
        d.hello("front", since, timeout=20)
        s.check("after a crash: main window and pop-out reloaded by themselves", True)
        s.eq("after a crash: the bridge answers", d.invoke("main", "get_app_icon").get("value"), icon)
        s.check("after a crash: the pop-out's record is untouched", "front" in (d.popouts() or {}))

        since = d.log.mark()
        self.kill_web_processes()
        time.sleep(8)
        s.eq("a second crash right after: no reload loop", d.log.reports(since, who="main", event="hello"), [])
        since = d.log.mark()
        self.key(self.main, "F5")
        d.hello("main", since, timeout=20)
        s.check("crash page: F5 brings the page back", True)
        s.eq("the shell kept running", self.shell.poll(), None)

    def downloads(self):
        """Through the save dialog (the portal's stand-in here): the file lands
        where the dialog said, never over a folder, nothing partial is left on
        failure, and a frame of another origin cannot start one on its own."""
        d, s = self.d, self.s
        self.launch(GTK_USE_PORTAL="1")
        dl = self.dl_dir

        def done(summary, count):
            return wait_until(f"notification {summary!r}",
                              lambda: (lambda n: n if len(n) >= count else None)(
                                  [x for x in self.services("notify") if x["summary"] == summary]), 20)

        # A click in the exchange's page.
        self.answer.write_text(str(dl / "statement.csv"))
        self.overlay("main", "a", "el.href = URL.createObjectURL(new Blob([%s])); el.download = 'statement.csv';"
                     % json.dumps(CSV))
        self.click(self.main)
        done("Download complete", 1)
        s.eq("download: the dialog offered the page's name", self.services("save")[-1]["current_name"],
             "statement.csv")
        s.eq("download: the file where the dialog said", (dl / "statement.csv").read_text(), CSV)
        s.eq("download: nothing else in the folder", sorted(os.listdir(dl)), ["statement.csv"])
        d.call("main", "document.getElementById('ov')?.remove(); return true;")

        # The exchange's own script, no gesture, onto a folder: the folder stays.
        (dl / "folder").mkdir()
        (dl / "folder" / "kept.txt").write_text("mine")
        self.answer.write_text(str(dl / "folder"))
        d.call("main", BLOB_LINK % (json.dumps("data"), json.dumps("folder")) + " a.click(); return true;")
        done("Download failed", 1)
        s.eq("download onto a folder: folder untouched", sorted(os.listdir(dl / "folder")), ["kept.txt"])

        # A transfer that breaks off.
        self.answer.write_text(str(dl / "big.bin"))
        big = f"https://127.0.0.1:{self.breaking.port}/big"
        self.overlay("main", "a", "el.href = %s;" % json.dumps(big))
        self.click(self.main)
        done("Download failed", 2)
        s.eq("broken download: no file and no partial file left", sorted(os.listdir(dl)), ["folder", "statement.csv"])
        d.call("main", "document.getElementById('ov')?.remove(); return true;")

        # A chunked transfer that breaks off inside a chunk: the engine reports
        # the lost connection. (One that stops between two chunks, without its
        # last, empty chunk, it reports as complete.)
        self.answer.write_text(str(dl / "chunked.bin"))
        self.overlay("main", "a", "el.href = %s;" % json.dumps(f"https://127.0.0.1:{self.breaking.port}/chunked"))
        self.click(self.main)
        done("Download failed", 3)
        s.eq("chunked download cut inside a chunk: no file and no partial file left", sorted(os.listdir(dl)),
             ["folder", "statement.csv"])
        d.call("main", "document.getElementById('ov')?.remove(); return true;")

        # A transfer whose folder is renamed meanwhile: nothing hidden is left
        # where the folder went.
        (dl / "sub").mkdir()
        self.answer.write_text(str(dl / "sub" / "slow.bin"))
        self.overlay("main", "a", "el.href = %s;" % json.dumps(f"https://127.0.0.1:{self.breaking.port}/slow"))
        self.click(self.main)
        wait_until("the slow download's partial file", lambda: any(n.startswith(".") for n in os.listdir(dl / "sub")),
                   20)
        (dl / "sub").rename(dl / "moved")
        ended = len([x for x in self.services("notify") if x["summary"].startswith("Download ")])
        wait_until("the slow download to end", lambda: len(
            [x for x in self.services("notify") if x["summary"].startswith("Download ")]) > ended, 30)
        s.eq("folder renamed during the transfer: nothing hidden left in it",
             [n for n in os.listdir(dl / "moved") if n.startswith(".")], [])
        shutil.rmtree(dl / "moved")
        d.call("main", "document.getElementById('ov')?.remove(); return true;")

        # A frame of another origin, with no gesture.
        self.frame("ad2")
        asked = len(self.services("save"))
        self.answer.write_text(str(dl / "drive-by.sh"))
        d.call("ad2", BLOB_LINK % (json.dumps("#!/bin/sh\n"), json.dumps("drive-by.sh")) + " a.click(); return true;")
        d.push("ad2", "location.href = %s;" % json.dumps(big))
        time.sleep(3)
        s.eq("foreign frame without a gesture: no dialog", len(self.services("save")), asked)
        s.eq("foreign frame without a gesture: nothing written", sorted(os.listdir(dl)), ["folder", "statement.csv"])

        # A frame of another origin that the exchange's page embeds, whose own
        # load answers with an attachment: the request names the exchange as
        # its referrer, but the download starts in the other origin's frame.
        d.call("main", "const f = document.createElement('iframe'); f.src = %s; document.body.append(f);"
               " return true;" % json.dumps(f"https://127.0.0.1:{self.breaking.port}/slow"))
        time.sleep(3)
        s.eq("frame of another origin loading an attachment, no gesture: no dialog", len(self.services("save")), asked)
        s.eq("frame of another origin loading an attachment: nothing written", sorted(os.listdir(dl)),
             ["folder", "statement.csv"])

        # The same frame's download on the user's click asks, and is saved.
        self.frame("ad3", "position:fixed;left:0;top:0;width:100vw;height:100vh;border:0;z-index:2147483647")
        self.answer.write_text(str(dl / "from-frame.txt"))
        self.overlay("ad3", "a", "el.href = URL.createObjectURL(new Blob(['ok'])); el.download = 'from-frame.txt';")
        self.click(self.main)
        done("Download complete", 2)
        s.eq("foreign frame on a click: saved where the dialog said", (dl / "from-frame.txt").read_text(), "ok")
        d.stop_shell(self.shell)
