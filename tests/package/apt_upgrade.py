"""The package's apt repository: published, served on loopback, installed
from, refused when signed with another key, upgraded under a running shell.

Every apt call here reads only the repository's source (the bootstrap one of
the test, then the one the package installs), keeps its lists and downloads
in the test's own folder and never touches the machine's other sources.
"""

import json
import os
import re
import shutil
import socket
import subprocess
from pathlib import Path

from harness import APP_IDENTIFIER, Timeout, run, wait_until  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent.parent
PUBLISH = ROOT / "scripts" / "publish-apt-repo.sh"
MAKE_KEY = ROOT / "scripts" / "make-apt-key.sh"
EXECUTABLE = Path("/usr/bin/zorvan-exchange")
SOURCES = Path("/etc/apt/sources.list.d/zorvan-exchange.sources")
KEYRING = Path("/usr/share/keyrings/zorvan-exchange-archive-keyring.gpg")
SERVICES = ROOT / "tests" / "e2e" / "desktop_services.py"


def make_key(home, public):
    """A throw-away signing key in gpg home `home`; answers its fingerprint."""
    home.mkdir(mode=0o700, parents=True)
    env = dict(os.environ, GNUPGHOME=str(home))
    r = subprocess.run([str(MAKE_KEY), "--public", str(public), "--no-passphrase", "--name",
                        "Zorvan test archive <test@zorvan.example>"], env=env, capture_output=True, text=True,
                       timeout=120)
    if r.returncode != 0:
        raise RuntimeError("making a test key failed: " + r.stderr)
    return r.stdout.split()[-1]


def stop_agent(home):
    subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "gpg-agent"], capture_output=True)


class Repo:
    """A signed repository in a folder of its own, served over http on loopback."""

    def __init__(self, work, port):
        self.work = work
        self.dir = work / "repo"
        self.port = port
        self.url = f"http://127.0.0.1:{port}/"
        self.server = None
        self.lists = work / "apt-lists"
        self.archives = work / "apt-archives"
        for d in (self.lists / "partial", self.archives / "partial"):
            d.mkdir(parents=True, exist_ok=True)

    def publish(self, gnupg, key, debs, fresh=False):
        if fresh:
            shutil.rmtree(self.dir, ignore_errors=True)
        env = dict(os.environ, GNUPGHOME=str(gnupg))
        return subprocess.run([str(PUBLISH), "--key", key, "--out", str(self.dir), *map(str, debs)], env=env,
                              capture_output=True, text=True, timeout=300)

    def serve(self):
        self.dir.mkdir(parents=True, exist_ok=True)
        self.server = subprocess.Popen(
            ["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", str(self.dir),
             str(self.port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

        def up():
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                return True
            except OSError:
                return False
        wait_until("the repository's web server", up, 30)

    def stop(self):
        if self.server is not None:
            self.server.terminate()
            self.server.wait(10)
            self.server = None

    def apt(self, sources, *args):
        """apt-get reading only `sources`, with the test's own lists and downloads."""
        opts = ["-o", f"Dir::Etc::SourceList={sources}", "-o", "Dir::Etc::SourceParts=/nonexistent",
                "-o", f"Dir::State::Lists={self.lists}", "-o", f"Dir::Cache::Archives={self.archives}",
                "-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache=", "-o", "DPkg::Lock::Timeout=600",
                "-o", "APT::Get::List-Cleanup=false"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        return subprocess.run(["apt-get", "-y", "-q", *opts, *args], capture_output=True, text=True, env=env,
                              timeout=900)


def installed_version(package):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", package], capture_output=True, text=True)
    return r.stdout.split()[-1] if "install ok installed" in r.stdout else None


def module_paths(pid):
    """The web-process modules (the bridge's) that process pid has mapped."""
    try:
        maps = Path(f"/proc/{pid}/maps").read_text()
    except OSError:
        return set()
    return {line.split(None, 5)[5] for line in maps.splitlines()
            if len(line.split(None, 5)) == 6 and "libzorvan_bridge.so" in line}


def published_versions(repo):
    packages = (repo.dir / "dists/stable/main/binary-amd64/Packages").read_text()
    return sorted(re.findall(r"^Version: (\S+)$", packages, re.M))


class Upgrade:
    """The package installed from its repository and upgraded under a running shell."""

    def __init__(self, suite, checks, opts):
        self.s = suite
        self.checks = checks
        self.opts = opts
        work = Path(opts.apt_work)
        self.work = work
        self.key = (work / "key.fpr").read_text().strip()
        self.other_key = (work / "other.fpr").read_text().strip()
        self.repo = Repo(work, opts.apt_port)
        # The test's own source for the first installation: the package's one
        # comes with the package.
        keyring = work / "archive-keyring.gpg"
        subprocess.run(["gpg", "--batch", "--yes", "--dearmor", "--output", str(keyring),
                        str(work / "archive-key.asc")], check=True, capture_output=True)
        self.bootstrap = work / "bootstrap.sources"
        self.bootstrap.write_text(f"Types: deb\nURIs: {self.repo.url}\nSuites: stable\nComponents: main\n"
                                  f"Architectures: amd64\nSigned-By: {keyring}\n")

    def publish(self, what, gnupg, key, debs):
        r = self.repo.publish(self.work / gnupg, key, debs, fresh=True)
        self.s.check(f"publish-apt-repo.sh: {what}", r.returncode == 0 and
                     (self.repo.dir / "dists/stable/InRelease").exists(), r.stdout + r.stderr)
        return r.returncode == 0

    def install(self):
        """0.5.0 from the repository; answers whether it is installed."""
        s = self.s
        self.repo.serve()
        if not self.publish("0.5.0 published", "gnupg", self.key, [self.opts.deb]):
            return False
        s.eq("published: one release", published_versions(self.repo), ["0.5.0"])
        leaked = [p.name for p in self.repo.dir.rglob("*") if p.suffix in (".key", ".sec") or "private" in p.name]
        s.eq("published: no key material in the repository", leaked, [])
        r = self.repo.apt(self.bootstrap, "update")
        s.check("apt-get update from the repository", r.returncode == 0, r.stdout[-2000:] + r.stderr)
        r = self.repo.apt(self.bootstrap, "install", "zorvan-exchange")
        ok = s.eq("installed from the repository: 0.5.0", installed_version("zorvan-exchange"), "0.5.0")
        if not ok:
            s.check("apt-get install from the repository", False, r.stdout[-2000:] + r.stderr)
            return False
        text = SOURCES.read_text() if SOURCES.exists() else ""
        s.check("the package adds its repository to apt's sources",
                f"URIs: {self.repo.url}\n" in text and f"Signed-By: {KEYRING}\n" in text, text)
        s.check("the package's keyring is installed", KEYRING.is_file())
        return True

    def across_the_upgrade(self, d):
        s, c = self.s, self.checks
        services_log = d.dir / "services.jsonl"
        proc = d._start("desktop services", ["/usr/bin/python3", str(SERVICES), str(services_log),
                                              str(d.dir / "answer")], stdout=subprocess.PIPE, text=True)
        if proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in desktop services did not start")

        def notices():
            if not services_log.exists():
                return []
            entries = [json.loads(line) for line in services_log.read_text().splitlines() if line]
            return [e for e in entries if e["kind"] == "notify" and "next start" in e["body"]]

        since = d.log.mark()
        shell = subprocess.Popen([str(EXECUTABLE)], env=d.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                                 cwd=d.dir)
        d.shells.append(shell)
        _, pid = c.main_window(d)
        d.hello("main", since, 40)
        since = d.log.mark()
        s.answer("before the upgrade: open_popout", d.invoke("main", "open_popout", {
            "key": "before", "path": "/terminal/popout?who=before", "title": "Before"}), ("ok", None))
        d.hello("before", since)
        copies = d.dir / "runtime" / APP_IDENTIFIER / "web-extensions"

        # The same repository signed with another key: apt refuses it.
        if not self.publish("0.5.1 signed with another key", "other-gnupg", self.other_key,
                            [self.opts.deb, self.opts.deb_next]):
            return
        # apt keeps the lists it had and says why; the update itself counts as done.
        r = self.repo.apt(SOURCES, "update")
        s.check("another key: apt-get update refuses the repository's new lists",
                f"NO_PUBKEY {self.other_key[-16:]}" in r.stdout + r.stderr, r.stdout[-2000:] + r.stderr)
        self.repo.apt(SOURCES, "upgrade")
        s.eq("another key: nothing upgraded", installed_version("zorvan-exchange"), "0.5.0")

        if not self.publish("0.5.1 published", "gnupg", self.key, [self.opts.deb, self.opts.deb_next]):
            return
        s.eq("published: both releases", published_versions(self.repo), ["0.5.0", "0.5.1"])
        r = self.repo.apt(SOURCES, "update")
        s.check("apt-get update through the package's own source", r.returncode == 0, r.stdout[-2000:] + r.stderr)
        r = self.repo.apt(SOURCES, "upgrade")
        s.eq("apt-get upgrade brings 0.5.1", installed_version("zorvan-exchange"), "0.5.1")
        s.check("apt-get upgrade: status", r.returncode == 0, r.stdout[-2000:] + r.stderr)

        try:
            shown = wait_until("the notice of the new release", notices, 30)
        except Timeout:
            shown = []
        s.eq("the running shell tells which release the next start uses",
             [(n["summary"], n["body"]) for n in shown],
             [("Zorvan Exchange", "Zorvan Exchange 0.5.1 will be used at the next start")])
        s.answer("after the upgrade: the main window's page is answered",
                 d.invoke("main", "get_app_icon"), ("ok", "light"))
        s.answer("after the upgrade: the old pop-out's page is answered",
                 d.invoke("before", "get_app_icon"), ("ok", "light"))
        since = d.log.mark()
        s.answer("after the upgrade: open_popout", d.invoke("main", "open_popout", {
            "key": "after", "path": "/terminal/popout?who=after", "title": "After"}), ("ok", None))
        d.hello("after", since)
        s.answer("after the upgrade: the new pop-out's page is answered",
                 d.invoke("after", "get_app_icon"), ("ok", "light"))
        mapped = set()
        for web in d.web_processes(shell):
            mapped |= module_paths(web)
        foreign = sorted(p for p in mapped if not p.startswith(str(copies) + "/"))
        s.check("every web process runs the run's own copy of the modules", mapped and not foreign,
                f"mapped {sorted(mapped)}")
        s.eq("the notice is given once", len(notices()), 1)
        s.check("closing its windows ends the shell", c.close_shell(d, pid))
        s.eq("the run's copy of the modules is removed when it ends",
             sorted(p.name for p in copies.iterdir()) if copies.exists() else [], [])

    def cleanup(self):
        self.repo.stop()
        for home in ("gnupg", "other-gnupg"):
            stop_agent(self.work / home)
