#!/usr/bin/env python3
"""The desktop shell's figures next to a bare WebKitGTK program.

Serves a small terminal page over HTTPS on localhost. The same page drives
the shell (through window.zorvan.invoke) and the bare program (through the
engine's script message with reply, the floor of any bridge): it reports its
load, then runs the jobs this script hands it. For each program, in a fresh
home folder each run:
  - start to the terminal page's load event;
  - open_popout to the pop-out page's load event, one after the other, 20
    times (median), and the proportional set size summed over the program
    and all its child processes, with the number of web processes, at 0, 1,
    5 and 20 pop-outs;
  - the bridge round trip (get_app_icon; the bare program's reply is the
    floor): median and 99th percentile over 100 batches of 100 calls, since
    performance.now() ticks in whole milliseconds; and the throughput with
    100 calls in flight;
  - the call latency (one call after the other, each timed) while all 20
    pop-out windows are moved 500 times a second for 10 s;
  - start to all 21 pages loaded with 20 pop-outs to restore (the shell's
    remembered ones; the bare program opening 21 related views).
The bare program runs twice: with every view related to the first (one web
process, the goal's baseline) and unrelated (a web process per window, as the
shell had before it shared them). Prints the medians over the runs as JSON,
with each shell figure's ratio to the related bare program.
Run by scripts/bench-shell.sh inside Xvfb, a window manager and a session bus.
"""
import argparse, ctypes, http.server, json, os, queue, shutil, signal, ssl, statistics, subprocess, sys, tempfile
import threading, time
from urllib.parse import parse_qs, urlparse

PAGE = """<!doctype html><meta charset="utf-8"><title>bench</title><body><h1>terminal</h1><script>
const who = new URLSearchParams(location.search).get('who') || 'main';
const call = window.zorvan
  ? (c, a) => window.zorvan.invoke(c, a)
  : (c, a) => window.webkit.messageHandlers.floor.postMessage(c === 'open_popout' ? {open: a.path} : 'icon');
const post = (path, body) => fetch(path, {method: 'POST', body: body === undefined ? '' : JSON.stringify(body)});
const jobs = {
  async open(job) {
    await post('/mark?who=' + job.key);
    await call('open_popout', {key: job.key, path: '/terminal/popout?who=' + job.key, title: 'Pop ' + job.key});
  },
  async rt() {
    const batches = [];
    for (let b = 0; b < 100; b++) {
      const t0 = performance.now();
      for (let i = 0; i < 100; i++) await call('get_app_icon', {});
      batches.push((performance.now() - t0) / 100);
    }
    return batches;
  },
  async tp() {
    const total = 10000, inFlight = 100;
    let started = 0;
    const t0 = performance.now();
    const lane = async () => { while (started < total) { started++; await call('get_app_icon', {}); } };
    await Promise.all(Array.from({length: inFlight}, lane));
    return total / ((performance.now() - t0) / 1000);
  },
  async storm(job) {
    const out = [];
    const end = performance.now() + job.ms;
    while (performance.now() < end) {
      const t0 = performance.now();
      await call('get_app_icon', {});
      out.push(performance.now() - t0);
      await new Promise((done) => setTimeout(done, 2));
    }
    return out;
  },
};
addEventListener('load', async () => {
  await post('/loaded?who=' + who);
  if (who !== 'main') return;
  for (;;) {
    const job = await (await fetch('/job')).json();
    const value = await jobs[job.kind](job);
    await post('/result', value === undefined ? null : value);
  }
});
</script>"""


class Events:
    def __init__(self):
        self.cond = threading.Condition()
        self.items = {}
        self.jobs = queue.Queue()

    def reset(self):
        with self.cond:
            self.items = {}
        self.jobs = queue.Queue()

    def put(self, key, value):
        with self.cond:
            self.items[key] = value
            self.cond.notify_all()

    def wait(self, key, timeout):
        with self.cond:
            self.cond.wait_for(lambda: key in self.items, timeout)
            return self.items.pop(key, None)

    def count(self, prefix):
        with self.cond:
            return sum(1 for k in self.items if k.startswith(prefix))


EVENTS = Events()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", kind="text/html; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/job":
            job = EVENTS.jobs.get()
            return self.reply(200, json.dumps(job).encode(), "application/json")
        self.reply(200, PAGE.encode())

    def do_POST(self):
        now = time.monotonic()
        data = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        url = urlparse(self.path)
        who = parse_qs(url.query).get("who", [""])[0]
        EVENTS.put(f"{url.path}:{who}" if who else url.path, (now, data))
        self.reply(204)


def tree(pid):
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


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory(pid):
    time.sleep(2)
    pids = tree(pid)
    return {"pss_mib": round(sum(pss_kib(p) for p in pids) / 1024, 1),
            "web_processes": sum(1 for p in pids if comm(p).startswith("WebKitWebProces"))}


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


class Mover:
    """Moves windows through Xlib, as a fast drag would, at a fixed rate."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)

    def storm(self, windows, rate, seconds):
        moves, start = 0, time.monotonic()
        while time.monotonic() - start < seconds:
            due = int((time.monotonic() - start) * rate)
            while moves < due:
                w = windows[moves % len(windows)]
                step = (moves // len(windows)) % 40
                self.x.XMoveWindow(self.display, w, 100 + 10 * step, 100 + 5 * step)
                moves += 1
            self.x.XFlush(self.display)
            time.sleep(0.001)
        return moves / (time.monotonic() - start)


def pop_windows(pid):
    out = subprocess.run(["xdotool", "search", "--pid", str(pid), "--name", "^Pop"], capture_output=True, text=True)
    return [int(w) for w in out.stdout.split()]


class Program:
    def __init__(self, name, command, is_shell):
        self.name, self.command, self.is_shell = name, command, is_shell

    def start(self, home, restore=0):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                   XDG_CACHE_HOME=f"{home}/cache", NO_AT_BRIDGE="1")
        command = list(self.command)
        if self.is_shell and restore:
            store = {f"r{i}": {"path": f"/terminal/popout?who=r{i}", "title": f"Pop r{i}", "w": 520.0, "h": 380.0}
                     for i in range(restore)}
            os.makedirs(f"{home}/data/exchange.zorvan.desktop", exist_ok=True)
            with open(f"{home}/data/exchange.zorvan.desktop/popouts.json", "w") as f:
                json.dump(store, f, separators=(",", ":"))
        elif restore:
            command += ["restore", str(restore)]
        EVENTS.reset()
        start = time.monotonic()
        proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        return proc, start


def job(kind, timeout=300, **fields):
    EVENTS.jobs.put(dict(kind=kind, **fields))
    result = EVENTS.wait("/result", timeout)
    if result is None:
        raise RuntimeError(f"job {kind} never finished")
    return json.loads(result[1]) if result[1] else None


def stop(proc, home):
    os.killpg(proc.pid, signal.SIGTERM)
    proc.wait()
    shutil.rmtree(home, ignore_errors=True)


def run_once(program, storm):
    home = tempfile.mkdtemp(prefix="zorvan-bench-")
    proc, start = program.start(home)
    r = {}
    try:
        loaded = EVENTS.wait("/loaded:main", 60)
        if loaded is None:
            raise RuntimeError(f"{program.name}: the page never loaded")
        r["start_ms"] = (loaded[0] - start) * 1000
        r["memory"] = {"0": memory(proc.pid)}
        opens = []
        for i in range(20):
            key = f"p{i}"
            job("open", key=key)
            mark = EVENTS.wait(f"/mark:{key}", 10)
            done = EVENTS.wait(f"/loaded:{key}", 60)
            if mark is None or done is None:
                raise RuntimeError(f"{program.name}: pop-out {key} never loaded")
            opens.append((done[0] - mark[0]) * 1000)
            if i + 1 in (1, 5, 20):
                r["memory"][str(i + 1)] = memory(proc.pid)
        r["open_ms"] = statistics.median(opens)
        batches = job("rt")
        r["rt_ms"] = statistics.median(batches)
        r["rt_p99_ms"] = percentile(batches, 0.99)
        r["calls_per_s"] = job("tp")
        if storm:
            windows = pop_windows(proc.pid)
            EVENTS.jobs.put({"kind": "storm", "ms": 10000})
            rate = Mover().storm(windows, 500, 10)
            result = EVENTS.wait("/result", 60)
            latencies = json.loads(result[1])
            r["storm"] = {"windows": len(windows), "moves_per_s": round(rate), "calls": len(latencies),
                          "p50_ms": statistics.median(latencies), "p99_ms": percentile(latencies, 0.99),
                          "max_ms": max(latencies)}
    finally:
        stop(proc, home)
    return r


def restore_once(program, count):
    home = tempfile.mkdtemp(prefix="zorvan-bench-")
    proc, start = program.start(home, restore=count)
    try:
        deadline = time.monotonic() + 120
        while EVENTS.count("/loaded:") < count + 1:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{program.name}: only {EVENTS.count('/loaded:')} pages loaded")
            time.sleep(0.005)
        with EVENTS.cond:
            last = max(v[0] for k, v in EVENTS.items.items() if k.startswith("/loaded:"))
        return (last - start) * 1000
    finally:
        stop(proc, home)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    origin = f"https://localhost:{args.port}"
    programs = [Program("shell", [args.shell], True),
                Program("bare_related", [args.bare, origin, args.cert, "related"], False),
                Program("bare_unrelated", [args.bare, origin, args.cert, "unrelated"], False)]
    runs = {p.name: [] for p in programs}
    restores = {p.name: [] for p in programs[:2]}
    for _ in range(args.runs):
        for p in programs:
            runs[p.name].append(run_once(p, storm=p.name != "bare_unrelated"))
        for p in programs[:2]:
            restores[p.name].append(restore_once(p, 20))

    def med(name, *path):
        values = []
        for r in runs[name]:
            for key in path:
                r = r[key]
            values.append(r)
        return round(statistics.median(values), 3)

    figures = {}
    for p in programs:
        n = p.name
        f = {"start_to_load_ms": med(n, "start_ms"), "open_popout_to_loaded_ms": med(n, "open_ms"),
             "pss_mib": {k: med(n, "memory", k, "pss_mib") for k in ("0", "1", "5", "20")},
             "web_processes": {k: med(n, "memory", k, "web_processes") for k in ("0", "1", "5", "20")},
             "round_trip_ms": med(n, "rt_ms"), "round_trip_p99_ms": med(n, "rt_p99_ms"),
             "calls_per_s_100_in_flight": round(med(n, "calls_per_s"))}
        if n in restores:
            f["start_to_21_loaded_ms"] = round(statistics.median(restores[n]))
        if n != "bare_unrelated":
            f["during_moves"] = {k: med(n, "storm", k) for k in ("windows", "moves_per_s", "calls", "p50_ms",
                                                                 "p99_ms", "max_ms")}
        figures[n] = f
    shell, bare, before = figures["shell"], figures["bare_related"], figures["bare_unrelated"]
    ratio = lambda a, b: round(a / b, 2) if b else None
    report = {
        "runs": args.runs,
        "load_average": os.getloadavg(),
        "figures": figures,
        "ratios_to_related_bare": {
            "pss_20_popouts": [ratio(shell["pss_mib"]["20"], bare["pss_mib"]["20"]), "goal <= 1.15"],
            "pss_20_popouts_vs_a_process_each": [ratio(shell["pss_mib"]["20"], before["pss_mib"]["20"]),
                                                 "goal <= 0.5"],
            "open_popout_to_loaded": [ratio(shell["open_popout_to_loaded_ms"], bare["open_popout_to_loaded_ms"]),
                                      "goal <= 1.2"],
            "start_to_21_loaded": [ratio(shell["start_to_21_loaded_ms"], bare["start_to_21_loaded_ms"]),
                                   "goal <= 1.2"],
            "round_trip": [ratio(shell["round_trip_ms"], bare["round_trip_ms"]), "goal <= 1.15"],
            "round_trip_p99": [ratio(shell["round_trip_p99_ms"], bare["round_trip_p99_ms"]), "no goal"],
            "throughput_100_in_flight": [ratio(shell["calls_per_s_100_in_flight"], bare["calls_per_s_100_in_flight"]),
                                         "goal >= 0.9"],
            "call_p99_during_moves": [ratio(shell["during_moves"]["p99_ms"], bare["during_moves"]["p99_ms"]),
                                      f"goal: p99 <= 20 ms (shell {shell['during_moves']['p99_ms']} ms)"],
        },
    }
    print(json.dumps(report, indent=2))
    server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
