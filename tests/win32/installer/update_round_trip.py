"""The pieces of the installer test's update round trip: the shell's test
builds at two releases, packed as a release is, and a loopback server that
publishes the signed manifest and the newer installer."""

import functools
import http.server
import os
import re
import shutil
import subprocess
import threading
from pathlib import Path

# What of the source tree is never copied: build folders, version control,
# editor and interpreter leftovers (as .gitignore has it).
SKIPPED_AT_TOP = re.compile(r"^(build.*|\.git|out)$")
SKIPPED = re.compile(r"^(__pycache__|.*\.swp)$")


def raised_version(version):
    """The next patch release after MAJOR.MINOR.PATCH."""
    major, minor, patch = (int(n) for n in version.split("."))
    return f"{major}.{minor}.{patch + 1}"


def sync_tree(source, tree, version):
    """Makes tree a copy of the source tree whose src/config.h names version as
    APP_VERSION, as a release raises it. Files already as wanted are left as
    they are, so that a copy made by an earlier run rebuilds only what changed."""
    wanted = set()
    for folder, dirs, files in os.walk(source):
        here = Path(folder)
        top = here == source
        dirs[:] = [d for d in dirs if not SKIPPED.match(d) and not (top and SKIPPED_AT_TOP.match(d))]
        for name in files:
            if SKIPPED.match(name) or (top and SKIPPED_AT_TOP.match(name)):
                continue
            relative = (here / name).relative_to(source)
            wanted.add(relative)
            content = (here / name).read_bytes()
            if relative == Path("src/config.h"):
                content, count = re.subn(rb'APP_VERSION = "[0-9]+\.[0-9]+\.[0-9]+";',
                                         b'APP_VERSION = "' + version.encode() + b'";', content)
                assert count == 1, "src/config.h names no APP_VERSION"
            target = tree / relative
            if not target.is_file() or target.read_bytes() != content:
                target.parent.mkdir(parents=True, exist_ok=True)
                target.unlink(missing_ok=True)
                target.write_bytes(content)
            shutil.copymode(here / name, target)
    # Files the source no longer has would still be found by the build's globs.
    for item in sorted(tree.rglob("*"), reverse=True):
        if item.is_file() and item.relative_to(tree) not in wanted:
            item.unlink()


def webview2_sdk(build):
    """The WebView2 SDK the tests' build folder restored (its build/native folder)."""
    found = sorted(build.glob("nuget/microsoft.web.webview2/*/build/native/include/WebView2.h"))
    assert found, f"no WebView2 SDK restored in {build}"
    return found[-1].parents[1]


def package_test_build(tree, build, sdk, env, update_url, update_key):
    """The installer of tree's shell as a release is packed (scripts/package-windows.sh), built in build as a test
    build, which may fetch its manifest and installer over loopback http. Answers (exit status, output, installer)."""
    # The setting that makes a test build stays in the folder's cache; the
    # packaging script sets everything else (the update settings are given
    # here too, since a folder of an earlier run names that run's key, gone
    # by now). The SDK is the one the tests' build restored, so that no other
    # folder fetches it again.
    configure = subprocess.run(
        ["cmake", "-S", str(tree), "-B", str(build), f"-DCMAKE_TOOLCHAIN_FILE={tree}/cmake/mingw-w64-x86_64.cmake",
         "-DCMAKE_BUILD_TYPE=Release", "-DZORVAN_TEST_BUILD=ON", "-DZORVAN_WITH_TESTS=OFF",
         f"-DZORVAN_WEBVIEW2_DIR={sdk}", f"-DZORVAN_UPDATE_URL={update_url}",
         f"-DZORVAN_UPDATE_PUBLIC_KEY_FILE={update_key}"], env=env, capture_output=True, text=True, timeout=600)
    if configure.returncode != 0:
        return configure.returncode, configure.stdout + configure.stderr, None
    run = subprocess.run(["bash", str(tree / "scripts/package-windows.sh"), "--build", str(build),
                          "--update-url", update_url, "--update-key", str(update_key)],
                         env=env, capture_output=True, text=True, timeout=3600)
    lines = run.stdout.strip().splitlines()
    installer = Path(lines[-1]) if run.returncode == 0 and lines else None
    return run.returncode, run.stdout + run.stderr, installer


class _Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        self.server.requests.append(format % args)


class LoopbackServer:
    """Serves a folder over http on 127.0.0.1 at a port of its own, recording each request's line and status."""

    def __init__(self, folder):
        self.httpd = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(_Handler, directory=str(folder)))
        self.httpd.requests = []
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def requests(self):
        return list(self.httpd.requests)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=10)


def prefix_processes(prefix, word):
    """The command lines of running Wine processes of prefix whose command line holds word (any case)."""
    found = []
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit() or int(proc.name) == os.getpid():
            continue
        try:
            environ = (proc / "environ").read_bytes().split(b"\0")
            command = (proc / "cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if f"WINEPREFIX={prefix}".encode() in environ and word.lower() in command.lower():
            found.append(command.strip())
    return found
