#!/usr/bin/python3
"""ravelin beside its anchors, in one run, on this machine: one markdown table of ratios.

    bench/bench.py [--build DIR] [--rounds N] [--duration S] [--out FILE]
    bench/bench.py --soak SECONDS [--build DIR]

The agent is the real `ravelin` binary of the build, started on a configuration with
kernel-picked ports on 127.0.0.1 (read from its "listening on" lines), APP_ENV=production,
standard error to a file, and a fake `systemctl` that exits at once first on PATH. The anchors
of ../shared/anchors (nginx, the Go server, the grpc++ echo) are built and started here too.
With two or more CPUs every server runs on CPU 0 and every load generator on CPU 1.

Each load runs once per round for every target in turn, so that whatever else the machine
is doing shifts all of them alike; ratios are taken within a round and given as
min-median-max over the rounds.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def pinned(cpu, argv):
    """argv run on `cpu` when pinning is on."""
    return (["taskset", "-c", str(cpu)] + argv) if PIN else argv


PIN = (os.cpu_count() or 1) >= 2 and shutil.which("taskset") is not None
SERVER_CPU, LOAD_CPU = 0, 1


class Procs:
    """The processes this run started; each is ended by its own pid, and only those."""

    def __init__(self):
        self.procs = []

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, **kw)
        self.procs.append(p)
        return p

    def stop(self, p, timeout=15):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if p in self.procs:
            self.procs.remove(p)

    def stop_all(self):
        for p in list(self.procs):
            self.stop(p)


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_mb(pid):
    return status_kb(pid, "VmRSS") / 1024


def cpu_ticks(pid):
    """User and system CPU time of `pid` and of its children's processes (nginx's workers), in
    clock ticks; the whole process's, including threads that have ended."""
    total = 0
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    total += int(fields[11]) + int(fields[12])
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{t}/children") as f:
                kids = f.read().split()
        except OSError:
            continue
        total += sum(cpu_ticks(int(k)) for k in kids)
    return total


def measured(pid, load):
    """Runs `load` (returning (requests, ...)) and adds the server's CPU µs per request. A load
    that failed (errors, timeouts) runs once more: on a shared machine a server can be left
    without its CPU for seconds. Each retry is logged and counted in the table's head."""
    for attempt in (1, 2):
        before = cpu_ticks(pid)
        try:
            r = load()
        except LoadError as e:
            if attempt == 2:
                raise
            RETRIES.append(str(e).splitlines()[0])
            log(f"retrying: {e}")
            continue
        cpu_us = (cpu_ticks(pid) - before) * 1e6 / TICKS
        return r + (cpu_us / max(r[0], 1),)


class LoadError(RuntimeError):
    pass


RETRIES = []


TICKS = os.sysconf("SC_CLK_TCK")


def rss_parts(pid):
    """The anonymous and the file-backed parts of the resident memory, in MB."""
    return (f"{status_kb(pid, 'RssAnon') / 1024:.1f}; "
            f"{(status_kb(pid, 'RssFile') + status_kb(pid, 'RssShmem')) / 1024:.1f}")


class RssSampler:
    """The largest VmRSS of `pid` seen while in use, sampled every 0.2 s."""

    def __init__(self, pid):
        self.pid, self.max_kb, self._stop = pid, 0, threading.Event()
        self._t = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.wait(0.2):
            self.max_kb = max(self.max_kb, status_kb(self.pid, "VmRSS"))

    def __enter__(self):
        self._t.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._t.join()


def wait_port(port, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------------------------------------
# The servers


class Agent:
    """The ravelin binary on a bench configuration."""

    def __init__(self, procs, binary, work, name="agent"):
        self.binary = binary
        self.dir = os.path.join(work, name)
        conf = os.path.join(self.dir, "conf")
        os.makedirs(conf)
        # A generous time limit: a create of 1000 x 100 took more than 2 s at load average 19,
        # and a refused create would end the run.
        with open(os.path.join(conf, "config.yaml"), "w") as f:
            f.write("server:\n"
                    "  http:\n    enable: true\n    network: tcp\n    addr: 127.0.0.1:0\n"
                    "    timeout: 60s\n"
                    "  grpc:\n    network: tcp\n    addr: 127.0.0.1:0\n    timeout: 60s\n")
        self.conf = conf
        self.log_path = os.path.join(self.dir, "stderr.log")
        self.procs = procs
        self.proc = None

    def start(self):
        self.log_file = open(self.log_path, "w")
        self.proc = self.procs.start(pinned(SERVER_CPU, [self.binary, "-conf", self.conf]),
                                     stderr=self.log_file, stdout=subprocess.DEVNULL, env=ENV)
        self.http_port = self.grpc_port = None
        end = time.time() + 10
        while time.time() < end and not (self.http_port and self.grpc_port):
            with open(self.log_path) as f:
                text = f.read()
            if m := re.search(r"\[HTTP\] server listening on: [^\"]*:(\d+)", text):
                self.http_port = int(m.group(1))
            if m := re.search(r"\[gRPC\] server listening on: [^\"]*:(\d+)", text):
                self.grpc_port = int(m.group(1))
            if self.proc.poll() is not None:
                raise RuntimeError(f"ravelin ended at start:\n{text}")
            time.sleep(0.01)
        if not (self.http_port and self.grpc_port):
            raise RuntimeError("ravelin did not log both listening lines")
        self.pid = self.proc.pid
        return self

    def wait_healthy(self, timeout=15):
        """Waits for the first health pass (about 5 s after start), when /healthz answers 200."""
        end = time.time() + timeout
        while time.time() < end:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.http_port}/healthz") as r:
                    if r.status == 200:
                        return
            except (urllib.error.URLError, ConnectionError):
                pass
            time.sleep(0.1)
        raise RuntimeError("/healthz did not answer 200")

    def stop(self):
        self.procs.stop(self.proc)
        self.log_file.close()


def build_anchors(anchors, work, build):
    """Builds the Go server and the grpc++ echo; returns their paths."""
    go_bin = os.path.join(work, "go-healthz")
    cache = os.path.join(os.path.abspath(build), "bench", "go-cache")
    env = dict(os.environ, GOCACHE=cache, GOPATH=os.path.join(cache, "path"), GOFLAGS="-mod=mod",
               GOPROXY="off")
    subprocess.run(["go", "build", "-o", go_bin, "."], cwd=os.path.join(anchors, "go-healthz"),
                   env=env, check=True)
    echo_bin = os.path.join(work, "grpc-echo")
    subprocess.run(["sh", os.path.join(anchors, "grpc-echo", "build.sh"), echo_bin], check=True)
    return go_bin, echo_bin


def start_anchors(procs, anchors, work, go_bin, echo_bin):
    """Starts nginx, the Go server and the echo; returns their ports and pids by name."""
    ports, pids = {}, {}
    ngx = os.path.join(work, "nginx")
    os.makedirs(os.path.join(ngx, "tmp"))
    conf = open(os.path.join(anchors, "nginx-healthz.conf")).read()
    ports["nginx"] = free_port()
    conf = conf.replace("127.0.0.1:18081", f"127.0.0.1:{ports['nginx']}")
    with open(os.path.join(ngx, "nginx.conf"), "w") as f:
        f.write(conf)
    # taskset execs the server, so each pid is the server's own (nginx's master).
    pids["nginx"] = procs.start(
        pinned(SERVER_CPU, ["nginx", "-p", ngx, "-c", os.path.join(ngx, "nginx.conf")]),
        stderr=subprocess.DEVNULL).pid
    ports["go"] = free_port()
    pids["go"] = procs.start(pinned(SERVER_CPU, [go_bin, f"127.0.0.1:{ports['go']}"]),
                             stderr=subprocess.DEVNULL).pid
    ports["echo"] = free_port()
    pids["echo"] = procs.start(pinned(SERVER_CPU, [echo_bin, str(ports["echo"])]),
                               stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL).pid
    for p in ports.values():
        wait_port(p)
    return ports, pids


# ---------------------------------------------------------------------------------------------
# The loads

UNITS_US = {"us": 1, "ms": 1e3, "s": 1e6}


def wrk(url, conns, duration):
    out = subprocess.run(pinned(LOAD_CPU, ["wrk", "-t1", f"-c{conns}", f"-d{duration}s",
                                           "--latency", url]),
                         capture_output=True, text=True, check=True).stdout
    if "Non-2xx or 3xx responses" in out or "Socket errors" in out:
        raise LoadError(f"wrk -c{conns} {url}: errors\n{out}")
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    m = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    p99 = float(m.group(1)) * UNITS_US[m.group(2)]
    return requests, rps, p99


def h2load(port, method, frame, conns, duration):
    out = subprocess.run(pinned(LOAD_CPU, [
        "h2load", "-D", str(duration), "-c", str(conns), "-m", "10", "-t", "1", "-d", frame,
        "-H", "content-type: application/grpc", "-H", "te: trailers",
        f"http://127.0.0.1:{port}/{method}"]), capture_output=True, text=True).stdout
    m = re.search(r"requests: (\d+) total, (\d+) started, (\d+) done, (\d+) succeeded, "
                  r"(\d+) failed, (\d+) errored", out)
    if not m or int(m.group(5)) or int(m.group(6)) or int(m.group(4)) == 0:
        raise LoadError(f"h2load -c{conns} {method}: failures\n{out}")
    return int(m.group(4)), float(re.search(r"finished in [\d.]+s, ([\d.]+) req/s", out).group(1))


def client(build, *args):
    out = subprocess.run(pinned(LOAD_CPU, [os.path.join(build, "bench/agent_client"), *map(str, args)]),
                         capture_output=True, text=True, env=ENV)
    if out.returncode != 0:
        raise RuntimeError(f"agent_client {args[0]}: {out.stderr}{out.stdout}")
    rows = {}
    for line in out.stdout.splitlines():
        key, *vals = line.split()
        rows.setdefault(key, []).append(vals)
    return rows


# ---------------------------------------------------------------------------------------------
# Figures


def spread(values, fmt="{:.0f}"):
    v = sorted(values)
    return "–".join(fmt.format(x) for x in (v[0], statistics.median(v), v[-1]))


def verdict(ok):
    return "yes" if ok else "**no**"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, ravelin, anchor, ratio, target, ok):
        self.rows.append((figure, ravelin, anchor, ratio, target, verdict(ok) if ok is not None else ""))

    def markdown(self):
        head = ("figure", "ravelin", "anchor", "ratio", "target", "met")
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        lines += ["| " + " | ".join(r) + " |" for r in self.rows]
        return "\n".join(lines)


def machine():
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    load = open("/proc/loadavg").read().split()[:3]
    return f"{os.cpu_count()} × {cpu}, kernel {os.uname().release}, load average {' '.join(load)}"


# ---------------------------------------------------------------------------------------------


def run(args):
    build, rounds, dur = args.build, args.rounds, args.duration
    sections = set(args.only.split(",")) if args.only else set(SECTIONS)
    anchors = os.environ.get("ANCHORS", os.path.join(ROOT, "..", "shared", "anchors"))
    work = tempfile.mkdtemp(prefix="ravelin-bench-")
    procs = Procs()
    table = Table()
    started = time.time()
    load_before = open("/proc/loadavg").read().split()[:3]
    agent = None
    try:
        setup(work)
        log("building the anchors")
        go_bin, echo_bin = build_anchors(anchors, work, build)
        ports, pids = start_anchors(procs, anchors, work, go_bin, echo_bin)
        echo_pid = pids["echo"]

        if "startup" in sections:
            log("start-up")
            startup = client(build, "startup", args.ravelin,
                             Agent(procs, args.ravelin, work, "startup").conf, args.startups)
            ms = [float(x) for x in startup["startup_ms"][0]]
            table.add("exec to both ports listening (ms)", spread(ms, "{:.1f}"), "", "", "≤ 50 ms",
                      statistics.median(ms) <= 50)

        agent = Agent(procs, args.ravelin, work).start()
        agent.wait_healthy()
        idle, echo_idle = rss_mb(agent.pid), rss_mb(echo_pid)
        idle_parts, echo_idle_parts = rss_parts(agent.pid), rss_parts(echo_pid)
        client(build, "fail", agent.http_port, work)
        after_error = rss_mb(agent.pid)
        rss = {"http": 0, "grpc": 0, "echo": 0}

        if "http" in sections:
            log(f"HTTP: {rounds} rounds × 2 connection counts × 5 targets × {dur} s")
            http_section(table, rss, agent, ports, pids, rounds, dur)
        if "grpc" in sections:
            log(f"gRPC: {rounds} rounds × 2 connection counts × 4 targets × {dur} s")
            grpc_section(table, rss, agent, ports, echo_pid, work, rounds, dur)
        after_load = rss_mb(agent.pid)
        if "apply" in sections:
            log("apply")
            apply_section(table, build, agent, work, rounds, args.applies)
        if "large" in sections:
            log("the large cluster")
            # Three creates a round: a create and its floor take well under a second, and
            # the spread between creates is wide on a shared machine.
            large = client(build, "large", agent.http_port, agent.grpc_port, agent.pid, work,
                           3 * rounds)
            large_rows(table, large)
        after_large = rss_mb(agent.pid)
        # The waiting lane gives back what the creates freed once it has been idle a second.
        time.sleep(2)
        after_large_idle = rss_mb(agent.pid)
        if "soak" in sections and args.soak_seconds > 0:
            log("soak")
            first, last = soak_figures(soak_load(build, agent, work, args.soak_seconds))
            table.add(f"RSS over a {args.soak_seconds} s mixed soak, MB: "
                      "first minute; last minute",
                      f"{first[0]:.1f}–{first[1]:.1f}; {last[0]:.1f}–{last[1]:.1f}", "", "",
                      "no growth (last minute's lowest ≤ first minute's + 1 MB)",
                      last[0] <= first[0] + 1)
        agent.stop()

        table.add("RSS idle after start, MB (anonymous; mapped files)",
                  f"{idle:.1f} ({idle_parts})", f"echo {echo_idle:.1f} ({echo_idle_parts})",
                  "", "≤ 16 MB", idle <= 16)
        table.add("RSS after the first error line, MB", f"{after_error:.1f}", "", "", "", None)
        if rss["http"]:
            table.add("RSS under HTTP c128 load, max MB", f"{rss['http'] / 1024:.1f}", "", "",
                      "≤ 32 MB", rss["http"] / 1024 <= 32)
        if rss["grpc"]:
            table.add("RSS under gRPC -c128 -m10 load, max MB", f"{rss['grpc'] / 1024:.1f}",
                      f"echo {rss['echo'] / 1024:.1f}", "", "≤ 32 MB", rss["grpc"] / 1024 <= 32)
        table.add("RSS after the loads; after the large creates, MB",
                  f"{after_load:.1f}; {after_large:.1f}, 2 s later {after_large_idle:.1f}", "",
                  "", "", None)
    finally:
        procs.stop_all()
        keep_log(agent, build, "bench-agent.log")
        shutil.rmtree(work, ignore_errors=True)

    load_after = open("/proc/loadavg").read().split()[:3]
    head = [f"{time.strftime('%Y-%m-%d %H:%M %Z')}; {machine()}",
            f"load average before {' '.join(load_before)}, after {' '.join(load_after)}; "
            f"{rounds} rounds of {dur} s per load; "
            + ("servers on CPU 0, load generators on CPU 1" if PIN else "not pinned")
            + f"; {time.time() - started:.0f} s in all"
            + (f"; {len(RETRIES)} loads failed and ran again ({'; '.join(RETRIES)})"
               if RETRIES else "")]
    text = "\n".join(head) + "\n\n" + table.markdown() + "\n"
    print(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)


SECTIONS = ("startup", "http", "grpc", "apply", "large", "soak")


def http_section(table, rss, agent, ports, pids, rounds, dur):
    targets = [
        ("nginx", pids["nginx"], f"http://127.0.0.1:{ports['nginx']}/healthz"),
        ("go", pids["go"], f"http://127.0.0.1:{ports['go']}/healthz"),
        ("healthz", agent.pid, f"http://127.0.0.1:{agent.http_port}/healthz"),
        ("hello", agent.pid, f"http://127.0.0.1:{agent.http_port}/helloworld/world"),
        ("list", agent.pid, f"http://127.0.0.1:{agent.http_port}/ipvs/clusters"),
    ]
    http = {}  # (name, conns) -> [(requests, rps, p99, server CPU µs per request)]
    for _ in range(rounds):
        for conns in (16, 128):
            for name, pid, url in targets:
                def load():
                    return measured(pid, lambda: wrk(url, conns, dur))
                if conns == 128 and pid == agent.pid:
                    with RssSampler(agent.pid) as s:
                        r = load()
                    rss["http"] = max(rss["http"], s.max_kb)
                else:
                    r = load()
                http.setdefault((name, conns), []).append(r)

    def col(name, conns, i):
        return [r[i] for r in http[(name, conns)]]

    def cell(name, conns):
        return (f"{spread(col(name, conns, 1))} ({spread(col(name, conns, 2))}; "
                f"{spread(col(name, conns, 3), '{:.1f}')})")

    def ratios(name, conns, anchor):
        rps = [a / b for a, b in zip(col(name, conns, 1), col(anchor, conns, 1))]
        cpu = [b / a for a, b in zip(col(name, conns, 3), col(anchor, conns, 3))]
        return rps, cpu

    for conns in (16, 128):
        for name, what in (("healthz", "GET /healthz"), ("hello", "GET /helloworld/world"),
                           ("list", "GET /ipvs/clusters")):
            figure = f"HTTP {what} c{conns}: req/s (p99 µs; server CPU µs per request)"
            go_rps, go_cpu = ratios(name, conns, "go")
            ratio = (f"{spread(go_rps, '{:.2f}')} × Go (CPU: {spread(go_cpu, '{:.2f}')})")
            anchor = f"Go {cell('go', conns)}"
            if name == "healthz":
                ng_rps, ng_cpu = ratios(name, conns, "nginx")
                ratio += f"<br>{spread(ng_rps, '{:.2f}')} × nginx (CPU: {spread(ng_cpu, '{:.2f}')})"
                anchor += f"<br>nginx {cell('nginx', conns)}"
                table.add(figure, cell(name, conns), anchor, ratio, "≥ 1.5× Go, ≥ 0.8× nginx",
                          statistics.median(go_rps) >= 1.5 and statistics.median(ng_rps) >= 0.8)
            else:
                table.add(figure, cell(name, conns), anchor, ratio, "≥ 1.3× Go",
                          statistics.median(go_rps) >= 1.3)


def grpc_section(table, rss, agent, ports, echo_pid, work, rounds, dur):
    empty = os.path.join(work, "empty.frame")
    with open(empty, "wb") as f:
        f.write(b"\0\0\0\0\0")  # an empty ListIpvsClustersRequest
    hello = os.path.join(work, "hello.frame")
    with open(hello, "wb") as f:
        f.write(b"\0\0\0\0\x07\x0a\x05world")  # HelloRequest{name: "world"}
    targets = [
        ("echo-list", echo_pid, ports["echo"], "ipvs.v1.Ipvs/ListIpvsClusters", empty),
        ("list", agent.pid, agent.grpc_port, "ipvs.v1.Ipvs/ListIpvsClusters", empty),
        ("echo-hello", echo_pid, ports["echo"], "helloworld.v1.Greeter/SayHello", hello),
        ("hello", agent.pid, agent.grpc_port, "helloworld.v1.Greeter/SayHello", hello),
    ]
    grpc = {}  # (name, conns) -> [(calls, calls/s, server CPU µs per call)]
    for _ in range(rounds):
        for conns in (16, 128):
            for name, pid, port, method, frame in targets:
                def load():
                    return measured(pid, lambda: h2load(port, method, frame, conns, dur))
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
            rv, an = grpc[(name, conns)], grpc[("echo-" + name, conns)]
            ratio = [a[1] / b[1] for a, b in zip(rv, an)]
            cpu = [b[2] / a[2] for a, b in zip(rv, an)]
            table.add(f"gRPC {what} -c{conns} -m10: calls/s (server CPU µs per call)",
                      f"{spread([r[1] for r in rv])} ({spread([r[2] for r in rv], '{:.1f}')})",
                      f"echo {spread([r[1] for r in an])} ({spread([r[2] for r in an], '{:.1f}')})",
                      f"{spread(ratio, '{:.2f}')} × echo (CPU: {spread(cpu, '{:.2f}')})",
                      "≥ 0.9× echo", statistics.median(ratio) >= 0.9)


def apply_section(table, build, agent, work, rounds, applies):
    agent_p50, floor_p50, ratio, p99, least = [], [], [], [], []
    for _ in range(rounds):
        a = client(build, "apply", agent.http_port, agent.pid,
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
              f"{spread(ratio, '{:.2f}')} ×", "p50 ≤ 1.3×", statistics.median(ratio) <= 1.3)


def large_rows(table, large):
    floor = [float(v[0]) for v in large["large_floor_ms"]]
    for via in ("http", "grpc"):
        ms = [float(v[0]) for v in large[f"large_{via}_ms"]]
        cpu = [float(v[0]) for v in large[f"large_{via}_cpu_ms"]]
        peak = [float(v[0]) / 1024 for v in large[f"large_{via}_peak_kb"]]
        ratio = [a / b for a, b in zip(ms, floor)]
        size = large["large_json_bytes" if via == "http" else "large_proto_bytes"][0][0]
        table.add(f"create 1000×100 over {via.upper()} ({int(size) / 1e6:.1f} MB): ms; agent CPU ms; "
                  "peak RSS MB",
                  f"{spread(ms)}; {spread(cpu)}; {spread(peak)}",
                  f"render + atomic write {spread(floor, '{:.1f}')}",
                  f"{spread(ratio, '{:.1f}')} ×", "≤ 2×" if via == "http" else "",
                  statistics.median(ratio) <= 2 if via == "http" else None)


def keep_log(agent, build, name):
    """Leaves what the agent wrote in the build's bench directory, for a look after a failure."""
    if agent is not None:
        shutil.copy(agent.log_path, os.path.join(build, "bench", name))


def setup(work):
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    fake = os.path.join(bin_dir, "systemctl")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(fake, 0o755)
    ENV["PATH"] = bin_dir + ":" + ENV["PATH"]


def soak_load(build, agent, work, seconds):
    """Mixed load on `agent` for `seconds`; its RSS after each step, as (seconds, MB)."""
    empty = os.path.join(work, "soak.frame")
    with open(empty, "wb") as f:
        f.write(b"\0\0\0\0\0")
    samples = [(0, rss_mb(agent.pid))]
    log(f"soak: {seconds} s; RSS at the start {samples[0][1]:.1f} MB")
    start = time.time()
    step = 0
    while time.time() - start < seconds:
        kind = step % 5
        if kind == 0:
            wrk(f"http://127.0.0.1:{agent.http_port}/ipvs/clusters", 128, 8)
        elif kind == 1:
            wrk(f"http://127.0.0.1:{agent.http_port}/helloworld/world", 16, 8)
        elif kind == 2:
            h2load(agent.grpc_port, "ipvs.v1.Ipvs/ListIpvsClusters", empty, 128, 8)
        elif kind == 3:
            client(build, "apply", agent.http_port, agent.pid,
                   os.path.join(work, "bin/systemctl"), work, 100)
            client(build, "fail", agent.http_port, work)
        else:
            wrk(f"http://127.0.0.1:{agent.http_port}/healthz", 128, 8)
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


def soak(args):
    """Mixed load on one fresh agent for `args.soak` seconds; prints its RSS over time."""
    build = args.build
    work = tempfile.mkdtemp(prefix="ravelin-soak-")
    procs = Procs()
    agent = None
    try:
        setup(work)
        agent = Agent(procs, args.ravelin, work).start()
        agent.wait_healthy()
        samples = soak_load(build, agent, work, args.soak)
        agent.stop()
    finally:
        procs.stop_all()
        keep_log(agent, build, "soak-agent.log")
        shutil.rmtree(work, ignore_errors=True)
    first, last = soak_figures(samples)
    print(f"soak {args.soak} s, {machine()}\n"
          f"RSS idle {samples[0][1]:.1f} MB; first minute {first[0]:.1f}–{first[1]:.1f} MB; "
          f"last minute {last[0]:.1f}–{last[1]:.1f} MB; max {max(r for _, r in samples):.1f} MB")


ENV = dict(os.environ, APP_ENV="production")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--duration", type=int, default=3)
    ap.add_argument("--startups", type=int, default=10)
    ap.add_argument("--applies", type=int, default=100)
    ap.add_argument("--out")
    ap.add_argument("--ravelin", help="the agent binary (default: BUILD/cmd/ravelin/ravelin)")
    ap.add_argument("--only", help="a comma-separated choice of " + ", ".join(SECTIONS))
    ap.add_argument("--no-pin", action="store_true", help="let the scheduler place every process")
    ap.add_argument("--soak-seconds", type=int, default=600,
                    help="the mixed soak at the end of the run (0: none)")
    ap.add_argument("--soak", type=int, help="only a soak of this many seconds on a fresh agent")
    args = ap.parse_args()
    args.ravelin = args.ravelin or os.path.join(args.build, "cmd/ravelin/ravelin")
    global PIN
    PIN = PIN and not args.no_pin
    if args.soak:
        soak(args)
    else:
        run(args)


if __name__ == "__main__":
    main()
