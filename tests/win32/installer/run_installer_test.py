#!/usr/bin/python3
"""The Windows installer, built and run under Wine.

  run_installer_test.py --build DIR --work DIR

DIR (--build) is the Windows build folder made by scripts/build-windows.sh
--tests (the shell, instance_probe.exe, webview2_bootstrapper_standin.exe and
the stand-in WebView2Loader.dll). The test makes a throwaway code-signing
certificate, builds two installers in that folder with
scripts/package-windows.sh (one signed and for an origin of its own, one
carrying the stand-in bootstrapper, unsigned and for the build's placeholder
origin), and runs them silently, each case in a fresh copy of one Wine prefix
(Windows 10): what the installer writes is read back from the files, the
shortcut and the registry, as Windows would read them. Where the shell keeps
the browser profile is asked of the installed shell itself.

The update round trip builds two more installers of the shell's test build
(which may fetch over loopback http), this tree's release and the next patch
release from a copy of the tree with APP_VERSION raised, in folders beside
DIR that later runs reuse (DIR-update-older, DIR-update-newer). It signs the
newer one's manifest with a throwaway key, serves both from a loopback
server, and lets the installed older shell find, download and, once its last
window is closed, install the newer release.
Runs under a display (xvfb-run). The last line printed is "N passed, M failed".
"""

import argparse
import hashlib
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Timeout, wait_until  # noqa: E402
from run_e2e import Suite  # noqa: E402
from readback import APP_USER_MODEL_ID, pe_kind, read_shortcut  # noqa: E402
from update_round_trip import (LoopbackServer, package_test_build, prefix_processes, raised_version,  # noqa: E402
                               sync_tree, webview2_sdk)
from wine_prefix import Prefix, make_base  # noqa: E402

APP_ID = "exchange.zorvan.desktop"
PRODUCT = "Zorvan Exchange"
RUNTIME_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
USER_RUNTIME = "HKEY_CURRENT_USER\\Software\\" + RUNTIME_CLIENT
MACHINE_RUNTIME = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\" + RUNTIME_CLIENT
UNINSTALL = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + APP_ID
SCHEME = "HKEY_CURRENT_USER\\Software\\Classes\\zorvan"
SCHEME_COMMAND = SCHEME + "\\shell\\open\\command"
# Where the shell keeps a downloaded installer until its end.
UPDATES_DIR = f"%LOCALAPPDATA%\\{APP_ID}\\Updates"
DEFAULT_DIR = "%LOCALAPPDATA%\\Programs\\Zorvan Exchange"
# The installer's documented exit codes.
INSTALLED, NO_RUNTIME, RUNTIME_NOT_INSTALLED, SHELL_RUNNING, OLD_WINDOWS = 0, 10, 11, 12, 13
# The trader's data: the settings in the roaming application data, and the
# browser profile (its cookies are the sign-in) wherever the shell tells the
# web view's runtime it is.
SETTINGS = {"popouts.json": b'{"popouts":[{"label":"book"}]}', "prefs.json": b'{"icon":"dark"}'}
PROFILE = {"EBWebView/Default/Network/Cookies": b"sign-in cookie"}
# An origin of the tests' own for an installer's shell (.test is reserved).
TEST_ORIGIN = "https://desk.installer-origin.test"


def project_version():
    """The release the build names: the shell's own APP_VERSION."""
    text = (ROOT / "src/config.h").read_text()
    return re.search(r'APP_VERSION = "([0-9]+\.[0-9]+\.[0-9]+)";', text).group(1)


def eventually(probe, timeout, interval):
    """Whether probe() answers something truthy within timeout seconds."""
    try:
        wait_until("", probe, timeout, interval)
        return True
    except Timeout:
        return False


def unsigned_environment():
    """This process's environment without signing settings or an origin: the
    packaging script takes those from its command line only."""
    return {k: v for k, v in os.environ.items() if not k.startswith("ZORVAN_SIGN_") and k != "ZORVAN_SITE_ORIGIN"}


def placeholder_origin():
    """The build's default origin, the reserved name no real exchange answers."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r'set\(ZORVAN_SITE_ORIGIN "([^"]+)" CACHE', text).group(1)


def unquoted(argument):
    """An argument that must reach the program's command line unquoted (/D=, _?=),
    as Wine's arguments: Wine quotes each one that holds a space and joins them
    with spaces."""
    return argument.split(" ")


def split_command(command):
    """A command line split as Windows programs split theirs (quoted parts, no escapes needed here)."""
    return [a if a[:1] != '"' else a[1:-1] for a in re.findall(r'"[^"]*"|\S+', command)]


# ------------------------------------------------------------------ the cases


class Installers:
    def __init__(self, args, suite):
        self.build = Path(args.build).resolve()
        self.work = Path(args.work).resolve()
        self.suite = suite
        self.version = project_version()
        self.base = self.work / "base-prefix"
        self.counter = 0

    def prefix(self):
        self.counter += 1
        return Prefix(self.base, self.work / f"prefix-{self.counter}")

    def package(self, out, env, *extra):
        """Builds an installer in the test's build folder: (exit status, standard output, standard error, path)."""
        run = subprocess.run(["bash", str(ROOT / "scripts/package-windows.sh"), "--build", str(self.build),
                              "--out", str(out), *extra], env=env, capture_output=True, text=True, timeout=1800)
        lines = run.stdout.strip().splitlines()
        return run.returncode, run.stdout, run.stderr, Path(lines[-1] if lines else "")

    def make_certificate(self):
        """A throwaway CA and a code-signing certificate it issued, as PKCS#12 with a random password."""
        d = self.work / "cert"
        d.mkdir(parents=True, exist_ok=True)
        self.password = secrets.token_urlsafe(18)
        env = dict(os.environ, P12_PASSWORD=self.password)

        def ssl(*a):
            subprocess.run(["openssl", *a], cwd=d, env=env, check=True, capture_output=True)

        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Zorvan Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "sign.key", "-out", "sign.csr",
            "-subj", "/CN=Zorvan Test Signer")
        (d / "ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=codeSigning\n")
        ssl("x509", "-req", "-in", "sign.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "sign.pem", "-days", "2", "-extfile", "ext")
        ssl("pkcs12", "-export", "-inkey", "sign.key", "-in", "sign.pem", "-certfile", "ca.pem",
            "-out", "sign.p12", "-passout", "env:P12_PASSWORD")
        self.ca = d / "ca.pem"
        return d / "sign.p12"

    def verify(self, path):
        run = subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.ca), "-in", str(path)],
                             capture_output=True, text=True)
        text = run.stdout + run.stderr
        return run.returncode == 0 and "Signature verification: ok" in text and "SHA256" in text.upper(), text

    # ---- building

    def build_installers(self):
        s = self.suite
        p12 = self.make_certificate()
        # The origin comes from the command line only.
        plain = unsigned_environment()
        signing = dict(plain, ZORVAN_SIGN_PKCS12=str(p12), ZORVAN_SIGN_PASSWORD=self.password,
                       ZORVAN_SIGN_TIMESTAMP_URL="")
        # The origin each installer's shell is built for, and what the script says on standard error.
        placeholder = placeholder_origin()
        self.origins = {"signed": TEST_ORIGIN, "bootstrapped": placeholder}
        warning = re.compile(r"WARNING: .*placeholder origin " + re.escape(placeholder))
        status, output, errors, self.signed = self.package(self.work / "signed", signing, "--origin", TEST_ORIGIN)
        s.check("an installer for a given origin gives no warning", not warning.search(errors), errors)
        output += errors
        s.eq("the signed build ends well", status, 0)
        s.eq("its last line is the installer's path",
             self.signed.name, f"zorvan-exchange-{self.version}-setup.exe")
        s.check("the certificate's password is not printed", self.password not in output, output)
        s.eq("the installer is an x86-64 GUI program", pe_kind(self.signed), (0x8664, 2))
        ok, text = self.verify(self.signed)
        s.check("the installer's SHA-256 signature verifies", ok, text)

        standin = self.build / "tests" / "win32" / "webview2_bootstrapper_standin.exe"
        status, output, errors, self.bootstrapped = self.package(self.work / "bootstrapped", plain,
                                                                 "--webview2-bootstrapper", str(standin))
        s.check("an installer for the placeholder origin says so in a warning on standard error",
                warning.search(errors), errors)
        output += errors
        s.eq("the build with a bootstrapper ends well", status, 0)
        s.check("without a certificate the script says it does not sign", "Not signing" in output, output)
        s.check("without a certificate nothing is signed", not self.verify(self.bootstrapped)[0])

    # ---- what an installation leaves

    def check_installed(self, px, folder, name):
        s = self.suite
        exe = folder + "\\zorvan-exchange.exe"
        for f in ("zorvan-exchange.exe", "WebView2Loader.dll", "uninstall.exe"):
            s.check(f"{name}: {f} installed", px.unix(folder + "\\" + f).is_file())
        reg = px.registry()
        s.eq(f"{name}: the scheme", reg.get(SCHEME, {}), {"": "URL:zorvan", "URL Protocol": ""})
        s.eq(f"{name}: the scheme's command", reg.get(SCHEME_COMMAND), {"": f'"{px.win(exe)}" "%1"'})
        entry = reg.get(UNINSTALL, {})
        size = entry.pop("EstimatedSize", 0)
        s.check(f"{name}: estimated size in KiB", isinstance(size, int) and size * 1024 >= px.unix(exe).stat().st_size,
                repr(size))
        s.eq(f"{name}: the Apps & features entry", entry, {
            "DisplayName": PRODUCT, "DisplayVersion": self.version, "Publisher": PRODUCT,
            "DisplayIcon": px.win(exe) + ",0", "InstallLocation": px.win(folder),
            "UninstallString": f'"{px.win(folder)}\\uninstall.exe"',
            "QuietUninstallString": f'"{px.win(folder)}\\uninstall.exe" /S', "NoModify": 1, "NoRepair": 1})
        link = px.unix(f"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\{PRODUCT}.lnk")
        target, properties = read_shortcut(link) if link.is_file() else (None, {})
        s.eq(f"{name}: the Start-menu shortcut opens the shell", target, px.win(exe))
        if APP_USER_MODEL_ID in properties:
            s.eq(f"{name}: the shortcut's application ID", properties[APP_USER_MODEL_ID], APP_ID)
        else:
            # Wine's shell links answer S_OK to IPropertyStore::SetValue and
            # store nothing, so there is nothing to read back here.
            print(f"  skipped {name}: the shortcut's application ID: this Wine's shell links store no properties")
        return reg

    def check_nothing_installed(self, px, folder, name, scheme=None):
        s = self.suite
        reg = px.registry()
        s.check(f"{name}: no program folder", not px.unix(folder).exists())
        s.check(f"{name}: no shortcut",
                not px.unix(f"%APPDATA%\\Microsoft\\Windows\\Start Menu\\Programs\\{PRODUCT}.lnk").exists())
        s.check(f"{name}: no Apps & features entry", UNINSTALL not in reg)
        s.eq(f"{name}: the scheme's command", reg.get(SCHEME_COMMAND, {}).get(""), scheme)

    # ---- cases

    def runtime_cases(self):
        """The runtime's detection and the bootstrapper's use, each from a fresh prefix."""
        # name, installer, runtime values set before, stand-in's pv, stand-in's exit, windows, exit, bootstrapper args
        cases = [
            ("runtime for the user", "signed", {USER_RUNTIME: "120.0.2210.91"}, "", 0, None, INSTALLED, []),
            ("runtime for the machine", "signed", {MACHINE_RUNTIME: "120.0.2210.91"}, "", 0, None, INSTALLED, []),
            ("runtime version 0.0.0.0", "signed", {USER_RUNTIME: "0.0.0.0"}, "", 0, None, NO_RUNTIME, []),
            ("runtime version empty", "signed", {MACHINE_RUNTIME: ""}, "", 0, None, NO_RUNTIME, []),
            ("no runtime, no bootstrapper", "signed", {}, "", 0, None, NO_RUNTIME, []),
            ("no runtime, the bootstrapper installs it", "bootstrapped", {}, "121.0.1.2", 0, None, INSTALLED,
             ["/silent /install"]),
            ("no runtime, the bootstrapper fails", "bootstrapped", {}, "", 1603, None, RUNTIME_NOT_INSTALLED,
             ["/silent /install"]),
            ("runtime there, the bootstrapper not run", "bootstrapped", {USER_RUNTIME: "120.0.2210.91"}, "", 0, None,
             INSTALLED, []),
            ("Windows 7", "signed", {USER_RUNTIME: "120.0.2210.91"}, "", 0, "win7", OLD_WINDOWS, []),
        ]
        for name, kind, runtime, standin_pv, standin_exit, windows, want, want_args in cases:
            print(name, flush=True)
            px = self.prefix()
            try:
                for key, value in runtime.items():
                    px.reg_add(key, "pv", value)
                if windows:
                    px.reg_add("HKCU\\Software\\Wine", "Version", windows)
                record = px.unix("C:\\bootstrapper-calls.txt")
                px.env.update(ZORVAN_STANDIN_RECORD="C:\\bootstrapper-calls.txt", ZORVAN_STANDIN_PV=standin_pv,
                              ZORVAN_STANDIN_EXIT=str(standin_exit))
                setup = self.signed if kind == "signed" else self.bootstrapped
                status = px.wine(str(setup), "/S").returncode
                self.suite.eq(f"{name}: exit code", status, want)
                calls = record.read_text().splitlines() if record.exists() else []
                self.suite.eq(f"{name}: bootstrapper calls", calls, want_args)
                if want == INSTALLED:
                    self.check_installed(px, DEFAULT_DIR, name)
                    self.check_origin(px, DEFAULT_DIR, kind, name)
                else:
                    self.check_nothing_installed(px, DEFAULT_DIR, name)
                if name == "runtime for the user":
                    self.signed_files(px)
                    self.start_through_scheme(px)
            finally:
                px.close()

    def signed_files(self, px):
        for f in ("zorvan-exchange.exe", "uninstall.exe"):
            ok, text = self.verify(px.unix(DEFAULT_DIR + "\\" + f))
            self.suite.check(f"the installed {f}'s SHA-256 signature verifies", ok, text)

    def start_through_scheme(self, px):
        """The scheme's registered command line starts the installed shell, which fails fast without a runtime."""
        # The pv value set for the installer stands for a runtime that is not there.
        px.wine("reg", "delete", USER_RUNTIME, "/f", capture_output=True)
        command = px.registry()[SCHEME_COMMAND][""]
        args = split_command(command.replace("%1", "zorvan://auth?code=abc&next=/terminal"))
        run = px.wine(*args, capture_output=True, text=True, timeout=60)
        self.suite.check("the shell started through the scheme's command fails fast naming the runtime",
                         run.returncode != 0 and "Failed to setup app: " in run.stderr
                         and "WebView2 runtime" in run.stderr, f"status {run.returncode}: {run.stderr[-2000:]}")

    def check_origin(self, px, folder, kind, name):
        """The installed shell is built for the origin its installer was made for, and for no other."""
        exe = px.unix(folder + "\\zorvan-exchange.exe")
        data = exe.read_bytes() if exe.is_file() else b""
        found = sorted(o for o in set(self.origins.values()) if o.encode() in data)
        self.suite.eq(f"{name}: the shell's origin", found, [self.origins[kind]])

    def profile_folder(self, px, folder, name):
        """The browser profile's folder as the installed shell names it (a Unix path), or None. The shell runs in
        place with the stand-in WebView2 loader, which records the user data folder it is handed and fails the
        controller, so that the shell ends at once; the installed loader is put back afterwards."""
        loader = px.unix(folder + "\\WebView2Loader.dll")
        installed = loader.read_bytes()
        record = px.unix("C:\\profile-record.txt")
        record.unlink(missing_ok=True)
        shutil.copyfile(self.build / "tests" / "win32" / "stand_in" / "WebView2Loader.dll", loader)
        try:
            env = dict(px.env, ZORVAN_STAND_IN_USER_DATA_RECORD="C:\\profile-record.txt",
                       ZORVAN_STAND_IN_CONTROLLER_RESULT="80070005")
            run = subprocess.run(["wine", px.win(folder + "\\zorvan-exchange.exe")], env=env, capture_output=True,
                                 text=True, timeout=120)
        finally:
            loader.write_bytes(installed)
        lines = record.read_text(encoding="utf-8").splitlines() if record.exists() else []
        named = len(lines) == 1 and lines[0][:3].upper() == "C:\\"
        self.suite.check(f"{name}: the shell names its browser profile's folder", named,
                         f"recorded {lines!r}; status {run.returncode}: {run.stderr[-2000:]}")
        return px.unix(lines[0]) if named else None

    def write_user_data(self, px, folder, name):
        """Writes the trader's data where the installed shell keeps it; returns {what: (folder, files)}."""
        places = {"settings": (px.unix(f"%APPDATA%\\{APP_ID}"), SETTINGS)}
        profile = self.profile_folder(px, folder, name)
        if profile is not None:
            places["browser profile"] = (profile, PROFILE)
        for data, files in places.values():
            for file, content in files.items():
                (data / file).parent.mkdir(parents=True, exist_ok=True)
                (data / file).write_bytes(content)
        return places

    def check_user_data(self, places, name, kept=True):
        for what, (data, files) in places.items():
            if kept:
                found = {n: (data / n).read_bytes() if (data / n).is_file() else None for n in files}
                self.suite.eq(f"{name}: the {what} folder's files are kept", found, files)
            else:
                self.suite.check(f"{name}: the {what} folder is gone", not data.exists(), str(data))

    def uninstall(self, px, folder):
        px.wine(px.win(folder + "\\uninstall.exe"), "/S")
        # The uninstaller runs from a copy of itself and returns at once; the
        # copy removes the Apps & features entry last.
        wait_until("the uninstaller", lambda: UNINSTALL not in px.registry(), timeout=60, interval=0.5)

    def interactive_uninstall_cases(self):
        """The uninstaller's own pages: the trader's data goes only when the box is ticked."""
        for name, tick, data_kept in (("uninstall keeping the data", False, True),
                                      ("uninstall ticking the box", True, False)):
            print(name, flush=True)
            px = self.prefix()
            try:
                px.reg_add(USER_RUNTIME, "pv", "120.0.2210.91")
                self.suite.eq(f"{name}: install", px.wine(str(self.signed), "/S").returncode, INSTALLED)
                places = self.write_user_data(px, DEFAULT_DIR, name)
                ui = subprocess.Popen(["wine", px.win(DEFAULT_DIR + "\\uninstall.exe")], env=px.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                wait_until("the uninstaller's window", lambda: subprocess.run(
                    ["xdotool", "search", "--name", f"{PRODUCT} Uninstall"], capture_output=True).stdout.strip(),
                    timeout=60)
                # Next on the confirmation page, the box (Alt+A) on the data page, then Uninstall.
                for key in ["Return"] + (["alt+a"] if tick else []) + ["Return"]:
                    time.sleep(1)
                    subprocess.run(["xdotool", "key", key], check=True)
                wait_until("the uninstall", lambda: UNINSTALL not in px.registry(), timeout=60, interval=0.5)
                self.suite.check(f"{name}: no program folder", not px.unix(DEFAULT_DIR).exists())
                self.check_user_data(places, name, kept=data_kept)
                ui.kill()
            finally:
                px.close()

    def hold_claim(self, px):
        """Starts a process holding the shell's single-instance claim; returns a function that ends it."""
        probe = self.build / "tests" / "win32" / "instance_probe.exe"
        if not probe.exists():
            probe = next(self.build.rglob("instance_probe.exe"))
        result = px.unix("C:\\probe-result")
        claimed = Path(str(result) + ".claimed")
        # Not the mark of an earlier holder in the same prefix.
        claimed.unlink(missing_ok=True)
        held = subprocess.Popen(["wine", str(probe), "C:\\probe-result", APP_ID, "120000"], env=px.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the claim", lambda: claimed.exists() and claimed.read_text().endswith("\n"), timeout=60)

        def release():
            # A second launch hands over to the first, and both end.
            px.wine(str(probe), "C:\\probe-second", APP_ID, "0", capture_output=True)
            held.wait(timeout=60)
        release.pid = int(claimed.read_text().split()[1])
        return release

    def upgrade_case(self):
        """A custom folder, an upgrade over a previous build (refused while the shell runs), then uninstall."""
        s = self.suite
        name = "upgrade"
        print(name, flush=True)
        px = self.prefix()
        folder = "C:\\Trading Apps\\Zorvan"
        try:
            px.reg_add("HKCU\\Software\\" + RUNTIME_CLIENT, "pv", "120.0.2210.91")
            status = px.wine(str(self.signed), "/S", *unquoted("/D=" + folder)).returncode
            s.eq("install into a folder given with /D", status, INSTALLED)
            self.check_installed(px, folder, "custom folder")
            places = self.write_user_data(px, folder, "custom folder")
            exe = px.unix(folder + "\\zorvan-exchange.exe")
            # What an earlier version left.
            exe.write_bytes(b"previous build")
            px.reg_add("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + APP_ID,
                       "DisplayVersion", "0.4.0")

            release = self.hold_claim(px)
            try:
                s.eq("upgrade while the shell runs: exit code", px.wine(str(self.signed), "/S").returncode,
                     SHELL_RUNNING)
                s.check("upgrade while the shell runs: the program is untouched",
                        exe.exists() and exe.read_bytes() == b"previous build")
                s.eq("upgrade while the shell runs: the entry is untouched",
                     px.registry()[UNINSTALL]["DisplayVersion"], "0.4.0")
                # _? runs the uninstaller in place, so its exit code is the one seen.
                status = px.wine(px.win(folder + "\\uninstall.exe"), "/S", *unquoted("_?=" + px.win(folder))).returncode
                s.eq("uninstall while the shell runs: exit code", status, SHELL_RUNNING)
                s.check("uninstall while the shell runs: the program stays", exe.exists())
            finally:
                release()

            # Started by a shell at its end: the setup waits for that process
            # (here one that still holds the claim) and installs once it ended.
            release = self.hold_claim(px)
            try:
                waiting = subprocess.Popen(["wine", str(self.signed), "/S", f"/WAITPID={release.pid}"], env=px.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    waiting.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
                s.check("upgrade started with /WAITPID: waits while that process runs", waiting.poll() is None)
            finally:
                release()
            s.eq("upgrade started with /WAITPID: exit code once that process ended", waiting.wait(timeout=180),
                 INSTALLED)
            s.check("upgrade started with /WAITPID: the program is replaced",
                    exe.exists() and exe.read_bytes() != b"previous build")
            exe.write_bytes(b"previous build")

            s.eq("upgrade: exit code", px.wine(str(self.signed), "/S").returncode, INSTALLED)
            s.check("upgrade: the program is replaced",
                    exe.exists() and exe.read_bytes() != b"previous build" and pe_kind(exe) == (0x8664, 2))
            s.check("upgrade: into the installed folder, not the default one", not px.unix(DEFAULT_DIR).exists())
            self.check_installed(px, folder, "upgrade")
            self.check_user_data(places, "upgrade")

            self.uninstall(px, folder)
            self.check_nothing_installed(px, folder, "uninstall")
            self.check_user_data(places, "uninstall")
        finally:
            px.close()

    def foreign_scheme_case(self):
        """A scheme that points at another program outlives the uninstall."""
        name = "scheme of another program"
        print(name, flush=True)
        px = self.prefix()
        try:
            px.reg_add("HKCU\\Software\\" + RUNTIME_CLIENT, "pv", "120.0.2210.91")
            self.suite.eq(f"{name}: install", px.wine(str(self.signed), "/S").returncode, INSTALLED)
            other = '"C:\\Other\\other.exe" "%1"'
            px.reg_add(SCHEME_COMMAND.replace("HKEY_CURRENT_USER", "HKCU"), "", other)
            self.uninstall(px, DEFAULT_DIR)
            self.check_nothing_installed(px, DEFAULT_DIR, name, scheme=other)
        finally:
            px.close()

    # ---- the update round trip

    def build_update_installers(self, update_url, public_key):
        """The installers of two releases of the shell's test build (which may fetch over loopback http), both
        checking update_url against public_key: this tree's release, and the next patch release made from a copy
        of the tree with APP_VERSION raised, as a release is made. Their build folders stay beside the tests' one,
        so that a later run rebuilds only what changed. Answers (older, newer) installers, or None for each that
        failed to build."""
        s = self.suite
        env = unsigned_environment()
        sdk = webview2_sdk(self.build)
        older_build = self.build.parent / (self.build.name + "-update-older")
        newer_home = self.build.parent / (self.build.name + "-update-newer")
        sync_tree(ROOT, newer_home / "tree", raised_version(self.version))
        installers = []
        for tree, build, version in ((ROOT, older_build, self.version),
                                     (newer_home / "tree", newer_home / "build", raised_version(self.version))):
            status, output, installer = package_test_build(tree, build, sdk, env, update_url, public_key)
            s.check(f"round trip: the installer of {version} builds", status == 0, output[-3000:])
            if installer is not None:
                s.eq(f"round trip: the installer of {version} is named after it", installer.name,
                     f"zorvan-exchange-{version}-setup.exe")
            installers.append(installer)
        return installers

    def shell_control(self, px, *args, timeout=600):
        """Runs tests/win32/installer/shell_control.cpp in the prefix: (exit status, standard output, errors). Its
        output goes through files, not pipes: Wine's desktop process, started by the first program that looks at
        windows, would inherit a pipe and hold it open for as long as it runs."""
        program = self.build / "tests" / "win32" / "shell_control.exe"
        out, err = self.work / "shell-control.out", self.work / "shell-control.err"
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            status = px.wine(str(program), *args, stdout=stdout, stderr=stderr, timeout=timeout).returncode
        text = [f.read_bytes().decode("utf-8", "replace").replace("\r", "") for f in (out, err)]
        return status, text[0], text[1][-2000:]

    def start_installed_shell(self, px, folder, log):
        """Starts the installed shell on the stand-in WebView2 runtime (copied over the installed loader), with no
        proxy between it and the loopback server."""
        shutil.copyfile(self.build / "tests" / "win32" / "stand_in" / "WebView2Loader.dll",
                        px.unix(folder + "\\WebView2Loader.dll"))
        env = {k: v for k, v in px.env.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        return subprocess.Popen(["wine", px.win(folder + "\\zorvan-exchange.exe")], env=env,
                                stdout=subprocess.DEVNULL, stderr=log)

    def end_shell(self, px, shell, name):
        """Closes the shell's main window, its last one, as the trader does; answers the shell's exit status."""
        status, _, errors = self.shell_control(px, "close", "300")
        self.suite.eq(f"{name}: the shell's main window is closed", (status, errors), (0, ""))
        try:
            return shell.wait(timeout=300)
        except subprocess.TimeoutExpired:
            shell.kill()
            return None

    def update_round_trip_case(self):
        """The shell's own update with the real installers: the installed release finds the next one in a signed
        manifest on a loopback server, downloads it, and installs it when the trader closes its last window."""
        s = self.suite
        name = "update round trip"
        print(name, flush=True)
        older, newer = self.version, raised_version(self.version)
        served = self.work / "update-site"
        served.mkdir(parents=True, exist_ok=True)
        server = LoopbackServer(served)
        # The throwaway key lives outside the repository (the project's scripts
        # refuse a private key inside it) and only for this case.
        keys = Path(tempfile.mkdtemp(prefix="zorvan-update-key-"))
        px = None
        try:
            made = subprocess.run(["bash", str(ROOT / "scripts/make-update-key.sh"), str(keys / "key")],
                                  capture_output=True, text=True)
            s.eq("round trip: the update key is made", made.returncode, 0)
            manifest_url = f"http://127.0.0.1:{server.port}/update.json"
            old_setup, new_setup = self.build_update_installers(manifest_url, keys / "key" / "update-public-key.hex")
            if old_setup is None or new_setup is None:
                return
            shutil.copyfile(new_setup, served / new_setup.name)
            signed = subprocess.run(
                ["bash", str(ROOT / "scripts/sign-update.sh"), "--key", str(keys / "key" / "update-key.pem"),
                 "--version", newer, "--url", f"http://127.0.0.1:{server.port}/{new_setup.name}",
                 "--installer", str(served / new_setup.name), "--out", str(served)],
                capture_output=True, text=True)
            s.eq("round trip: the manifest of the newer release is signed", signed.returncode, 0)
            # Only the public half was needed by the builds, the private one for the signature.
            shutil.rmtree(keys, ignore_errors=True)

            px = self.prefix()
            px.reg_add(USER_RUNTIME, "pv", "120.0.2210.91")
            s.eq(f"{name}: the older release installs", px.wine(str(old_setup), "/S").returncode, INSTALLED)
            exe = DEFAULT_DIR + "\\zorvan-exchange.exe"
            s.eq(f"{name}: the older release's entry and version resource",
                 (px.registry().get(UNINSTALL, {}).get("DisplayVersion"),
                  self.shell_control(px, "file-version", px.win(exe))[:2]), (older, (0, f"{older}.0\n")))
            places = self.write_user_data(px, DEFAULT_DIR, name)
            updates = px.unix(UPDATES_DIR)
            waiting_installer = updates / new_setup.name

            log_path = self.work / "round-trip-shell.log"
            with open(log_path, "w") as log:
                shell = self.start_installed_shell(px, DEFAULT_DIR, log)

                def downloaded():
                    if shell.poll() is not None:
                        raise AssertionError(f"the shell ended by itself with status {shell.returncode}: "
                                             + log_path.read_text()[-2000:])
                    return (updates / "waiting.json").is_file() and waiting_installer.is_file()
                # The first check comes 30 s after the start; a loaded machine is slow.
                wait_until("the update's download", downloaded, timeout=600, interval=1)
                s.check(f"{name}: the waiting record names the newer release",
                        f'"version":"{newer}"' in (updates / "waiting.json").read_text(),
                        (updates / "waiting.json").read_text())
                s.eq(f"{name}: the installer waits as it was published",
                     hashlib.sha256(waiting_installer.read_bytes()).hexdigest(),
                     hashlib.sha256(new_setup.read_bytes()).hexdigest())
                s.eq(f"{name}: the shell ends with status 0", self.end_shell(px, shell, name), 0)

            # The shell started the installer as it ended; it waits for the
            # shell's process, installs and ends.
            def installed():
                entry = px.registry().get(UNINSTALL, {})
                return entry.get("DisplayVersion") == newer and not prefix_processes(px.path, "-setup.exe")
            s.check(f"{name}: the installer runs and ends", eventually(installed, timeout=600, interval=2),
                    f"requests {server.requests}; shell: {log_path.read_text()[-2000:]}")
            reg = px.registry()
            s.eq(f"{name}: the Apps & features entry names the newer release",
                 reg.get(UNINSTALL, {}).get("DisplayVersion"), newer)
            s.eq(f"{name}: the installed program's version resource", self.shell_control(
                px, "file-version", px.win(exe))[:2], (0, f"{newer}.0\n"))
            s.check(f"{name}: the installer was fetched once",
                    sum(f"GET /{new_setup.name} " in r and '" 200 ' in r for r in server.requests) == 1,
                    repr(server.requests))

            # The next start is the new release, and it lets go of the installer it ran.
            with open(log_path, "w") as log:
                shell = self.start_installed_shell(px, DEFAULT_DIR, log)
                status, output, errors = self.shell_control(px, "running", "300")
                s.eq(f"{name}: the next start runs the newer release from the installed folder",
                     (status, output.lower().splitlines(), errors), (0, [f"{newer}.0", px.win(exe).lower()], ""))

                def left():
                    return sorted(p.name for p in updates.iterdir()) if updates.is_dir() else []
                # The shell tidies the folder on a thread of its own after the start.
                eventually(lambda: not left(), timeout=300, interval=1)
                s.eq(f"{name}: the Updates folder no longer holds the applied installer", left(), [])
                s.eq(f"{name}: the newer release ends with status 0", self.end_shell(px, shell, name), 0)
            self.check_user_data(places, name)
        finally:
            server.close()
            shutil.rmtree(keys, ignore_errors=True)
            if px is not None:
                px.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    suite = Suite()
    installers = Installers(args, suite)
    installers.work.mkdir(parents=True, exist_ok=True)
    print("building the installers", flush=True)
    suite.scenario("build", installers.build_installers)
    if suite.failed == 0:
        print("making the Wine prefix", flush=True)
        make_base(installers.base)
        suite.scenario("runtime", installers.runtime_cases)
        suite.scenario("upgrade", installers.upgrade_case)
        suite.scenario("scheme", installers.foreign_scheme_case)
        suite.scenario("interactive uninstall", installers.interactive_uninstall_cases)
        suite.scenario("update round trip", installers.update_round_trip_case)
    print(f"installer: {suite.passed} passed, {suite.failed} failed")
    return 1 if suite.failed or suite.passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
