#!/usr/bin/env python3
"""Start-up, memory and bridge round-trip figures of the desktop shell.

Serves a small terminal page over HTTPS on localhost, starts the program
several times (each with a fresh home folder) and reports medians:
  - process start to the terminal page's load event, for the shell and for a
    bare WebKitGTK window loading the same page;
  - proportional set size of the shell process and of its web and network
    processes, two seconds after the load;
  - the median round trip of 1,000 get_app_icon calls made by the page
    (20 batches of 50, since performance.now() ticks in whole milliseconds).
Run by scripts/bench-shell.sh inside Xvfb, a window manager and a session bus.
"""
import argparse, http.server, json, os, shutil, signal, ssl, statistics, subprocess, sys, tempfile, threading, time

PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><body><h1>terminal</h1><script>
addEventListener('load', async () => {
  await fetch('/loaded', {method: 'POST'});
  if (!window.zorvan) return;
  const batches = [];
  for (let b = 0; b < 20; b++) {
    const t0 = performance.now();
    for (let i = 0; i < 50; i++) await window.zorvan.invoke('get_app_icon');
    batches.push((performance.now() - t0) / 50);
  }
  batches.sort((a, b) => a - b);
  await fetch('/rt', {method: 'POST', body: String((batches[9] + batches[10]) / 2)});
});
</script>"""


class Events:
    def __init__(self):
        self.cond = threading.Condition()
        self.items = {}

    def put(self, key, value):
        with self.cond:
            self.items[key] = value
            self.cond.notify_all()

    def wait(self, key, timeout):
        with self.cond:
            self.cond.wait_for(lambda: key in self.items, timeout)
            return self.items.get(key)


EVENTS = Events()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        body = PAGE.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        now = time.monotonic()
        data = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        EVENTS.put(self.path, (now, data))
        self.send_response(204)
        self.end_headers()


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def run_once(command, want_rt):
    home = tempfile.mkdtemp(prefix="zorvan-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache", NO_AT_BRIDGE="1")
    EVENTS.items.clear()
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    result = {}
    try:
        loaded = EVENTS.wait("/loaded", 60)
        if loaded is None:
            raise RuntimeError(f"{command[0]}: the page never loaded")
        result["load_ms"] = (loaded[0] - start) * 1000
        time.sleep(2)
        memory = {"ui": 0, "web": 0, "network": 0, "other": 0}
        for pid in descendants(proc.pid):
            comm = name(pid)
            kind = "ui" if pid == proc.pid else "web" if "WebProc" in comm else "network" if "Network" in comm \
                else "other"
            memory[kind] += pss_kib(pid)
        result["pss_mib"] = {k: v / 1024 for k, v in memory.items()}
        if want_rt:
            rt = EVENTS.wait("/rt", 120)
            if rt is None:
                raise RuntimeError("no round-trip figure came back")
            result["rt_ms"] = float(rt[1])
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    url = f"https://localhost:{args.port}/terminal"
    runs = {"shell": [], "bare": []}
    for _ in range(args.runs):
        runs["shell"].append(run_once([args.shell], True))
        runs["bare"].append(run_once([args.bare, url, args.cert], False))

    def med(kind, *path):
        values = []
        for r in runs[kind]:
            v = r
            for p in path:
                v = v[p]
            values.append(v)
        return statistics.median(values)

    report = {
        "runs": args.runs,
        "start_to_load_ms": {"shell": round(med("shell", "load_ms")), "bare_webkitgtk": round(med("bare", "load_ms"))},
        "pss_mib": {kind: {k: round(med(kind, "pss_mib", k), 1) for k in ("ui", "web", "network", "other")}
                    for kind in ("shell", "bare")},
        "get_app_icon_round_trip_ms": round(med("shell", "rt_ms"), 3),
    }
    print(json.dumps(report, indent=2))
    server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
