"""End-to-end checks that no window stays stuck, whatever the network does:
the exchange's address behind a stand-in that refuses, resets, hangs, stops
in the middle of an answer, answers 500 or flaps; and the way back from an
address that cannot be reached.

What a window shows is read the way a trader would take it: selected and
copied from the page, and by its colours on screen.
"""

import socket
import threading
import time

from bad_server import BadServer, _reset
from harness import Timeout, wait_until

# The shell's pages: their button, and the words of a page that tries again.
BUTTON_BLUE = (0x2F, 0x6F, 0xED)
RETRYING = "Trying again by itself"
POPOUT = {"key": "net", "path": "/terminal/popout?who=net", "title": "Net", "w": 400, "h": 300}


def free_port():
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    return port


class ResettingListener:
    """A port of 127.0.0.1 that takes connections and resets them, counting them."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            _reset(conn)

    def close(self):
        self.sock.close()


class NetworkChecks:
    """Runs on TraderChecks' desktop and shells."""

    def __init__(self, trader, key):
        self.t = trader
        self.d, self.s = trader.d, trader.s
        self.key_file = key

    # ---- helpers --------------------------------------------------------------

    def behind_stand_in(self):
        """Moves the site to a port of its own, behind a stand-in on the
        exchange's address that passes everything through; the harness talks
        to the site directly."""
        d = self.d
        upstream = free_port()
        d.stop_site()
        d.start_site(port=upstream)
        d.post_origin = f"https://localhost:{upstream}"
        bad = BadServer(d.port, d.cert, self.key_file, upstream)
        bad.set_mode("up")
        return bad

    def site_back(self, bad):
        d = self.d
        bad.close()
        d.stop_site()
        d.start_site()
        d.post_origin = d.origin

    def shows(self, wid, words, timeout):
        """True once the window's page holds every one of words."""
        text = [""]

        def probe():
            text[0] = self.t.page_text(wid)
            return all(w in text[0] for w in words)

        try:
            wait_until(f"{words!r} in the page", probe, timeout, 1.0)
            return True, text[0]
        except Timeout:
            return False, text[0]

    def back(self, who, since, timeout):
        """True once the page named who has loaded again since the mark."""
        try:
            self.d.hello(who, since, timeout=timeout)
            return True
        except Timeout:
            return False

    def button_in_sight(self, wid):
        count, _, last, height = self.d.colour_rows(wid, BUTTON_BLUE)
        return count > 300 and last is not None and last < height - 1, (count, last, height)

    # ---- scenarios --------------------------------------------------------------

    def never_stuck(self):
        """Each way a server can fail leaves the main window and a small
        pop-out on the shell's page (a 500 on the exchange's own page), and
        both come back to the terminal by themselves once the site answers."""
        d, s, t = self.d, self.s, self.t
        bad = self.behind_stand_in()
        try:
            t.launch_with()
            since = d.log.mark()
            s.answer("pop-out opened", d.invoke("main", "open_popout", POPOUT), ("ok", None))
            d.hello("net", since)
            windows = {"main": t.main, "net": d.window("Net")}
            host = f"localhost:{d.port}"
            rows = [
                ("refuses", "refuse", 30),
                ("resets before the handshake", "reset-before", 30),
                ("resets after the handshake", "reset-after", 30),
                ("accepts and never answers", "hang", 90),
                ("completes the handshake and never answers", "handshake-hang", 120),
                ("stops in the middle of the page", "mid-load", 30),
            ]
            for title, mode, bound in rows:
                bad.set_mode(mode)
                for wid in windows.values():
                    t.key(wid, "F5")
                for who, wid in windows.items():
                    ok, text = self.shows(wid, (f"Cannot reach {host}.", RETRYING, "Try again"), bound)
                    s.check(f"{title}: {who} is on the shell's page, trying again by itself", ok, text)
                    if who == "net":
                        ok, seen = self.button_in_sight(wid)
                        s.check(f"{title}: the 400 x 300 pop-out shows the whole button", ok, seen)
                since = d.log.mark()
                bad.set_mode("up")
                for who in windows:
                    back = self.back(who, since, 90)
                    s.check(f"{title}: {who} back on the terminal by itself once the site answers", back)

            # A 500 is the exchange's own answer, shown as it came.
            bad.set_mode("500")
            for wid in windows.values():
                t.key(wid, "F5")
            for who, wid in windows.items():
                ok, text = self.shows(wid, ("exchange error 500",), 30)
                s.check(f"answers 500: {who} shows the exchange's own page", ok and RETRYING not in text, text)
            bad.set_mode("up")
            for who, wid in windows.items():
                since = d.log.mark()
                t.key(wid, "F5")
                d.hello(who, since, timeout=30)

            # Up two seconds, down two seconds, the windows reloaded now and
            # then; once it stays up every window is back within the schedule.
            bad.flap(2.0, 2.0)
            end = time.monotonic() + 40
            while time.monotonic() < end:
                for wid in windows.values():
                    t.key(wid, "F5")
                time.sleep(5)
            bad.steady("up")
            pages = {"main": "Test terminal", "net": "Test pop-out"}
            for who, wid in windows.items():
                # On its own page, not the shell's and not blank. A flap may
                # have cut the page's own scripts after the page itself came,
                # which the trader's reload mends; the window must take it.
                ok, text = self.shows(wid, (pages[who],), 150)
                s.check(f"flapping: {who} on its page by itself once the site stays up",
                        ok and RETRYING not in text, text)
                since = d.log.mark()
                t.key(wid, "F5")
                back = self.back(who, since, 150)
                s.check(f"flapping: {who} takes a reload afterwards", back,
                        None if back else self.shows(wid, (pages[who],), 1))

            # Down for a while: back within seconds of the site taking
            # connections again, not at the next step of the schedule.
            bad.set_mode("refuse")
            for wid in windows.values():
                t.key(wid, "F5")
            for who, wid in windows.items():
                ok, text = self.shows(wid, (RETRYING,), 30)
                s.check(f"down a while: {who} on the shell's page", ok, text)
            # Past the attempts at 5, 15, 35 and 75 s: the schedule's next is
            # at 135 s, and the site is back at about 80 s.
            time.sleep(78)
            since = d.log.mark()
            bad.set_mode("up")
            for who in windows:
                # The check takes a connection every few seconds; 45 s bounds
                # a failure on a loaded machine, short of the schedule's 55.
                back = self.back(who, since, 45)
                s.check(f"down a while: {who} back before the schedule's next attempt", back)
            loads = [e for e in d.log.hits("/terminal", since)
                     if e["path"] == "/terminal" or e["path"].startswith("/terminal/popout?")]
            s.eq("down a while: one load per window, none piled up", len(loads), 2)
        finally:
            self.site_back(bad)
            d.stop_shell(t.shell)
            t.shell = None

    def dead_addresses(self):
        """An address outside the exchange that cannot be reached gets a plain
        page that does not try it again and offers the way back; Alt+Left
        leaves it."""
        d, s, t = self.d, self.s, self.t
        t.launch_with()
        dead = ResettingListener()
        try:
            target = f"https://127.0.0.1:{dead.port}/landing"
            d.push("main", f"location.href = {target!r};")
            ok, text = self.shows(t.main, (f"Cannot reach 127.0.0.1:{dead.port}", "Back to the terminal"), 30)
            s.check("another site's dead address: a plain page naming its host", ok, text)
            for words in ("Zorvan Exchange", "Trying again", "Try again"):
                s.check(f"another site's dead address: the page does not say {words!r}", words not in text, text)
            time.sleep(12)  # past the first two attempts a page of the exchange would make
            s.eq("another site's dead address: never loaded again by itself", dead.connections, 1)

            since = d.log.mark()
            t.key(t.main, "alt+Left")
            back = self.back("main", since, 20)
            s.check("Alt+Left leaves the page for the terminal", back)

            d.push("main", f"location.href = {target!r};")
            self.shows(t.main, ("Back to the terminal",), 30)
            since = d.log.mark()
            t.key(t.main, "Tab")
            t.key(t.main, "Return")
            back = self.back("main", since, 20)
            s.check("the page's own way back leads to the terminal", back)

            # A long host in a small pop-out: the button stays in sight.
            since = d.log.mark()
            d.invoke("main", "open_popout", POPOUT)
            d.hello("net", since)
            net = d.window("Net")
            long_host = "a-very-long-host-name-for-a-very-small-window-that-resolves-nowhere.invalid"
            d.push("net", f"location.href = 'https://{long_host}/terminal';")
            ok, text = self.shows(net, ("Cannot reach", "Back to the terminal"), 30)
            s.check("a long host in a 400 x 300 pop-out: the page is shown", ok, text)
            ok, seen = self.button_in_sight(net)
            s.check("a long host in a 400 x 300 pop-out: the whole button in sight", ok, seen)
        finally:
            dead.close()
            d.stop_shell(t.shell)
            t.shell = None
