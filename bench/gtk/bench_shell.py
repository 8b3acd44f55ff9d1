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
  - start to all 21 pages loaded with 20 pop-outs to restore (the shell's
    remembered ones; the bare program opening 21 related views).
With --storm-rounds N it measures only the page's calls while its 20
pop-outs are moved and resized through the X server: per storm (10 s at
each rate of --rates requests a second, every --resize-every-th request a
resize) the calls completed, one after the other with a 2 ms pause, as a
ratio to the bare program's in the same round, and the per-call median, p99
and worst, with each process's CPU share (and its main thread's), the whole
machine's, and the time main threads waited for a free CPU; then the shell's
get_app_icon and set_app_icon time per call.
The shell and the bare program run in pairs, the first of each round
alternating, and each figure is printed as min, median and max over rounds.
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
  async bridge(job) {
    // The clock's step: the smallest difference between two readings that differ.
    let tick = Infinity;
    for (let i = 0; i < 20; i++) {
      const a = performance.now();
      let b = a;
      while (b === a) b = performance.now();
      tick = Math.min(tick, b - a);
    }
    for (let i = 0; i < job.warmup; i++) await call('get_app_icon', {});
    // The round trip: the mean per call of each batch, one call after the
    // other, and each single call's time (as fine as the clock's step).
    const batches = [], single = [];
    for (let b = 0; b < job.batches; b++) {
      const t0 = performance.now();
      let t1 = t0;
      for (let i = 0; i < job.batch; i++) {
        await call('get_app_icon', {});
        const t2 = performance.now();
        single.push(t2 - t1);
        t1 = t2;
      }
      batches.push((t1 - t0) / job.batch);
    }
    const rates = {};
    for (const n of job.inFlight) {
      let started = 0;
      const t0 = performance.now();
      const lane = async () => { while (started < job.total) { started++; await call('get_app_icon', {}); } };
      await Promise.all(Array.from({length: n}, lane));
      rates[n] = job.total / ((performance.now() - t0) / 1000);
    }
    return {tick, batches, single, rates};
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
  async icon(job) {
    // Mean per call over batches (the clock ticks in whole milliseconds),
    // and the slowest single call.
    const means = [];
    let worst = 0;
    for (let b = 0; b < job.batches; b++) {
      const t0 = performance.now();
      for (let i = 0; i < 20; i++) {
        const t1 = performance.now();
        await call(job.command, {variant: i % 2 ? 'light' : 'dark'});
        worst = Math.max(worst, performance.now() - t1);
      }
      means.push((performance.now() - t0) / 20);
    }
    return {means, worst};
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
        # Cross-origin isolation: the engine then gives the page a finer clock.
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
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


def main_thread_schedstat(pid):
    """The process's main thread so far, in ns: the CPU time it has run, and
    the time it was ready to run but waited for a free CPU."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        ran, waited = f.read().split()[:2]
    return int(ran), int(waited)


def loop_cpu_ns(pid):
    """CPU time the program's main thread (its loop) has run so far, in ns."""
    return main_thread_schedstat(pid)[0]


def cpu_ticks(pids):
    """CPU time (user and system, in clock ticks) of each thread of these
    processes, keyed by (pid, tid)."""
    out = {}
    for p in pids:
        try:
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tids:
            try:
                with open(f"/proc/{p}/task/{t}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                out[(p, int(t))] = int(fields[11]) + int(fields[12])
            except (OSError, ValueError, IndexError):
                pass
    return out


def run_queue_waits_ns(pids):
    """Time each process's main thread has spent ready to run but waiting for
    a CPU so far, in ns, by pid."""
    out = {}
    for p in pids:
        try:
            out[p] = main_thread_schedstat(p)[1]
        except (OSError, ValueError):
            pass
    return out


def machine_busy_ticks():
    """Busy CPU time of the whole machine so far, in clock ticks: what every
    process and the kernel's own threads ran."""
    with open("/proc/stat") as f:
        user, nice, system, _idle, _iowait, irq, softirq, steal = (int(v) for v in f.readline().split()[1:9])
    return user + nice + system + irq + softirq + steal


def display_pids():
    """The X server and the window manager: they serve both programs."""
    return [int(e) for e in os.listdir("/proc") if e.isdigit() and comm(int(e)) in ("Xvfb", "openbox")]


def cpu_shares(before, after, seconds):
    """Each process's share of one CPU between two cpu_ticks, summed by its
    name, and its main thread's own share ("name main")."""
    hz = os.sysconf("SC_CLK_TCK")
    shares = {}
    for (p, t), ticks in after.items():
        share = (ticks - before.get((p, t), ticks)) / hz / seconds
        name = comm(p)
        shares[name] = shares.get(name, 0) + share
        if t == p:
            shares[f"{name} main"] = shares.get(f"{name} main", 0) + share
    return {name: round(share, 3) for name, share in sorted(shares.items())}


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


class Mover:
    """Moves and resizes windows through the X server (Xlib), as fast drags
    would, at a fixed rate of requests."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
        self.x.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def storm(self, windows, rate, seconds, resize_every=0):
        """Every request moves a window, except every resize_every-th (when
        not 0), which resizes one. Answers the requests made per second."""
        requests, start = 0, time.monotonic()
        while time.monotonic() - start < seconds:
            due = int((time.monotonic() - start) * rate)
            while requests < due:
                w = windows[requests % len(windows)]
                step = (requests // len(windows)) % 40
                if resize_every and requests % resize_every == resize_every - 1:
                    self.x.XResizeWindow(self.display, w, 480 + 4 * step, 340 + 3 * step)
                else:
                    self.x.XMoveWindow(self.display, w, 100 + 10 * step, 100 + 5 * step)
                requests += 1
            self.x.XFlush(self.display)
            time.sleep(0.001)
        return requests / (time.monotonic() - start)


def pop_windows(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Pop"],
                         capture_output=True, text=True)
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


def open_popouts(program, count):
    for i in range(count):
        key = f"p{i}"
        job("open", key=key)
        if EVENTS.wait(f"/mark:{key}", 10) is None or EVENTS.wait(f"/loaded:{key}", 60) is None:
            raise RuntimeError(f"{program.name}: pop-out {key} never loaded")


def storm_once(program, rates, seconds, resize_every, icon_batches, perf_dir=None):
    """One program: 20 pop-outs, then for each rate the page's calls while the
    pop-outs are moved and resized; for the shell, set_app_icon's time."""
    home = tempfile.mkdtemp(prefix="zorvan-bench-")
    proc, _ = program.start(home)
    r = {}
    try:
        if EVENTS.wait("/loaded:main", 60) is None:
            raise RuntimeError(f"{program.name}: the page never loaded")
        open_popouts(program, 20)
        time.sleep(1)
        windows = pop_windows(proc.pid)
        if len(windows) < 20:
            raise RuntimeError(f"{program.name}: {len(windows)} pop-out windows found, not 20")
        mover = Mover()
        for rate in rates:
            EVENTS.jobs.put({"kind": "storm", "ms": seconds * 1000})
            watched = tree(proc.pid) + display_pids()
            before, ticks, busy = loop_cpu_ns(proc.pid), cpu_ticks(watched), machine_busy_ticks()
            waits = run_queue_waits_ns(watched)
            profiler = None
            if perf_dir:
                # Samples every watched process during the storm, with call
                # graphs, for `perf report -i`.
                profiler = subprocess.Popen(
                    ["perf", "record", "-q", "-F", "499", "-g", "-o", f"{perf_dir}/{program.name}-{rate}.data",
                     "-p", ",".join(str(p) for p in watched), "--", "sleep", str(seconds)],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            made = mover.storm(windows, rate, seconds, resize_every)
            if profiler:
                profiler.wait()
            loop_share = (loop_cpu_ns(proc.pid) - before) / 1e9 / seconds
            processes = cpu_shares(ticks, cpu_ticks(watched), seconds)
            # A main thread's time ready to run with no CPU free: how saturated
            # the machine left it.
            for p, waited in run_queue_waits_ns(watched).items():
                if p in waits:
                    key = f"{comm(p)} main waiting for a CPU"
                    processes[key] = round(processes.get(key, 0) + (waited - waits[p]) / 1e9 / seconds, 3)
            processes["whole machine"] = round((machine_busy_ticks() - busy) / os.sysconf("SC_CLK_TCK") / seconds, 3)
            result = EVENTS.wait("/result", 120)
            if result is None:
                raise RuntimeError(f"{program.name}: the calls during the storm never ended")
            latencies = json.loads(result[1])
            r[str(rate)] = {"requests_per_s": round(made), "calls": len(latencies), "loop_cpu_share": loop_share,
                            "cpu_share_by_process": processes,
                            "p50_ms": statistics.median(latencies), "p99_ms": percentile(latencies, 0.99),
                            "max_ms": max(latencies)}
            time.sleep(1)  # the last frame's work settles before the next rate
        mover.close()
        if program.is_shell and icon_batches:
            for command in ("get_app_icon", "set_app_icon"):
                # The loop's share: what its thread ran per call, whatever
                # the X server and the window manager do meanwhile.
                before = loop_cpu_ns(proc.pid)
                timed = job("icon", command=command, batches=icon_batches)
                loop_ms = (loop_cpu_ns(proc.pid) - before) / 1e6 / (20 * icon_batches)
                r[command] = {"mean_ms": statistics.median(timed["means"]), "max_ms": timed["worst"],
                              "loop_ms": loop_ms}
    finally:
        stop(proc, home)
    return r


def storm_main(args, shell, bare):
    """Paired rounds, shell and bare program in turn, the first of each round
    alternating; each round's ratio of calls completed, with min and max."""
    rates = [int(v) for v in args.rates.split(",")]
    rounds = []
    for n in range(args.storm_rounds):
        order = [shell, bare] if n % 2 == 0 else [bare, shell]
        got = {p.name: storm_once(p, rates, args.seconds, args.resize_every, args.icon_batches, args.perf_dir)
               for p in order}
        rounds.append(got)
        print(f"round {n + 1}/{args.storm_rounds} ({order[0].name} first), load {os.getloadavg()[0]:.2f}: "
              + ", ".join(f"{rate}/s: shell {got['shell'][str(rate)]['calls']} calls"
                          f" (p99 {got['shell'][str(rate)]['p99_ms']:.0f} ms,"
                          f" worst {got['shell'][str(rate)]['max_ms']:.0f} ms),"
                          f" bare {got['bare_related'][str(rate)]['calls']}" for rate in rates),
              file=sys.stderr, flush=True)

    def span(values, digits=2):
        values = sorted(values)
        return {"min": round(values[0], digits), "median": round(statistics.median(values), digits),
                "max": round(values[-1], digits)}

    report = {"rounds": args.storm_rounds, "seconds_per_storm": args.seconds, "pop_outs": 20,
              "one_request_in_resizes": args.resize_every, "load_average_at_end": os.getloadavg(), "storms": {}}
    for rate in rates:
        key = str(rate)
        shell_rounds = [r["shell"][key] for r in rounds]
        bare_rounds = [r["bare_related"][key] for r in rounds]
        report["storms"][f"{rate} requests/s"] = {
            "requests_per_s": span([r["requests_per_s"] for r in shell_rounds + bare_rounds], 0),
            "calls_completed_ratio_shell_to_bare": span([s["calls"] / b["calls"]
                                                         for s, b in zip(shell_rounds, bare_rounds)]),
            "shell": {k: span([r[k] for r in shell_rounds], 2) for k in ("calls", "p50_ms", "p99_ms", "max_ms",
                                                                          "loop_cpu_share")},
            "bare": {k: span([r[k] for r in bare_rounds], 2) for k in ("calls", "p50_ms", "p99_ms", "max_ms",
                                                                        "loop_cpu_share")},
            # Where the CPU went during the storm: each program's processes,
            # the X server and the window manager, by name.
            "cpu_share_by_process": {
                side: {name: span([r["cpu_share_by_process"].get(name, 0) for r in side_rounds])
                       for name in sorted({n for r in side_rounds for n in r["cpu_share_by_process"]})}
                for side, side_rounds in (("shell", shell_rounds), ("bare", bare_rounds))},
            "targets": "ratio >= 0.9, shell p99 <= 20 ms, shell worst <= 50 ms",
        }
    if args.icon_batches:
        report["shell_icon_calls_ms"] = {
            command: {"loop_thread_cpu_per_call": span([r["shell"][command]["loop_ms"] for r in rounds], 3),
                      "mean_per_call": span([r["shell"][command]["mean_ms"] for r in rounds]),
                      "slowest_call": span([r["shell"][command]["max_ms"] for r in rounds], 1)}
            for command in ("get_app_icon", "set_app_icon")}
        report["shell_icon_calls_ms"]["target"] = "set_app_icon <= 5 ms of loop time (the loop thread's CPU per call)"
    print(json.dumps(report, indent=2))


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
    parser.add_argument("--storm-rounds", type=int, default=0,
                        help="only the storm figures: this many paired rounds")
    parser.add_argument("--rates", default="125,500", help="requests per second, one storm each")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--resize-every", type=int, default=6, help="every n-th request resizes; 0: moves only")
    parser.add_argument("--perf-dir", help="record each storm with perf into this folder")
    parser.add_argument("--icon-batches", type=int, default=10, help="batches of 20 icon calls per round")
    parser.add_argument("--bridge-rounds", type=int, default=0,
                        help="only the bridge figures (bench_bridge.py): this many paired rounds")
    parser.add_argument("--bridge-warmup", type=int, default=2000)
    parser.add_argument("--bridge-batches", type=int, default=100, help="round-trip batches per round")
    parser.add_argument("--bridge-batch", type=int, default=100, help="calls per round-trip batch")
    parser.add_argument("--bridge-calls", type=int, default=30000, help="calls at each number in flight")
    parser.add_argument("--bridge-in-flight", default="1,10,100", help="numbers of calls in flight, one run each")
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
    if args.bridge_rounds:
        import bench_bridge
        print(json.dumps(bench_bridge.bridge_main(sys.modules[__name__], args, programs[0], programs[1]), indent=2))
        server.shutdown()
        return
    if args.storm_rounds:
        storm_main(args, programs[0], programs[1])
        server.shutdown()
        return
    runs = {p.name: [] for p in programs}
    restores = {p.name: [] for p in programs[:2]}
    for _ in range(args.runs):
        for p in programs:
            runs[p.name].append(run_once(p, storm=False))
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
        },
    }
    print(json.dumps(report, indent=2))
    server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
