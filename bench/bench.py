#!/usr/bin/python3
"""ravelin beside its anchors, in one run, on this machine: one markdown table per machine size.

    bench/bench.py [--build DIR] [--quick] [--rounds N] [--duration S] [--sizes 1,4,7]
                   [--only SECTIONS] [--out FILE]
    bench/bench.py --soak SECONDS [--build DIR]

The agent is the real `ravelin` binary of the build, started on a configuration with
kernel-picked ports on 127.0.0.1 (read from its "listening on" lines), APP_ENV=production,
standard error to a file, and a fake `systemctl` that exits at once first on PATH. The anchors
of ../shared/anchors (nginx, the Go server, the grpc++ echo) and bench/anchors' echo with TLS
are built and started here too.

The tables, in order:
- servers on 1 CPU (CPU 0, loads on CPU 1): every row of the one-CPU table kept from before
  (start-up, the HTTP and gRPC loads, apply, the large cluster, the soak, memory), with the
  rows of the other sizes added;
- servers on 4 CPUs and on half the machine, where it has twice as many CPUs (the loads need
  as many of their own): the HTTP and gRPC loads and memory, each server sized to the CPUs;
- the whole machine, nothing pinned, each server sized by its own default, a one-thread client;
- the features switched on, one overlay of the configuration each, servers on 1 CPU.

Each load runs once per round for every target of its table in turn, so that whatever else
the machine is doing shifts all of them alike; ratios are taken within a round and given as
min-median-max over the rounds, and the median decides "met".
"""

import argparse
import os
import resource
import shutil
import subprocess
import tempfile
import time

import features
from harness import (ENV, HELLO, LIST, RETRIES, ROOT, Agent, Anchors, Procs, RssSampler, Size,
                     Table, h2load, loadavg, log, machine, measured, median, ratios, rss_mb,
                     rss_parts, spread, verdict, wrk, wrk_conns, write_frames)

SECTIONS = ("startup", "http", "grpc", "apply", "large", "soak", "sizes", "default", "features")
# Seconds a load costs beyond its duration (the tool's start, the connections), and an agent's
# start until its first health pass; for the estimate printed at the start.
LOAD_OVERHEAD_S, AGENT_START_S = 0.1, 3


def machine_sizes(cpus):
    """The CPU counts the servers are measured on: 1, then 4 and half the machine where the
    machine has twice as many (the loads get as many CPUs again)."""
    sizes = [1]
    for n in (4, cpus // 2):
        if n > 1 and 2 * n <= cpus and n not in sizes:
            sizes.append(n)
    return sorted(sizes)


def met(*values, ok):
    """The verdict of ok(*values); 'failed' when a value could not be measured."""
    return "failed" if any(v is None for v in values) else verdict(ok(*values))


def client(build, size, *args):
    out = subprocess.run(
        size.load([os.path.join(build, "bench/agent_client"), *map(str, args)]),
        capture_output=True, text=True, env=ENV)
    if out.returncode != 0:
        raise RuntimeError(f"agent_client {args[0]}: {out.stderr}{out.stdout}")
    rows = {}
    for line in out.stdout.splitlines():
        key, *vals = line.split()
        rows.setdefault(key, []).append(vals)
    return rows


# ---------------------------------------------------------------------------------------------
# HTTP

# The connection counts of each table's HTTP loads and the targets loaded at each.
SIZED_HTTP = ((1, ("nginx", "go", "healthz")),
              (16, ("nginx", "go", "healthz", "hello", "list")),
              (128, ("nginx", "go", "healthz", "hello", "list")),
              (1024, ("nginx", "go", "healthz")))
DEFAULT_HTTP = ((1, ("nginx", "go", "healthz")), (16, ("nginx", "go", "healthz")),
                (128, ("nginx", "go", "healthz")))


def sized_target(name, conns):
    """The target of a row of a sized table: (text, ok(ratio to Go, ratio to nginx))."""
    if conns == 1:
        return "p50 ≤ nginx's, ≤ Go's", lambda go, ng: go <= 1 and ng <= 1
    if name == "healthz":
        return "≥ 1.0× nginx, ≥ 1.5× Go", lambda go, ng: go >= 1.5 and ng >= 1.0
    return "≥ 1.5× Go", lambda go, ng: go >= 1.5


def default_target(name, conns):
    if conns == 16:
        return "≥ 1.0× Go, ≥ 0.8× nginx (2 workers)", lambda go, ng: go >= 1.0 and ng >= 0.8
    return None


def http_section(table, rss, agent, ports, pids, size, rounds, dur, plan, target,
                 switches=False):
    """Every load of `plan` (connections, targets) once a round, each target in turn; then a
    row for /healthz at each connection count and for the other paths at theirs. With
    `switches`, each cell also gives the server's context switches per request."""
    urls = {"nginx": (pids["nginx"], f"http://127.0.0.1:{ports['nginx']}/healthz"),
            "go": (pids["go"], f"http://127.0.0.1:{ports['go']}/healthz"),
            "healthz": (agent.pid, agent.url("/healthz")),
            "hello": (agent.pid, agent.url("/helloworld/world")),
            "list": (agent.pid, agent.url("/ipvs/clusters"))}
    # (name, conns) -> [(requests, rps, p99, p50, server CPU µs and context switches per
    # request) or None]
    http = {}
    for _ in range(rounds):
        for conns, names in plan:
            for name in names:
                pid, url = urls[name]

                def load():
                    return measured(pid, lambda: wrk(size, url, conns, dur))
                if conns == 128 and pid == agent.pid:
                    with RssSampler(agent.pid) as s:
                        r = load()
                    rss["http"] = max(rss["http"], s.max_kb)
                else:
                    r = load()
                http.setdefault((name, conns), []).append(r)

    def col(name, conns, i):
        return [r and r[i] for r in http[(name, conns)]]

    def cell(name, conns, first, second):
        cs = f"; {spread(col(name, conns, 5), '{:.2f}')} cs" if switches else ""
        return (f"{spread(col(name, conns, first))} ({spread(col(name, conns, second))}; "
                f"{spread(col(name, conns, 4), '{:.1f}')}{cs})")

    for conns, names in plan:
        opened = wrk_conns(size, conns)
        shown = f"c{conns}" + (f" ({opened} open)" if opened != conns else "")
        latency_row = conns == 1
        first, second = (3, 1) if latency_row else (1, 2)
        for name in names:
            if name in ("nginx", "go"):
                continue
            what = {"healthz": "GET /healthz", "hello": "GET /helloworld/world",
                    "list": "GET /ipvs/clusters"}[name]
            per = "server CPU µs" + ("; context switches" if switches else "") + " per request"
            figure = (f"HTTP {what} {shown}: p50 µs (req/s; {per})" if latency_row else
                      f"HTTP {what} {shown}: req/s (p99 µs; {per})")
            anchors = ("go", "nginx") if name == "healthz" else ("go",)
            ratio_cells, anchor_cells, medians = [], [], {}
            for a in anchors:
                by = ratios(col(name, conns, first), col(a, conns, first))
                cpu = ratios(col(name, conns, 4), col(a, conns, 4), invert=True)
                label = "Go" if a == "go" else "nginx"
                unit = f" × {label}'s p50" if latency_row else f" × {label}"
                ratio_cells.append(f"{spread(by, '{:.2f}')}{unit} (CPU: {spread(cpu, '{:.2f}')})")
                anchor_cells.append(f"{label} {cell(a, conns, first, second)}")
                medians[a] = median(by)
            goal = target(name, conns)
            verdict_cell = ""
            if goal:
                verdict_cell = met(medians["go"], medians.get("nginx", 0),
                                   ok=lambda go, ng: goal[1](go, ng))
            table.add(figure, cell(name, conns, first, second), "<br>".join(anchor_cells),
                      "<br>".join(ratio_cells), goal[0] if goal else "", verdict_cell)


# ---------------------------------------------------------------------------------------------
# gRPC


def grpc_section(table, rss, agent, ports, echo_pid, frames, size, rounds, dur, hello):
    targets = [("echo-list", echo_pid, ports["echo"], LIST, frames["list"]),
               ("list", agent.pid, agent.grpc_port, LIST, frames["list"])]
    if hello:
        targets += [("echo-hello", echo_pid, ports["echo"], HELLO, frames["hello"]),
                    ("hello", agent.pid, agent.grpc_port, HELLO, frames["hello"])]
    grpc = {}  # (name, conns) -> [(calls, calls/s, server CPU µs, context switches) or None]
    for _ in range(rounds):
        for conns in (16, 128):
            for name, pid, port, method, frame in targets:
                def load():
                    return measured(pid, lambda: h2load(size, port, method, frame, conns, dur))
                if conns == 128:
                    key = "echo" if pid == echo_pid else "grpc"
                    with RssSampler(pid) as s:
                        r = load()
                    rss[key] = max(rss[key], s.max_kb)
                else:
                    r = load()
                grpc.setdefault((name, conns), []).append(r)
    for conns in (16, 128):
        for name, what in (("list", "ListIpvsClusters"), ("hello", "SayHello")):
            if (name, conns) not in grpc:
                continue
            rv, an = grpc[(name, conns)], grpc[("echo-" + name, conns)]
            ratio = ratios([r and r[1] for r in rv], [a and a[1] for a in an])
            cpu = ratios([r and r[2] for r in rv], [a and a[2] for a in an], invert=True)
            table.add(f"gRPC {what} -c{conns} -m10: calls/s (server CPU µs per call)",
                      f"{spread([r and r[1] for r in rv])} "
                      f"({spread([r and r[2] for r in rv], '{:.1f}')})",
                      f"echo {spread([a and a[1] for a in an])} "
                      f"({spread([a and a[2] for a in an], '{:.1f}')})",
                      f"{spread(ratio, '{:.2f}')} × echo (CPU: {spread(cpu, '{:.2f}')})",
                      "≥ 1.0× echo", met(median(ratio), ok=lambda m: m >= 1.0))


# ---------------------------------------------------------------------------------------------
# The one-CPU table's own rows: apply, the large cluster, the soak


def apply_section(table, build, size, agent, work, rounds, applies):
    agent_p50, floor_p50, ratio, p99, least = [], [], [], [], []
    for _ in range(rounds):
        a = client(build, size, "apply", agent.http_port, agent.pid,
                   os.path.join(work, "bin/systemctl"), work, applies)
        ag = dict(zip(a["apply_agent_us"][0][::2], map(float, a["apply_agent_us"][0][1::2])))
        fl = dict(zip(a["apply_floor_us"][0][::2], map(float, a["apply_floor_us"][0][1::2])))
        agent_p50.append(ag["p50"])
        floor_p50.append(fl["p50"])
        p99.append((ag["p99"], fl["p99"]))
        least.append((ag["min"], fl["min"]))
        ratio.append(ag["p50"] / fl["p50"])
    table.add("apply: POST /ipvs/cluster worked example, p50 µs (p99; min)",
              f"{spread(agent_p50)} ({spread([a for a, _ in p99])}; "
              f"{spread([a for a, _ in least])})",
              f"write + spawn {spread(floor_p50)} ({spread([f for _, f in p99])}; "
              f"{spread([f for _, f in least])})",
              f"{spread(ratio, '{:.2f}')} ×", "p50 ≤ 1.3×", verdict(median(ratio) <= 1.3))


def large_rows(table, large):
    floor = [float(v[0]) for v in large["large_floor_ms"]]
    for via in ("http", "grpc"):
        ms = [float(v[0]) for v in large[f"large_{via}_ms"]]
        cpu = [float(v[0]) for v in large[f"large_{via}_cpu_ms"]]
        peak = [float(v[0]) / 1024 for v in large[f"large_{via}_peak_kb"]]
        ratio = [a / b for a, b in zip(ms, floor)]
        size = large["large_json_bytes" if via == "http" else "large_proto_bytes"][0][0]
        table.add(f"create 1000×100 over {via.upper()} ({int(size) / 1e6:.1f} MB): ms; "
                  "agent CPU ms; peak RSS MB",
                  f"{spread(ms)}; {spread(cpu)}; {spread(peak)}",
                  f"render + atomic write {spread(floor, '{:.1f}')}",
                  f"{spread(ratio, '{:.1f}')} ×", "≤ 2.5×" if via == "http" else "",
                  verdict(median(ratio) <= 2.5) if via == "http" else "")


def soak_load(build, size, agent, frames, work, seconds, step_s=8):
    """Mixed load on `agent` for `seconds` in steps of `step_s`; its RSS after each step, as
    (seconds, MB)."""
    samples = [(0, rss_mb(agent.pid))]
    log(f"soak: {seconds} s; RSS at the start {samples[0][1]:.1f} MB")
    start = time.time()
    step = 0
    while time.time() - start < seconds:
        kind = step % 5
        if kind == 0:
            wrk(size, agent.url("/ipvs/clusters"), 128, step_s)
        elif kind == 1:
            wrk(size, agent.url("/helloworld/world"), 16, step_s)
        elif kind == 2:
            h2load(size, agent.grpc_port, LIST, frames["list"], 128, step_s)
        elif kind == 3:
            client(build, size, "apply", agent.http_port, agent.pid,
                   os.path.join(work, "bin/systemctl"), work, 100)
            client(build, size, "fail", agent.http_port, work)
        else:
            wrk(size, agent.url("/healthz"), 128, step_s)
        step += 1
        samples.append((time.time() - start, rss_mb(agent.pid)))
        log(f"  {samples[-1][0]:6.0f} s  {samples[-1][1]:.1f} MB")
    return samples


def soak_figures(samples):
    """RSS over the first and the last minute of a soak (after its first step): (lo, hi) each.

    Growth is judged on the lows: the highs follow how many gRPC calls and connections are
    open when the sample is taken (33.6-46.6 MB over ten minutes with no trend), whereas
    whatever a leak keeps raises every sample, the lowest included."""
    end = samples[-1][0]
    first = [r for t, r in samples[1:] if t <= min(60, end / 2)]
    last = [r for t, r in samples[1:] if t > max(end - 60, end / 2)]
    return (min(first), max(first)), (min(last), max(last))


# ---------------------------------------------------------------------------------------------
# One table per size


def memory_rows(table, mem, rss):
    """Resident memory: idle, under and after the gRPC loads, beside the echo's at the same
    size, against the targets (idle ≤ the echo's + 3 MB; after the gRPC load ≤ the echo's)."""
    table.add("RSS idle after start, MB (anonymous; mapped files)",
              f"{mem['idle']:.1f} ({mem['idle_parts']})",
              f"echo {mem['echo_idle']:.1f} ({mem['echo_idle_parts']})",
              f"{mem['idle'] - mem['echo_idle']:+.1f} MB", "≤ echo's + 3 MB",
              verdict(mem["idle"] <= mem["echo_idle"] + 3))
    if rss["http"]:
        table.add("RSS under HTTP c128 load, max MB", f"{rss['http'] / 1024:.1f}", "", "", "",
                  "")
    if rss["grpc"]:
        table.add("RSS under gRPC -c128 -m10 load, max MB; after the loads",
                  f"{rss['grpc'] / 1024:.1f}; {mem['after_load']:.1f}",
                  f"echo {rss['echo'] / 1024:.1f}; {mem['echo_after_load']:.1f}",
                  f"{rss['grpc'] / max(rss['echo'], 1):.2f} ×", "≤ echo's",
                  verdict(rss["grpc"] <= rss["echo"]))


def size_table(args, procs, anchors, frames, work, size, full, sections):
    """The table of one size: the anchors and a fresh agent on its CPUs, sized to them. With
    `full`, the one-CPU table's own rows too."""
    rounds, dur, build = args.rounds, args.duration, args.build
    ports, pids, started = anchors.start(procs, size, f"n{size.n}")
    table = Table()
    if full and "startup" in sections:
        log("start-up")
        startup = client(build, size, "startup", args.ravelin,
                         Agent(procs, args.ravelin, work, "startup").conf, args.startups)
        ms = [float(x) for x in startup["startup_ms"][0]]
        table.add("exec to both ports listening (ms)", spread(ms, "{:.1f}"), "", "", "≤ 50 ms",
                  verdict(median(ms) <= 50))
    agent = Agent(procs, args.ravelin, work, f"agent-n{size.n}", size)
    try:
        agent.start()
        agent.wait_healthy()
        mem = {"idle": rss_mb(agent.pid), "echo_idle": rss_mb(pids["echo"]),
               "idle_parts": rss_parts(agent.pid), "echo_idle_parts": rss_parts(pids["echo"])}
        if full:
            client(build, size, "fail", agent.http_port, work)
            mem["after_error"] = rss_mb(agent.pid)
        rss = {"http": 0, "grpc": 0, "echo": 0}
        if not full or "http" in sections:
            log(f"{size.n} CPU: HTTP, {rounds} rounds × {dur} s")
            plan = SIZED_HTTP if full else tuple(
                (c, tuple(n for n in names if n != "hello")) for c, names in SIZED_HTTP)
            http_section(table, rss, agent, ports, pids, size, rounds, dur, plan, sized_target)
        if not full or "grpc" in sections:
            log(f"{size.n} CPU: gRPC, {rounds} rounds × {dur} s")
            grpc_section(table, rss, agent, ports, pids["echo"], frames, size, rounds, dur,
                         hello=full)
        mem["after_load"] = rss_mb(agent.pid)
        mem["echo_after_load"] = rss_mb(pids["echo"])
        if full:
            one_cpu_rows(args, table, size, agent, frames, work, sections, mem)
        agent.stop()
    finally:
        keep_log(agent, build, "bench-agent.log" if full else f"bench-agent-n{size.n}.log")
        for p in started:
            procs.stop(p)
    memory_rows(table, mem, rss)
    if full:
        table.add("RSS after the first error line, MB", f"{mem['after_error']:.1f}", "", "", "",
                  "")
        table.add("RSS after the loads; after the large creates, MB",
                  f"{mem['after_load']:.1f}; {mem['after_large']:.1f}, 2 s later "
                  f"{mem['after_large_idle']:.1f}", "", "", "", "")
    return table


def one_cpu_rows(args, table, size, agent, frames, work, sections, mem):
    """Apply, the large cluster and the soak, on the one-CPU table's agent after its loads."""
    build, rounds = args.build, args.rounds
    if "apply" in sections:
        log("apply")
        apply_section(table, build, size, agent, work, rounds, args.applies)
    if "large" in sections:
        log("the large cluster")
        # Three creates a round: a create and its floor take well under a second, and the
        # spread between creates is wide on a shared machine.
        large_rows(table, client(build, size, "large", agent.http_port, agent.grpc_port,
                                 agent.pid, work, 3 * rounds))
    mem["after_large"] = rss_mb(agent.pid)
    # The waiting lane gives back what the creates freed once it has been idle a second.
    time.sleep(2)
    mem["after_large_idle"] = rss_mb(agent.pid)
    if "soak" in sections and args.soak_seconds > 0:
        log("soak")
        first, last = soak_figures(soak_load(build, size, agent, frames, work,
                                             args.soak_seconds, args.soak_step))
        table.add(f"RSS over a {args.soak_seconds} s mixed soak, MB: first minute; last minute",
                  f"{first[0]:.1f}–{first[1]:.1f}; {last[0]:.1f}–{last[1]:.1f}", "", "",
                  "no growth (last minute's lowest ≤ first minute's + 1 MB)",
                  verdict(last[0] <= first[0] + 1))


def default_table(args, procs, anchors, work, cpus):
    """The whole machine, nothing pinned: the agent with its default workers (one per CPU), Go
    with its default GOMAXPROCS, nginx with the anchor's 2 workers; wrk with one thread."""
    size = Size(len(cpus), nginx_workers=2)
    ports, pids, started = anchors.start(procs, size, "default")
    agent = Agent(procs, args.ravelin, work, "agent-default", size)
    table = Table()
    try:
        agent.start()
        agent.wait_healthy()
        log(f"default sizing: HTTP, {args.rounds} rounds × {args.duration} s")
        http_section(table, {"http": 0}, agent, ports, pids, size, args.rounds, args.duration,
                     DEFAULT_HTTP, default_target, switches=True)
        agent.stop()
    finally:
        keep_log(agent, args.build, "bench-agent-default.log")
        for p in started:
            procs.stop(p)
    return table


def keep_log(agent, build, name):
    """Leaves what the agent wrote in the build's bench directory, for a look after a failure."""
    if agent is not None and os.path.exists(agent.log_path):
        shutil.copy(agent.log_path, os.path.join(build, "bench", name))


def setup(work):
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    fake = os.path.join(bin_dir, "systemctl")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(fake, 0o755)
    ENV["PATH"] = bin_dir + ":" + ENV["PATH"]
    # 1024 connections and more per server, the loads' and the agent's own descriptors.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def estimate_s(args, sizes, sections):
    """How long the run takes, from the loads it will run; for the line printed at the start."""
    per_load = args.duration + LOAD_OVERHEAD_S
    loads = 0
    agents = 0
    for n in sizes:
        full = n == 1
        if full and not {"http", "grpc"} & sections:
            continue
        if not full and "sizes" not in sections:
            continue
        http = sum(len(names) - (0 if full else "hello" in names) for _, names in SIZED_HTTP)
        loads += (http if not full or "http" in sections else 0) + \
                 ((8 if full else 4) if not full or "grpc" in sections else 0)
        agents += 1
    if "default" in sections:
        loads += sum(len(names) for _, names in DEFAULT_HTTP)
        agents += 1
    if "features" in sections:
        loads += features.LOADS_PER_ROUND
        agents += features.AGENTS
    total = loads * args.rounds * per_load + agents * AGENT_START_S
    if "soak" in sections:
        total += args.soak_seconds
    if "apply" in sections or "large" in sections:
        total += args.rounds * 3
    return total + 20  # the anchors' build and start-up


def run(args):
    sections = set(args.only.split(",")) if args.only else set(SECTIONS)
    cpus = sorted(os.sched_getaffinity(0))
    sizes = ([int(n) for n in args.sizes.split(",")] if args.sizes
             else machine_sizes(len(cpus)))
    anchors_dir = os.environ.get("ANCHORS", os.path.join(ROOT, "..", "shared", "anchors"))
    work = tempfile.mkdtemp(prefix="ravelin-bench-")
    procs = Procs()
    started = time.time()
    load_before = loadavg()
    log(f"{machine()}; load average {load_before}; sizes {sizes}; "
        f"{args.rounds} rounds of {args.duration} s; estimate "
        f"{estimate_s(args, sizes, sections) / 60:.0f} min")
    out = []
    try:
        setup(work)
        log("building the anchors")
        anchors = Anchors(anchors_dir, work, args.build)
        frames = write_frames(work)
        for n in sizes:
            full = n == 1
            if (full and not {"startup", "http", "grpc", "apply", "large", "soak"} & sections) \
                    or (not full and "sizes" not in sections):
                continue
            size = Size.pinned(n, cpus)
            table = size_table(args, procs, anchors, frames, work, size, full, sections)
            out.append((f"servers on {n} CPU{'s' if n > 1 else ''}", size.describe(), table))
        if "default" in sections:
            table = default_table(args, procs, anchors, work, cpus)
            out.append((f"default sizing on the whole machine ({len(cpus)} CPU"
                        f"{'s' if len(cpus) > 1 else ''})",
                        Size(len(cpus), nginx_workers=2).describe(), table))
        if "features" in sections:
            size = Size.pinned(1, cpus)
            log(f"features: {args.rounds} rounds × {args.duration} s")
            table = features.table(args, procs, anchors, frames, work, size)
            out.append(("features switched on, servers on 1 CPU", size.describe() +
                        "; each feature an overlay on the configuration (bench/features.py)",
                        table))
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)

    head = [f"{time.strftime('%Y-%m-%d %H:%M %Z')}; {machine()}",
            f"load average at the start {load_before}, at the end {loadavg()}; "
            f"{args.rounds} rounds of {args.duration} s per load; "
            f"{time.time() - started:.0f} s in all"
            + (f"; {len(RETRIES)} loads failed and ran again or were left out "
               f"({'; '.join(RETRIES)})" if RETRIES else "")]
    text = "\n".join(head) + "\n"
    for title, how, table in out:
        text += f"\n### {title}\n\n{how}\n\n{table.markdown()}\n"
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)


def soak(args):
    """Mixed load on one fresh agent for `args.soak` seconds; prints its RSS over time."""
    build = args.build
    work = tempfile.mkdtemp(prefix="ravelin-soak-")
    procs = Procs()
    agent = None
    size = Size.pinned(1, sorted(os.sched_getaffinity(0)))
    try:
        setup(work)
        frames = write_frames(work)
        agent = Agent(procs, args.ravelin, work, size=size).start()
        agent.wait_healthy()
        samples = soak_load(build, size, agent, frames, work, args.soak, args.soak_step)
        agent.stop()
    finally:
        procs.stop_all()
        keep_log(agent, build, "soak-agent.log")
        shutil.rmtree(work, ignore_errors=True)
    first, last = soak_figures(samples)
    print(f"soak {args.soak} s, {machine()}, load average {loadavg()}\n"
          f"RSS idle {samples[0][1]:.1f} MB; first minute {first[0]:.1f}–{first[1]:.1f} MB; "
          f"last minute {last[0]:.1f}–{last[1]:.1f} MB; max {max(r for _, r in samples):.1f} MB")


QUICK = {"rounds": 1, "duration": 1, "startups": 3, "applies": 10, "soak_seconds": 10,
         "soak_step": 1}


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--quick", action="store_true",
                    help="every load once for 1 s, a 10 s soak: checks that the run works "
                         "end to end, in a few minutes; its figures mean nothing")
    ap.add_argument("--rounds", type=int)
    ap.add_argument("--duration", type=int, help="seconds per load")
    ap.add_argument("--startups", type=int)
    ap.add_argument("--applies", type=int)
    ap.add_argument("--sizes", help="the servers' CPU counts, e.g. 1,4,7 (default: 1, 4 and half "
                                    "the machine where it has twice as many)")
    ap.add_argument("--out")
    ap.add_argument("--ravelin", help="the agent binary (default: BUILD/cmd/ravelin/ravelin)")
    ap.add_argument("--only", help="a comma-separated choice of " + ", ".join(SECTIONS))
    ap.add_argument("--soak-seconds", type=int,
                    help="the mixed soak at the end of the one-CPU table (0: none; default 600)")
    ap.add_argument("--soak-step", type=int, help="seconds per step of the soak (default 8)")
    ap.add_argument("--soak", type=int, help="only a soak of this many seconds on a fresh agent")
    args = ap.parse_args()
    defaults = QUICK if args.quick else {"rounds": 5, "duration": 3, "startups": 10,
                                         "applies": 100, "soak_seconds": 600, "soak_step": 8}
    for key, value in defaults.items():
        if getattr(args, key) is None:
            setattr(args, key, value)
    args.ravelin = args.ravelin or os.path.join(args.build, "cmd/ravelin/ravelin")
    if args.soak:
        soak(args)
    else:
        run(args)


if __name__ == "__main__":
    main()
