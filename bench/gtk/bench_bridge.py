"""The bridge figures of bench_shell.py (--bridge-rounds N): the page's calls
of get_app_icon against the bare program's script message with reply, in
paired rounds, the shell and the bare program in turn with the first of each
round alternating.

Per program and round, in one fresh start: the page's clock step (the
smallest difference between two performance.now() readings that differ),
a warm-up, then the round trip of calls made one after the other: the
median of the mean per call of each batch (exact to the clock's step over a
batch), and the median and 99th percentile of the single calls (exact to the
clock's step; the page is cross-origin isolated, which gives it a clock of
20 us instead of 1 ms), then the calls per second with 1, 10 and 100 calls in
flight. Meanwhile the CPU time of each of the program's processes
and of its main thread (from /proc/<pid>/task/<tid>/schedstat, in ns) gives
the CPU spent per call, and the load average is taken before each round.
Each ratio (shell / bare) is reported as min, median and max over the rounds.
"""
import os, signal, statistics, subprocess, sys, tempfile, time

def in_flight(args):
    return [int(v) for v in args.bridge_in_flight.split(",")]


def thread_ns(pids, comm):
    """CPU time run so far by each process of pids, summed by process name,
    and by each one's main thread ("<name> main"), in ns."""
    out = {}
    for p in pids:
        name = comm(p)
        try:
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tids:
            try:
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    ran = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            out[name] = out.get(name, 0) + ran
            if int(t) == p:
                out[f"{name} main"] = out.get(f"{name} main", 0) + ran
    return out


def bridge_once(bench, program, args, round_no):
    home = tempfile.mkdtemp(prefix="zorvan-bench-")
    proc, _ = program.start(home)
    try:
        if bench.EVENTS.wait("/loaded:main", 60) is None:
            raise RuntimeError(f"{program.name}: the page never loaded")
        time.sleep(1)  # the load's own work settles first
        pids = bench.tree(proc.pid)
        profiler = None
        if args.perf_dir:
            # Samples the program's processes through the whole job, with call
            # graphs, for `perf report -i`. The call graphs are read from the
            # stack's DWARF unwinding data: GLib and the engine are built
            # without frame pointers.
            profiler = subprocess.Popen(
                ["perf", "record", "-q", "-F", "499", "--call-graph", "dwarf,16384",
                 "-o", f"{args.perf_dir}/{program.name}-{round_no}.data", "-p", ",".join(str(p) for p in pids)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        before = thread_ns(pids, bench.comm)
        result = bench.job("bridge", warmup=args.bridge_warmup, batches=args.bridge_batches,
                           batch=args.bridge_batch, total=args.bridge_calls, inFlight=in_flight(args))
        after = thread_ns(pids, bench.comm)
        if profiler:
            profiler.send_signal(signal.SIGINT)
            profiler.wait()
        calls = args.bridge_warmup + args.bridge_batches * args.bridge_batch + args.bridge_calls * len(in_flight(args))
        batches = result["batches"]
        return {
            "tick_ms": result["tick"],
            "rt_ms": statistics.median(batches),
            "rt_batch_p99_ms": bench.percentile(batches, 0.99),
            "rt_single_median_ms": statistics.median(result["single"]),
            "rt_p99_ms": bench.percentile(result["single"], 0.99),
            "calls_per_s": {str(n): result["rates"][str(n)] for n in in_flight(args)},
            "cpu_us_per_call": {name: (after[name] - before.get(name, 0)) / 1e3 / calls for name in after},
        }
    finally:
        bench.stop(proc, home)


def span(values, digits=3):
    values = sorted(values)
    return {"min": round(values[0], digits), "median": round(statistics.median(values), digits),
            "max": round(values[-1], digits)}


def bridge_main(bench, args, shell, bare):
    rounds = []
    for n in range(args.bridge_rounds):
        order = [shell, bare] if n % 2 == 0 else [bare, shell]
        load = os.getloadavg()
        got = {p.name: bridge_once(bench, p, args, n + 1) for p in order}
        got["load"] = load
        rounds.append(got)
        s, b = got["shell"], got["bare_related"]
        print(f"round {n + 1}/{args.bridge_rounds} ({order[0].name} first), load {load[0]:.2f}:"
              f" rt {s['rt_ms'] * 1000:.1f}/{b['rt_ms'] * 1000:.1f} us,"
              f" p99 {s['rt_p99_ms'] * 1000:.0f}/{b['rt_p99_ms'] * 1000:.0f} us, calls/s "
              + ", ".join(f"{k} in flight {s['calls_per_s'][k]:.0f}/{b['calls_per_s'][k]:.0f}"
                          for k in s["calls_per_s"]),
              file=sys.stderr, flush=True)

    def side(name, *path):
        out = []
        for r in rounds:
            v = r[name]
            for key in path:
                v = v[key]
            out.append(v)
        return out

    def ratio(*path):
        return span([s / b for s, b in zip(side("shell", *path), side("bare_related", *path))])

    report = {
        "rounds": args.bridge_rounds,
        "calls_per_round": {"warm_up": args.bridge_warmup, "round_trip": f"{args.bridge_batches} batches of "
                            f"{args.bridge_batch}", "throughput": f"{args.bridge_calls} at each of {in_flight(args)}"},
        "page_clock_step_ms": {p: span(side(p, "tick_ms")) for p in ("shell", "bare_related")},
        "load_average_before_each_round": [[round(v, 2) for v in r["load"]] for r in rounds],
        "load_average_at_end": [round(v, 2) for v in os.getloadavg()],
        "ratios_shell_to_bare": {
            "round_trip_median": [ratio("rt_ms"), "goal <= 1.1"],
            "round_trip_p99_of_single_calls": [ratio("rt_p99_ms"), "goal <= 1.1"],
            "round_trip_median_of_single_calls": [ratio("rt_single_median_ms"), ""],
            "round_trip_p99_of_the_batches": [ratio("rt_batch_p99_ms"), ""],
            **{f"calls_per_s_{n}_in_flight": [ratio("calls_per_s", str(n)), "goal >= 0.9" if n == 100 else ""]
               for n in in_flight(args)},
        },
        "figures": {
            p: {"round_trip_ms": span(side(p, "rt_ms"), 4), "round_trip_p99_ms": span(side(p, "rt_p99_ms"), 4),
                "round_trip_single_median_ms": span(side(p, "rt_single_median_ms"), 4),
                "round_trip_batch_p99_ms": span(side(p, "rt_batch_p99_ms"), 4),
                **{f"calls_per_s_{n}_in_flight": span(side(p, "calls_per_s", str(n)), 0) for n in in_flight(args)},
                "cpu_us_per_call": {name: span([r[p]["cpu_us_per_call"].get(name, 0) for r in rounds], 1)
                                    for name in sorted({k for r in rounds for k in r[p]["cpu_us_per_call"]})}}
            for p in ("shell", "bare_related")},
        "raw": [{p: r[p] for p in ("shell", "bare_related")} for r in rounds],
    }
    return report
