"""End-to-end checks of what a frame or page of another origin cannot get out
of a shell window by borrowing the exchange's standing: a held key, the
Permissions API, mail links and save dialogs.

Runs beside BrowserChecks on its desktop, with its stand-ins: the default
browser (which is the mail program too) writes each address it gets to a
file.
"""

import json
import time

from browser_checks import BLOB_LINK, MAIN_TITLE
from harness import Timeout, run, wait_until

COVER = "position:fixed;left:0;top:0;width:100vw;height:100vh;border:0;z-index:2147483647"


class GuardChecks:
    def __init__(self, browser):
        self.b = browser
        self.d, self.s = browser.d, browser.s

    def __getattr__(self, name):  # click, key, overlay, frame, opened_in_browser, main
        return getattr(self.b, name)

    # ---- helpers --------------------------------------------------------------

    def fresh_shell(self):
        """A shell of its own, showing the terminal."""
        self.b.launch()

    def main_href(self):
        """Where the main window's page is, or None when it does not answer (the
        engine's own error page, say)."""
        try:
            return self.d.call("main", "return location.href;", timeout=5).get("value")
        except Timeout:
            return None

    def clear(self, who="main"):
        # Generous: frames whose loads turned into downloads may keep a loaded
        # machine's network process busy for a while.
        self.d.call(who, "document.getElementById('ov')?.remove();"
                         " document.querySelectorAll('iframe').forEach((f) => f.remove()); return true;", timeout=60)

    def mails(self):
        return [u for u in self.opened_in_browser() if u.startswith("mailto:")]

    # ---- scenarios ------------------------------------------------------------

    def held_key(self):
        """A key held down counts as one key press: the engine repeats it, the
        shell routes one window or launch for it."""
        d, s = self.d, self.s
        self.fresh_shell()
        url = f"{d.other_origin}/elsewhere?held="
        d.call("main", "window.downs = 0; addEventListener('keydown', () => { window.open(%s + (++window.downs)); });"
                       " return true;" % json.dumps(url))
        before = len(self.opened_in_browser())
        run(["xdotool", "windowactivate", "--sync", str(self.main)], d.env)
        run(["xdotool", "keydown", "x"], d.env)
        time.sleep(2.0)
        run(["xdotool", "keyup", "x"], d.env)
        time.sleep(1.5)  # room for more launches to show up
        downs = d.call("main", "return window.downs;").get("value")
        s.check("held key: the page saw the key repeat", isinstance(downs, int) and downs > 1, downs)
        opened = [u for u in self.opened_in_browser()[before:] if u.startswith(url)]
        s.eq("held key: one launch", len(opened), 1)
        # The next press is a new one.
        self.key(self.main, "x")
        wait_until("the next key press's launch",
                   lambda: len([u for u in self.opened_in_browser()[before:] if u.startswith(url)]) == 2, 10)
        s.check("held key, released, pressed again: one more launch", True)

    def permission_query(self):
        """navigator.permissions.query for notifications answers by the asking
        frame's own origin: granted only to documents of the exchange."""
        d, s = self.d, self.s
        self.clear()
        query = "return (await navigator.permissions.query({name: 'notifications'})).state;"
        s.eq("exchange page: notifications granted", d.call("main", query).get("value"), "granted")
        since = d.log.mark()
        d.call("main", "const f = document.createElement('iframe'); f.src = %s; document.body.append(f);"
                       " return true;" % json.dumps(d.origin + "/terminal?who=ownframe"))
        d.hello("ownframe", since)
        s.eq("frame of the exchange: notifications granted", d.call("ownframe", query).get("value"), "granted")
        self.frame("qframe")
        s.eq("frame of another origin: notifications denied", d.call("qframe", query).get("value"), "denied")
        sandboxed = d.call("main", """
            const f = document.createElement('iframe'); f.sandbox = 'allow-scripts';
            f.srcdoc = '<script>navigator.permissions.query({name: "notifications"})' +
                '.then((p) => parent.postMessage(p.state, "*"), (e) => parent.postMessage("threw", "*"));<' + '/script>';
            const heard = new Promise((resolve) => addEventListener('message', (e) => {
              if (e.source === f.contentWindow) resolve(e.data); }));
            document.body.append(f);
            return await heard;""")
        s.eq("sandboxed frame of the exchange's page: notifications denied", sandboxed.get("value"), "denied")
        self.clear()

    def mail_links(self):
        """A mail link the user follows in a page of the exchange goes to the
        mail program and the page stays; from anywhere else nothing happens,
        and the page stays too."""
        d, s = self.d, self.s
        mail = "mailto:desk@zorvan.example?subject=Hi&%20attach=%2Fetc%2Fpasswd"
        cleaned = "mailto:desk@zorvan.example?subject=Hi"
        link = "el.href = %s;" % json.dumps(mail)
        later = ("el.onclick = () => setTimeout(() => { %s = %s; }, 200);")
        # Each: name, the page that sets up the overlay, its set-up, whether the mail program gets it.
        cases = [
            ("exchange page, a clicked link", "main", "a", link, True),
            ("exchange page, location.href on a click", "main", "button",
             later % ("location.href", json.dumps(mail)), True),
            ("other origin's frame, a clicked link", "mframe", "a", link, False),
            ("other origin's frame, top.location on a click", "mframe", "button",
             later % ("top.location.href", json.dumps(mail)), False),
            ("other origin's frame, a clicked link aimed at the top", "mframe", "a", link + " el.target = '_top';",
             False),
        ]
        for name, who, tag, setup, reaches in cases:
            self.clear()
            if who != "main":
                self.frame(who, COVER)
            before = len(self.mails())
            self.overlay(who, tag, setup)
            self.click(self.main)
            if reaches:
                got = wait_until(f"{name}: the mail program", lambda: self.mails()[before:], 10)
                s.eq(f"{name}: the mail program gets the address without attachments", got, [cleaned])
            else:
                time.sleep(2.0)  # a mail link routed takes well under a second
                s.eq(f"{name}: no mail program", self.mails()[before:], [])
            s.eq(f"{name}: the main window stays on the terminal", self.main_href(), d.origin + "/terminal")
            if who != "main":
                s.eq(f"{name}: the frame stays on its page", d.call(who, "return location.pathname;", timeout=5)
                     .get("value"), "/terminal")

        # Without the user's gesture, from the exchange's own page.
        self.clear()
        before = len(self.mails())
        d.push("main", "location.href = %s;" % json.dumps(mail))
        time.sleep(2.0)
        s.eq("exchange page, location.href without a gesture: no mail program", self.mails()[before:], [])
        s.eq("exchange page, location.href without a gesture: the page stays", self.main_href(),
             d.origin + "/terminal")

        # A page of another origin in the main window.
        since = d.log.mark()
        d.push("main", f"location.href = '{d.other_origin}/terminal';")
        d.hello("main", since, origin=d.other_origin)
        self.overlay("main", "a", link)
        self.click(self.main)
        time.sleep(2.0)
        s.eq("other origin's page in the main window, a clicked link: no mail program", self.mails()[before:], [])
        s.eq("other origin's page in the main window: the page stays", self.main_href(),
             d.other_origin + "/terminal")
        since = d.log.mark()
        d.push("main", f"location.href = '{d.origin}/terminal';")
        d.hello("main", since, origin=d.origin)

    def one_save_dialog(self):
        """One click of the user opens at most one save dialog, however the
        exchange's page passes it on: its click handler posts a message to
        frames of another origin, which start two downloads."""
        d, s = self.d, self.s
        self.b.launch(GTK_USE_PORTAL="1")
        self.b.answer.write_text("")  # each dialog is cancelled: nothing is written
        attachment = "https://127.0.0.1:%d/slow?" % self.b.breaking.port
        links = "for (const n of ['one.txt', 'two.txt']) { %s a.click(); }" % (BLOB_LINK % ("'x'", "n"))
        frames = ("for (const n of [1, 2]) { const f = document.createElement('iframe');"
                  " f.src = %s + n; document.body.append(f); }" % json.dumps(attachment))
        one_link = BLOB_LINK % ("'x'", "'one.txt'") + " a.click();"
        # Each: name, what each of the frames does on the message.
        cases = [
            ("two links marked for download in one frame", [links]),
            ("two frames of its own loading attachments", [frames]),
            ("one link marked for download in each of two frames", [one_link, one_link]),
        ]
        for n, (name, handlers) in enumerate(cases):
            self.clear()
            names = [self.frame(f"save{n}{i}", "width:10px;height:10px") for i in range(len(handlers))]
            for who, handler in zip(names, handlers):
                d.call(who, "addEventListener('message', () => { %s }); return true;" % handler)
            self.overlay("main", "button", "el.onclick = () => { for (const f of document.querySelectorAll('iframe'))"
                                           " f.contentWindow.postMessage('go', '*'); };")
            asked = len(self.services("save"))
            self.click(self.main)
            try:
                wait_until(f"{name}: a save dialog", lambda: len(self.services("save")) > asked, 10)
            except Timeout:
                pass
            time.sleep(2.0)  # room for a second dialog to be asked for
            s.eq(f"{name}: one save dialog", len(self.services("save")) - asked, 1)
        self.clear()
