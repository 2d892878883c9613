"""What bench/bench.py measures with: the processes it starts, where they run, the loads, the
servers (the agent and the anchors) and the table.

A Size says which CPUs the servers and the load generators may use and how many threads each
is given; every server and load takes it, so that one run can measure the same figures with
the servers on 1 CPU, on 4, on half the machine, and unpinned with their own default sizing.
"""

import os
import re
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")
# The environment of every server and load: the caller's own sizing must not leak into a row
# that sets its own.
ENV = {k: v for k, v in os.environ.items() if k not in ("RAVELIN_WORKERS", "GOMAXPROCS")}
ENV["APP_ENV"] = "production"
RETRIES = []


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def cpu_list(cpus):
    """`cpus` as taskset writes them: 0-3 for a run, 0,2 otherwise."""
    if len(cpus) > 1 and cpus == list(range(cpus[0], cpus[-1] + 1)):
        return f"{cpus[0]}-{cpus[-1]}"
    return ",".join(map(str, cpus))


class Size:
    """The servers on `n` CPUs of their own, sized to them, and the loads on `n` others with `n`
    threads; or, with `pin` false, everything where the scheduler puts it and each server sized
    by its own default (`workers` None)."""

    def __init__(self, n, server_cpus=None, load_cpus=None, workers=None, nginx_workers=None):
        self.n = n
        self.server_cpus, self.load_cpus = server_cpus, load_cpus
        self.workers = workers
        self.nginx_workers = nginx_workers or n
        self.threads = n if load_cpus else 1

    @classmethod
    def pinned(cls, n, cpus):
        """Servers on the first `n` of `cpus`, loads on the next `n`; unpinned when there are
        not 2n of them (a one-CPU machine)."""
        if len(cpus) < 2 * n:
            return cls(n, workers=n)
        return cls(n, cpus[:n], cpus[n:2 * n], workers=n)

    @property
    def pin(self):
        return self.server_cpus is not None

    def server(self, argv):
        return pinned(self.server_cpus, argv)

    def load(self, argv):
        return pinned(self.load_cpus, argv)

    def describe(self):
        if not self.pin:
            sizing = (f"each server sized to {self.n} CPU{'s' if self.n > 1 else ''}"
                      if self.workers else
                      "each server sized by its own default (ravelin a worker per CPU or the "
                      "control group's quota, Go's GOMAXPROCS the CPUs, nginx the anchor's "
                      f"{self.nginx_workers} workers)")
            return f"nothing pinned; {sizing}; loads with {self.threads} thread"
        return (f"servers on CPU{'s' if self.n > 1 else ''} {cpu_list(self.server_cpus)} "
                f"(nginx worker_processes {self.nginx_workers}, GOMAXPROCS={self.n}, "
                f"RAVELIN_WORKERS={self.n}), loads on {cpu_list(self.load_cpus)} with "
                f"{self.threads} thread{'s' if self.threads > 1 else ''}")


def pinned(cpus, argv):
    """argv run on `cpus` (None: wherever the scheduler puts it)."""
    return ["taskset", "-c", cpu_list(cpus)] + argv if cpus else argv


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


def rss_parts(pid):
    """The anonymous and the file-backed parts of the resident memory, in MB."""
    return (f"{status_kb(pid, 'RssAnon') / 1024:.1f}; "
            f"{(status_kb(pid, 'RssFile') + status_kb(pid, 'RssShmem')) / 1024:.1f}")


def cpu_ticks(pid):
    """User and system CPU time of `pid` and of its children's processes (nginx's workers), in
    clock ticks; the whole process's, including threads that have ended."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    total = int(fields[11]) + int(fields[12])
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{t}/children") as f:
                kids = f.read().split()
        except OSError:
            continue
        total += sum(cpu_ticks(int(k)) for k in kids)
    return total


def context_switches(pid):
    """Voluntary and involuntary context switches of every thread of `pid` and of its
    children's processes, as cpu_ticks counts CPU time; threads that have ended are not
    counted, but the servers' threads live as long as they do."""
    total = 0
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{t}/status") as f:
                total += sum(int(line.split()[1]) for line in f if "ctxt_switches:" in line)
            with open(f"/proc/{pid}/task/{t}/children") as f:
                total += sum(context_switches(int(k)) for k in f.read().split())
        except OSError:
            continue
    return total


class LoadError(RuntimeError):
    pass


def measured(pid, load):
    """Runs `load` (returning a tuple whose first item is the requests answered) and adds the
    server's CPU µs and context switches per request. A load that failed (errors, timeouts)
    runs once more: on a shared machine a server can be left without its CPU for seconds;
    failing twice, it gives None, and the table shows the round as failed rather than ending a
    long run. Each retry and failure is logged and counted in the head of the output."""
    for attempt in (1, 2):
        before, switched = cpu_ticks(pid), context_switches(pid)
        try:
            r = load()
        except LoadError as e:
            RETRIES.append(str(e).splitlines()[0])
            log(f"{'retrying' if attempt == 1 else 'failed twice'}: {e}")
            continue
        cpu_us = (cpu_ticks(pid) - before) * 1e6 / TICKS
        answered = max(r[0], 1)
        return r + (cpu_us / answered, (context_switches(pid) - switched) / answered)
    return None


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

BASE_CONFIG = ("server:\n"
               "  http:\n    enable: true\n    network: tcp\n    addr: 127.0.0.1:0\n"
               "    timeout: 60s\n"
               "  grpc:\n    network: tcp\n    addr: 127.0.0.1:0\n    timeout: 60s\n")


class AgentRefused(RuntimeError):
    """The agent ended at start (a key it refuses: status 2); the text is its last line."""


class Agent:
    """The ravelin binary on a bench configuration: BASE_CONFIG, and `overlay` (YAML) in a
    second file of the same directory, which the agent layers over the first."""

    def __init__(self, procs, binary, work, name="agent", size=None, overlay=None, tls=False):
        self.binary = binary
        self.dir = os.path.join(work, name)
        conf = os.path.join(self.dir, "conf")
        os.makedirs(conf)
        # A generous time limit: a create of 1000 x 100 took more than 2 s at load average 19,
        # and a refused create would end the run.
        with open(os.path.join(conf, "config.yaml"), "w") as f:
            f.write(BASE_CONFIG)
        if overlay:
            with open(os.path.join(conf, "zz-bench.yaml"), "w") as f:
                f.write(overlay)
        self.conf = conf
        self.log_path = os.path.join(self.dir, "stderr.log")
        self.procs = procs
        self.proc = None
        self.size = size
        self.scheme = "https" if tls else "http"

    def start(self):
        env = dict(ENV)
        if self.size and self.size.workers:
            env["RAVELIN_WORKERS"] = str(self.size.workers)
        argv = [self.binary, "-conf", self.conf]
        self.log_file = open(self.log_path, "w")
        self.proc = self.procs.start(self.size.server(argv) if self.size else argv,
                                     stderr=self.log_file, stdout=subprocess.DEVNULL, env=env)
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
                self.procs.stop(self.proc)
                self.log_file.close()
                lines = text.strip().splitlines() or ["(nothing on standard error)"]
                raise AgentRefused(f"ravelin ended at start with status {self.proc.returncode}: "
                                   f"{lines[-1]}")
            time.sleep(0.01)
        if not (self.http_port and self.grpc_port):
            raise RuntimeError("ravelin did not log both listening lines")
        self.pid = self.proc.pid
        return self

    def url(self, path):
        return f"{self.scheme}://127.0.0.1:{self.http_port}{path}"

    def get(self, path):
        """The status of GET `path` (a certificate of this run's own is not checked)."""
        ctx = ssl._create_unverified_context() if self.scheme == "https" else None
        try:
            with urllib.request.urlopen(self.url(path), context=ctx, timeout=5) as r:
                return r.status
        except urllib.error.HTTPError as e:
            return e.code

    def wait_healthy(self, timeout=15):
        """Waits until /healthz answers 200 (the first health check runs before the agent
        says it is ready), then until start-up is over, which may come after the ports listen:
        resident memory is taken once it has not moved for half a second."""
        end = time.time() + timeout
        while time.time() < end:
            try:
                if self.get("/healthz") == 200:
                    return self.wait_settled(end)
            except (urllib.error.URLError, ConnectionError, ssl.SSLError, OSError):
                pass
            time.sleep(0.1)
        raise RuntimeError(f"{self.url('/healthz')} did not answer 200")

    def wait_settled(self, end):
        last = status_kb(self.pid, "VmRSS")
        while time.time() < end:
            time.sleep(0.5)
            now = status_kb(self.pid, "VmRSS")
            if now == last:
                return
            last = now

    def stop(self):
        self.procs.stop(self.proc)
        self.log_file.close()


class Anchors:
    """The anchors of ../shared/anchors, built once: nginx, the Go server, the grpc++ echo, and
    bench/anchors' echo with TLS."""

    def __init__(self, anchors, work, build):
        self.dir, self.work = anchors, work
        self.go_bin = os.path.join(work, "go-healthz")
        cache = os.path.join(os.path.abspath(build), "bench", "go-cache")
        env = dict(os.environ, GOCACHE=cache, GOPATH=os.path.join(cache, "path"),
                   GOFLAGS="-mod=mod", GOPROXY="off")
        subprocess.run(["go", "build", "-o", self.go_bin, "."],
                       cwd=os.path.join(anchors, "go-healthz"), env=env, check=True)
        self.echo_bin = os.path.join(work, "grpc-echo")
        subprocess.run(["sh", os.path.join(anchors, "grpc-echo", "build.sh"), self.echo_bin],
                       check=True)
        self.echo_tls_bin = os.path.join(build, "bench", "grpc_echo_tls")

    def nginx_conf(self, port, workers, tls):
        conf = open(os.path.join(self.dir, "nginx-healthz.conf")).read()
        for old, new in (("worker_processes 2;", f"worker_processes {workers};"),
                         ("listen 127.0.0.1:18081 backlog=4096;",
                          f"listen 127.0.0.1:{port}{' ssl' if tls else ''} backlog=4096;" +
                          (f"\n        ssl_certificate {tls[0]};\n"
                           f"        ssl_certificate_key {tls[1]};" if tls else ""))):
            if old not in conf:
                raise RuntimeError(f"nginx-healthz.conf no longer says {old!r}")
            conf = conf.replace(old, new)
        return conf

    def start(self, procs, size, name, which=("nginx", "go", "echo"), tls=None):
        """Starts the anchors named in `which` on `size`'s CPUs, sized to it; with `tls` (the
        certificate and key files) nginx and the echo serve TLS. Returns their ports and pids by
        name and the processes."""
        ports, pids, started = {}, {}, []
        for what in which:
            ports[what] = free_port()
            if what == "nginx":
                ngx = os.path.join(self.work, f"nginx-{name}")
                os.makedirs(os.path.join(ngx, "tmp"))
                with open(os.path.join(ngx, "nginx.conf"), "w") as f:
                    f.write(self.nginx_conf(ports[what], size.nginx_workers, tls))
                argv, env = ["nginx", "-p", ngx, "-c", os.path.join(ngx, "nginx.conf")], ENV
            elif what == "go":
                argv = [self.go_bin, f"127.0.0.1:{ports[what]}"]
                env = dict(ENV, GOMAXPROCS=str(size.workers)) if size.workers else ENV
            elif tls:
                argv, env = [self.echo_tls_bin, str(ports[what]), tls[0], tls[1]], ENV
            else:
                argv, env = [self.echo_bin, str(ports[what])], ENV
            # taskset execs the server, so each pid is the server's own (nginx's master).
            p = procs.start(size.server(argv), env=env, stderr=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL)
            pids[what] = p.pid
            started.append(p)
        for p in ports.values():
            wait_port(p)
        return ports, pids, started


def make_certificate(work):
    """A self-signed P-256 certificate for 127.0.0.1 and its key (mode 600: the agent refuses
    a key that others may read), made here for this run; their paths."""
    cert, key = os.path.join(work, "bench-cert.pem"), os.path.join(work, "bench-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    os.chmod(key, 0o600)
    return cert, key


# ---------------------------------------------------------------------------------------------
# The loads

UNITS_US = {"us": 1, "ms": 1e3, "s": 1e6}


def wrk_threads(size, conns):
    """wrk's threads for `conns` connections: the size's, at most one per connection."""
    return min(size.threads, conns)


def wrk_conns(size, conns):
    """The connections wrk opens: each of its threads opens conns / threads, rounded down."""
    t = wrk_threads(size, conns)
    return conns // t * t


def latency(out, pct):
    m = re.search(rf"^\s+{pct}%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    return float(m.group(1)) * UNITS_US[m.group(2)]


def wrk(size, url, conns, duration):
    """(requests, req/s, p99 µs, p50 µs) of `duration` seconds of wrk on `conns` connections."""
    out = subprocess.run(size.load(["wrk", f"-t{wrk_threads(size, conns)}", f"-c{conns}",
                                    f"-d{duration}s", "--latency", url]),
                         capture_output=True, text=True, check=True).stdout
    if "Non-2xx or 3xx responses" in out or "Socket errors" in out:
        raise LoadError(f"wrk -c{conns} {url}: errors\n{out}")
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    return requests, rps, latency(out, 99), latency(out, 50)


def h2load(size, port, method, frame, conns, duration, tls=False):
    """(calls, calls/s) of `duration` seconds of h2load on `conns` connections, 10 calls each
    at a time; over TLS (ALPN h2) with `tls`."""
    scheme = "https" if tls else "http"
    out = subprocess.run(size.load([
        "h2load", "-D", str(duration), "-c", str(conns), "-m", "10", "-t",
        str(min(size.threads, conns)), "-d", frame, "-H", "content-type: application/grpc",
        "-H", "te: trailers", f"{scheme}://127.0.0.1:{port}/{method}"]),
        capture_output=True, text=True).stdout
    m = re.search(r"requests: (\d+) total, (\d+) started, (\d+) done, (\d+) succeeded, "
                  r"(\d+) failed, (\d+) errored", out)
    if not m or int(m.group(5)) or int(m.group(6)) or int(m.group(4)) == 0:
        raise LoadError(f"h2load -c{conns} {method}: failures\n{out}")
    return int(m.group(4)), float(re.search(r"finished in [\d.]+s, ([\d.]+) req/s", out).group(1))


def write_frames(work):
    """The request bodies of the gRPC loads: an empty ListIpvsClustersRequest and
    HelloRequest{name: "world"}, each as one length-prefixed frame."""
    frames = {}
    for name, body in (("list", b"\0\0\0\0\0"), ("hello", b"\0\0\0\0\x07\x0a\x05world")):
        frames[name] = os.path.join(work, f"{name}.frame")
        with open(frames[name], "wb") as f:
            f.write(body)
    return frames


LIST = "ipvs.v1.Ipvs/ListIpvsClusters"
HELLO = "helloworld.v1.Greeter/SayHello"


# ---------------------------------------------------------------------------------------------
# Figures


def spread(values, fmt="{:.0f}"):
    """min–median–max of the rounds that did not fail; 'failed' when none is left."""
    v = sorted(x for x in values if x is not None)
    if not v:
        return "failed"
    # One round (the quick mode) has one figure, not a spread.
    text = ("–".join(fmt.format(x) for x in (v[0], statistics.median(v), v[-1])) if len(v) > 1
            else fmt.format(v[0]))
    lost = len(values) - len(v)
    return text + (f" ({lost} failed)" if lost else "")


def median(values):
    v = [x for x in values if x is not None]
    return statistics.median(v) if v else None


def ratios(a, b, invert=False):
    """a / b round by round (b / a with `invert`), None where either failed."""
    return [None if x is None or y is None else (y / x if invert else x / y)
            for x, y in zip(a, b)]


def verdict(ok):
    return "yes" if ok else "**no**"


class Table:
    def __init__(self, head=("figure", "ravelin", "anchor", "ratio", "target", "met")):
        self.head, self.rows = head, []

    def add(self, *cells):
        assert len(cells) == len(self.head)
        self.rows.append(cells)

    def markdown(self):
        lines = ["| " + " | ".join(self.head) + " |", "|" + "---|" * len(self.head)]
        lines += ["| " + " | ".join(r) + " |" for r in self.rows]
        return "\n".join(lines)


def loadavg():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def machine():
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return (f"nproc {len(os.sched_getaffinity(0))} ({os.cpu_count()} × {cpu}), "
            f"{os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE') / 2**30:.0f} GB, "
            f"kernel {os.uname().release}")

