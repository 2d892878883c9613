"""The feature rows of bench/bench.py: each feature switched on by an overlay on the agent's
bench configuration (a second YAML file in its configuration directory, which the agent
layers over the first), measured beside the same agent with the feature off, in the same
rounds: GET /healthz with wrk at 16 connections and gRPC ListIpvsClusters with h2load -c16
-m10. TLS is also measured against nginx and the grpc++ echo serving TLS with the same
certificate and key.

A feature whose keys this build does not know gives "not available" instead of failing the
run: the agent ends at start with status 2 on a value it refuses, but passes over a key it
does not know at all, so each key is also looked up in the configuration schema compiled into
the binary, and a feature with a visible effect (TLS answering, the metrics path) is asked
for it once started.
"""

from harness import (LIST, AgentRefused, Agent, h2load, log, make_certificate, measured,
                     median, ratios, spread, verdict, wrk, Table)

CONNS = 16


class Feature:
    """One row: the overlay, the keys it needs (name, field number or None), what it is
    measured on (/healthz, gRPC List), and its target as (text, ok(on/off of /healthz, on/off
    of gRPC List, ratio to the anchor))."""

    def __init__(self, key, title, overlay, keys=(), http=True, grpc=True, http_tls=False,
                 grpc_tls=False, probe=None, target=None):
        self.key, self.title, self.overlay, self.keys = key, title, overlay, keys
        self.http, self.grpc = http, grpc
        self.http_tls, self.grpc_tls = http_tls, grpc_tls
        self.probe, self.target = probe, target
        self.agent, self.missing = None, None


def features(cert, key):
    tls = f"    tls:\n      cert_file: {cert}\n      key_file: {key}\n"
    return [
        Feature("off", "off (the bench configuration)", ""),
        Feature("http-tls", "TLS on the HTTP port (`server.http.tls`)",
                "server:\n  http:\n" + tls, keys=(("server.http.tls", 9),),
                grpc=False, http_tls=True,
                target=("≥ 1.0× nginx with TLS", lambda h, g, a: a >= 1.0)),
        Feature("grpc-tls", "TLS on the gRPC port (`server.grpc.tls`)",
                "server:\n  grpc:\n" + tls, keys=(("server.grpc.tls", 4),),
                http=False, grpc_tls=True,
                target=("≥ 1.0× the echo with TLS", lambda h, g, a: a >= 1.0)),
        Feature("metrics", "metrics (`server.http.metrics_path: /metrics`)",
                "server:\n  http:\n    metrics_path: /metrics\n",
                keys=(("server.http.metrics_path", None),), probe="/metrics",
                target=("on/off ≥ 0.97", lambda h, g, a: h >= 0.97 and g >= 0.97)),
        Feature("grpc-keys", "gRPC keys (`max_concurrent_streams: 100`, "
                "`max_metadata_size: 16384`, `compression: false`)",
                "server:\n  grpc:\n    max_concurrent_streams: 100\n"
                "    max_metadata_size: 16384\n    compression: false\n",
                keys=(("server.grpc.max_concurrent_streams", None),
                      ("server.grpc.max_metadata_size", None), ("server.grpc.compression", None))),
        Feature("http-limits", "HTTP limits (`max_body_bytes: 16777216`, "
                "`read_header_timeout: 10s`, `idle_timeout: 300s`, `max_connections: 1024`)",
                "server:\n  http:\n    max_body_bytes: 16777216\n    read_header_timeout: 10s\n"
                "    idle_timeout: 300s\n    max_connections: 1024\n",
                keys=(("server.http.max_body_bytes", None),
                      ("server.http.read_header_timeout", None), ("server.http.idle_timeout", None),
                      ("server.http.max_connections", None))),
    ]


# For the estimate at the start: a /healthz and a gRPC load of each agent that measures it and
# of each TLS anchor, and one agent per feature.
LOADS_PER_ROUND = 12
AGENTS = 6


def schema_has(binary_bytes, key, number):
    """Whether the configuration schema compiled into the binary has the field of the dotted
    `key` (with field number `number`, when given): a field descriptor's name, then its
    number's tag."""
    name = key.rsplit(".", 1)[-1]
    encoded = b"\n" + bytes([len(name)]) + name.encode() + b"\x18"
    return encoded + (bytes([number]) if number else b"") in binary_bytes


def start(feature, procs, binary, binary_bytes, work, size):
    """Starts the feature's agent, or says in `feature.missing` why it is not available."""
    absent = [n for n, number in feature.keys if not schema_has(binary_bytes, n, number)]
    if absent:
        feature.missing = f"not available: this build has no key {', '.join(absent)}"
        return
    agent = Agent(procs, binary, work, f"feature-{feature.key}", size, feature.overlay,
                  tls=feature.http_tls)
    try:
        agent.start()
        agent.wait_healthy()
        if feature.probe and agent.get(feature.probe) != 200:
            raise RuntimeError(f"GET {feature.probe} did not answer 200")
    except AgentRefused as e:
        feature.missing = f"not available: {e}"
        return
    except RuntimeError as e:
        agent.stop()
        feature.missing = f"not available: {e}"
        return
    feature.agent = agent


def table(args, procs, anchors, frames, work, size):
    cert, key = make_certificate(work)
    with open(args.ravelin, "rb") as f:
        binary_bytes = f.read()
    rows = features(cert, key)
    ports, pids, started = anchors.start(procs, size, "tls", ("nginx", "echo"), tls=(cert, key))
    try:
        for feature in rows:
            start(feature, procs, args.ravelin, binary_bytes, work, size)
            if feature.missing:
                log(f"{feature.key}: {feature.missing}")
        results = measure(rows, ports, pids, frames, size, args.rounds, args.duration)
    finally:
        for feature in rows:
            if feature.agent:
                feature.agent.stop()
        for p in started:
            procs.stop(p)
    return markdown(rows, results)


def measure(rows, ports, pids, frames, size, rounds, dur):
    """Each load once a round, in turn: {(name, "http" or "grpc"): [(count, rate, ..., CPU µs
    and context switches per request) or None]}."""
    loads = [("nginx-tls", "http", pids["nginx"],
              lambda: wrk(size, f"https://127.0.0.1:{ports['nginx']}/healthz", CONNS, dur)),
             ("echo-tls", "grpc", pids["echo"],
              lambda: h2load(size, ports["echo"], LIST, frames["list"], CONNS, dur, tls=True))]
    for f in rows:
        if not f.agent:
            continue
        if f.http:
            loads.append((f.key, "http", f.agent.pid,
                          lambda a=f.agent: wrk(size, a.url("/healthz"), CONNS, dur)))
        if f.grpc:
            loads.append((f.key, "grpc", f.agent.pid,
                          lambda a=f.agent, t=f.grpc_tls: h2load(size, a.grpc_port, LIST,
                                                                 frames["list"], CONNS, dur,
                                                                 tls=t)))
    results = {}
    for _ in range(rounds):
        for name, kind, pid, load in loads:
            results.setdefault((name, kind), []).append(measured(pid, load))
    return results


def markdown(rows, results):
    t = Table(("feature (overlay)", f"/healthz c{CONNS}: req/s (server CPU µs per request)",
               "on/off", f"gRPC List -c{CONNS} -m10: calls/s (server CPU µs per call)", "on/off",
               "against the anchor", "target", "met"))

    def col(name, kind, i):
        return [r and r[i] for r in results.get((name, kind), [])]

    def cell(name, kind):
        # The server's CPU per request is the last figure but one of every result.
        return f"{spread(col(name, kind, 1))} ({spread(col(name, kind, -2), '{:.1f}')})"

    for f in rows:
        anchor = ""
        if f.http_tls or f.grpc_tls:
            kind, name, label = (("http", "nginx-tls", "nginx with TLS") if f.http_tls
                                 else ("grpc", "echo-tls", "echo with TLS"))
            against = ratios(col(f.key, kind, 1), col(name, kind, 1))
            anchor = f"{label} {cell(name, kind)}"
            if not f.missing:
                anchor += f": {spread(against, '{:.2f}')} ×"
        if f.missing:
            t.add(f.title, f.missing, "", "", "", anchor, f.target[0] if f.target else "", "")
            continue
        cells, on_off = [], {}
        for kind, measured_here in (("http", f.http), ("grpc", f.grpc)):
            if not measured_here:
                cells += ["", ""]
                continue
            by = ratios(col(f.key, kind, 1), col("off", kind, 1))
            on_off[kind] = median(by)
            cells += [cell(f.key, kind), "" if f.key == "off" else spread(by, "{:.2f}") + " ×"]
        verdict_cell = ""
        if f.target:
            values = [on_off.get("http", 1), on_off.get("grpc", 1),
                      median(against) if f.http_tls or f.grpc_tls else 1]
            verdict_cell = ("failed" if any(v is None for v in values)
                            else verdict(f.target[1](*values)))
        t.add(f.title, *cells, anchor, f.target[0] if f.target else "", verdict_cell)
    return t
