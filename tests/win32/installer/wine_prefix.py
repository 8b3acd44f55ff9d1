"""Wine prefixes of the installer's tests: each case runs in a copy of one
base prefix set to Windows 10, and reads the registry back as Windows would."""

import os
import re
import shutil
import subprocess


class Prefix:
    """A Wine prefix of its own, copied from the base prefix."""

    def __init__(self, base, path):
        shutil.rmtree(path, ignore_errors=True)
        # The system files are shared through hard links; what Wine writes
        # (registry, .ini files, the user's folders) is copied.
        shutil.copytree(base, path, symlinks=True, copy_function=os.link,
                        ignore=shutil.ignore_patterns("*.reg", "*.ini", "users"))
        for item in base.rglob("*"):
            if item.suffix in (".reg", ".ini") and item.is_file() and "users" not in item.relative_to(base).parts:
                shutil.copy2(item, path / item.relative_to(base))
        shutil.copytree(base / "drive_c" / "users", path / "drive_c" / "users", symlinks=True)
        self.path = path
        self.env = wine_env(path)
        user = next(p.name for p in (path / "drive_c" / "users").iterdir() if p.name.lower() != "public")
        # One wineserver for the prefix's whole use: each start costs seconds.
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        # Wine's own services start with the first program and stay: they
        # must not hold the pipes of a later call's captured output.
        self.wine("cmd", "/c", "exit", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.vars = {"%APPDATA%": f"C:\\users\\{user}\\AppData\\Roaming",
                     "%LOCALAPPDATA%": f"C:\\users\\{user}\\AppData\\Local"}

    def win(self, path):
        """The Windows path with %APPDATA% and %LOCALAPPDATA% expanded."""
        for name, value in self.vars.items():
            path = path.replace(name, value)
        return path

    def unix(self, path):
        path = self.win(path)
        assert path[:3].upper() == "C:\\", path
        return self.path / "drive_c" / path[3:].replace("\\", "/")

    def wine(self, *args, timeout=120, **kw):
        return subprocess.run(["wine", *args], env=self.env, timeout=timeout, **kw)

    def reg_add(self, key, name, value, kind="REG_SZ"):
        which = ["/ve"] if name == "" else ["/v", name]
        self.wine("reg", "add", key, *which, "/t", kind, "/d", value, "/f", capture_output=True, check=True)

    def registry(self):
        """HKEY_CURRENT_USER\\Software as {key: {name: value}}."""
        out = self.unix("C:\\user-export.reg")
        out.unlink(missing_ok=True)
        self.wine("reg", "export", "HKEY_CURRENT_USER\\Software", "C:\\user-export.reg", "/y", capture_output=True)
        return parse_reg(out.read_bytes().decode("utf-16")) if out.exists() else {}

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True)
        shutil.rmtree(self.path, ignore_errors=True)


def wine_env(prefix):
    """Wine's environment for a prefix. Wine's menu builder stays off, so
    shortcuts made in the prefix make no menu entries on this machine; what
    Wine writes outside the prefix goes into the prefix's folder."""
    return dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d",
                XDG_DATA_HOME=str(prefix / "xdg-data"), XDG_CONFIG_HOME=str(prefix / "xdg-config"))


def make_base(path):
    shutil.rmtree(path, ignore_errors=True)
    env = wine_env(path)
    subprocess.run(["wine", "wineboot", "--init"], env=env, capture_output=True, timeout=300)
    # Wine answers Windows 7 by default; the installer wants 10 version 1607.
    subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d", "win10", "/f"], env=env,
                   capture_output=True, check=True)
    subprocess.run(["wineserver", "-w"], env=env, capture_output=True)


def parse_reg(text):
    """A registry export (REGEDIT 5): strings and DWORDs by key and value name ("" for the default)."""
    keys, current = {}, None
    text = re.sub(r"\\\r?\n\s*", "", text)  # continued lines
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
            continue
        m = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
        if current is None or not m:
            continue
        name = "" if m.group(1) == "@" else re.sub(r"\\(.)", r"\1", m.group(2))
        data = m.group(3)
        if data.startswith('"') and data.endswith('"'):
            current[name] = re.sub(r"\\(.)", r"\1", data[1:-1])
        elif data.startswith("dword:"):
            current[name] = int(data[6:], 16)
        else:
            current[name] = data
    return keys
