#!/usr/bin/python3
"""The gRPC side of a running agent, seen through Python's grpcio.

Started by grpc_test.cc against an agent it has started; the message classes are generated
here with protoc from the repository's schemas. Usage:

  grpc_e2e.py --port P --http-port P --pid PID --systemctl DIR --scratch DIR --source DIR
              --googleapis DIR --protoc PATH SUITE...

SUITE names a test class below (or Class.test_method). StopTest ends the agent;
WaitingCreateTest ends when the agent does.
"""

import argparse
import glob
import http.client
import json
import os
import random
import runpy
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

import grpc

import h2_e2e
# Suites to run by name.
from h2_e2e import (LibrarySettingsTest, PacedStreamTest, RequestDeadlineTest,  # noqa: F401
                    ResetBurstTest, StatusTextTest)

ARGS = None
pb = {}  # generated modules by short name


def generate(out):
    """Generates the message classes under `out` and imports them into `pb`."""
    api = os.path.join(ARGS.source, "api")
    builtin = os.path.join(ARGS.source, "pkg", "transport", "grpc", "proto")
    ga = ARGS.googleapis
    subprocess.run(
        [ARGS.protoc, "--python_out=" + out, "-I" + api, "-I" + ga,
         os.path.join(api, "ipvs/v1/ipvs.proto"),
         os.path.join(api, "helloworld/v1/greeter.proto"),
         os.path.join(ga, "google/api/annotations.proto"),
         os.path.join(ga, "google/api/http.proto"),
         os.path.join(ga, "google/rpc/status.proto"),
         os.path.join(ga, "google/rpc/error_details.proto")],
        check=True)
    subprocess.run(
        [ARGS.protoc, "--python_out=" + out, "-I" + builtin,
         "grpc/health/v1/health.proto", "grpc/reflection/v1/reflection.proto",
         "grpc/reflection/v1alpha/reflection.proto"],
        check=True)
    # Last on the path: google/ joins the installed namespace package there.
    sys.path.append(out)
    from ipvs.v1 import ipvs_pb2
    from helloworld.v1 import greeter_pb2
    from google.rpc import status_pb2, error_details_pb2
    pb.update(ipvs=ipvs_pb2, greeter=greeter_pb2, status=status_pb2, details=error_details_pb2)
    # Under grpc/ the generated modules would be shadowed by the grpc package itself; they
    # import nothing generated, so each is loaded from its file.
    for name, path in (("health", "grpc/health/v1/health_pb2.py"),
                       ("reflection_v1", "grpc/reflection/v1/reflection_pb2.py"),
                       ("reflection_v1alpha", "grpc/reflection/v1alpha/reflection_pb2.py")):
        pb[name] = types.SimpleNamespace(**runpy.run_path(os.path.join(out, path)))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def golden(name):
    return read(os.path.join(ARGS.source, "internal", "data", "testdata", name))


def calls():
    try:
        with open(os.path.join(ARGS.systemctl, "calls")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def worked_example(path, peer_vip=""):
    ipvs = pb["ipvs"]
    return ipvs.IpvsCluster(
        vip="192.0.2.10", peer_vip=peer_vip, node_ip="198.51.100.21", peer_ip="198.51.100.22",
        ldirectord_config_dir=path,
        services=[
            ipvs.VirtualService(port=80, protocol=ipvs.TCP, scheduler="wrr", real_servers=[
                ipvs.RealServer(ip="198.51.100.31"),
                ipvs.RealServer(ip="198.51.100.32", weight=5, forward_mode=ipvs.DSR)]),
            ipvs.VirtualService(port=53, protocol=ipvs.UDP, real_servers=[
                ipvs.RealServer(ip="198.51.100.33", forward_mode=ipvs.TUN)]),
        ])


def numbered_cluster(path, n):
    """A definition of about 1000 real servers (some 60 kB of file), told apart from the
    others by `n`, the port of its first service."""
    ipvs = pb["ipvs"]
    return ipvs.IpvsCluster(
        vip="192.0.2.10", node_ip="198.51.100.21", ldirectord_config_dir=path,
        services=[ipvs.VirtualService(port=1000 + n if s == 0 else 2000 + s, protocol=ipvs.TCP,
                                      scheduler="wlc",
                                      real_servers=[ipvs.RealServer(ip="198.51.100.%d" % (r + 1))
                                                    for r in range(100)])
                  for s in range(10)])


def http_call(method, path, body=b"", timeout=60):
    """Sends one request to the agent's HTTP port; (status, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", ARGS.http_port, timeout=timeout)
    try:
        headers = {"Content-Type": "application/json"} if body else {}
        conn.request(method, path, body=body or None, headers=headers)
        reply = conn.getresponse()
        return reply.status, reply.read()
    finally:
        conn.close()


def http_create(cluster):
    from google.protobuf import json_format
    body = json_format.MessageToJson(pb["ipvs"].CreateIpvsClusterRequest(cluster=cluster),
                                     preserving_proto_field_name=True)
    return http_call("POST", "/ipvs/cluster", body.encode())


def cpu_seconds(pid):
    """User and system time that process `pid` has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def eventually(condition, patience=30):
    """True as soon as `condition()` holds, False when it still does not after `patience`
    seconds."""
    until = time.monotonic() + patience
    while not condition():
        if time.monotonic() > until:
            return False
        time.sleep(0.05)
    return True


class AgentTest(unittest.TestCase):
    def setUp(self):
        # No proxy from the environment.
        self.channel = grpc.insecure_channel("127.0.0.1:%d" % ARGS.port,
                                             options=[("grpc.enable_http_proxy", 0)])

    def tearDown(self):
        self.channel.close()

    def call(self, method, request, reply_class):
        stub = self.channel.unary_unary(method, request_serializer=lambda m: m.SerializeToString(),
                                        response_deserializer=reply_class.FromString)
        return stub(request, timeout=60)

    def create(self, cluster):
        ipvs = pb["ipvs"]
        return self.call("/ipvs.v1.Ipvs/CreateIpvsCluster",
                         ipvs.CreateIpvsClusterRequest(cluster=cluster),
                         ipvs.CreateIpvsClusterReply)

    def update(self, cluster):
        ipvs = pb["ipvs"]
        return self.call("/ipvs.v1.Ipvs/UpdateIpvsCluster",
                         ipvs.UpdateIpvsClusterRequest(cluster=cluster),
                         ipvs.UpdateIpvsClusterReply)

    def assertServes(self):
        """Expects both servers to answer."""
        health = pb["health"]
        reply = self.call("/grpc.health.v1.Health/Check", health.HealthCheckRequest(),
                          health.HealthCheckResponse)
        self.assertEqual(reply.status, health.HealthCheckResponse.SERVING)
        self.assertEqual(http_call("GET", "/helloworld/alice"), (200, b'{"message":"Hello alice"}'))

    def assertFails(self, code, message, fn, *args):
        """Expects the call to fail with `code` and `message` and no status details."""
        with self.assertRaises(grpc.RpcError) as caught:
            fn(*args)
        err = caught.exception
        self.assertEqual(err.code(), code, err.details())
        self.assertEqual(err.details(), message)
        self.assertIsNone(error_info(err), "a plain error carries no details")


def error_info(err):
    """The ErrorInfo details of a failed call, decoded from its trailers
    ("grpc-status-details-bin"), with the google.rpc.Status around them; None without."""
    for key, value in err.trailing_metadata() or ():
        if key == "grpc-status-details-bin":
            status = pb["status"].Status.FromString(value)
            infos = []
            for detail in status.details:
                info = pb["details"].ErrorInfo()
                if not detail.Unpack(info):
                    raise AssertionError("a detail that is not an ErrorInfo: " + detail.type_url)
                infos.append(info)
            return status, infos
    return None


class ApiTest(AgentTest):
    def test_create_and_update_write_the_worked_example(self):
        path = os.path.join(ARGS.scratch, "grpc", "ldirectord.cf")
        made = len(calls())
        reply = self.create(worked_example(path))
        self.assertEqual(reply.ByteSize(), 0)
        self.assertEqual(read(path), golden("worked_example.cf"))
        self.assertEqual(calls()[made:], ["reload ldirectord.service"])
        self.update(worked_example(path, peer_vip="192.0.2.11"))
        self.assertEqual(read(path), golden("worked_example_peer.cf"))
        self.assertEqual(calls()[made:], ["reload ldirectord.service"] * 2)

    def test_get_and_list_have_nothing_stored(self):
        ipvs = pb["ipvs"]
        self.assertFails(grpc.StatusCode.UNKNOWN, "集群 abc 未找到", self.call,
                         "/ipvs.v1.Ipvs/GetIpvsCluster",
                         ipvs.GetIpvsClusterRequest(cluster_id="abc"), ipvs.GetIpvsClusterReply)
        reply = self.call("/ipvs.v1.Ipvs/ListIpvsClusters",
                          ipvs.ListIpvsClustersRequest(page_size=1, page_token="x"),
                          ipvs.ListIpvsClustersReply)
        self.assertEqual(list(reply.clusters), [])
        self.assertEqual(reply.next_page_token, "")

    def test_greeting(self):
        greeter = pb["greeter"]
        for name, message in (("alice", "Hello alice"), ("", "Hello ")):
            reply = self.call("/helloworld.v1.Greeter/SayHello", greeter.HelloRequest(name=name),
                              greeter.HelloReply)
            self.assertEqual(reply.message, message)

    def test_failed_reload_leaves_the_file_written(self):
        with open(os.path.join(ARGS.systemctl, "status"), "w") as f:
            f.write("1")
        with open(os.path.join(ARGS.systemctl, "output"), "w") as f:
            f.write("Job for ldirectord.service failed.\n")
        try:
            path = os.path.join(ARGS.scratch, "grpc-failed", "ldirectord.cf")
            self.assertFails(
                grpc.StatusCode.UNKNOWN,
                "重新加载ldirectord服务失败: 执行systemctl reload失败: exit status 1, 输出: "
                "Job for ldirectord.service failed.\n",
                self.create, worked_example(path))
            self.assertEqual(read(path), golden("worked_example.cf"))
        finally:
            os.remove(os.path.join(ARGS.systemctl, "status"))
            os.remove(os.path.join(ARGS.systemctl, "output"))

    def test_refused_definitions_change_no_file(self):
        ipvs = pb["ipvs"]
        path = os.path.join(ARGS.scratch, "grpc-refused", "ldirectord.cf")
        self.create(worked_example(path))
        before = os.stat(path)
        made = len(calls())

        bad_scheduler = worked_example(path)
        bad_scheduler.services[0].scheduler = "sed"
        bad_port = worked_example(path)
        bad_port.services[1].port = 70000
        for cluster, message in (
                (bad_scheduler, "invalid IPVS cluster configuration: 服务1配置错误: "
                                "无效的调度算法: sed，支持: rr, wrr, lc, wlc, sh, dh"),
                (bad_port, "invalid IPVS cluster configuration: 服务2配置错误: 无效的端口号: 70000"),
                (None, "invalid IPVS cluster configuration: VIP不能为空")):
            self.assertFails(grpc.StatusCode.UNKNOWN, message, self.create, cluster)
            self.assertFails(grpc.StatusCode.UNKNOWN, message, self.update, cluster)

        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assertEqual(read(path), golden("worked_example.cf"))
        self.assertEqual(len(calls()), made)

    def test_undecodable_request(self):
        ipvs = pb["ipvs"]
        stub = self.channel.unary_unary("/ipvs.v1.Ipvs/CreateIpvsCluster",
                                        request_serializer=lambda b: b,
                                        response_deserializer=ipvs.CreateIpvsClusterReply.FromString)
        with self.assertRaises(grpc.RpcError) as caught:
            stub(b"\x0a\x05\x0a", timeout=60)  # a cluster of 5 bytes, cut after 1
        self.assertEqual(caught.exception.code(), grpc.StatusCode.INTERNAL)
        self.assertTrue(caught.exception.details().startswith(
            "grpc: error unmarshalling request: "), caught.exception.details())
        self.assertIsNone(error_info(caught.exception))

    def test_unknown_methods_and_services(self):
        ipvs = pb["ipvs"]
        for method, message in (
                ("/ipvs.v1.Ipvs/DeleteIpvsCluster",
                 "unknown method DeleteIpvsCluster for service ipvs.v1.Ipvs"),
                ("/ipvs.v2.Ipvs/CreateIpvsCluster", "unknown service ipvs.v2.Ipvs")):
            self.assertFails(grpc.StatusCode.UNIMPLEMENTED, message, self.call, method,
                             ipvs.GetIpvsClusterRequest(cluster_id="abc"),
                             ipvs.GetIpvsClusterReply)

    def test_health_check(self):
        health = pb["health"]
        check = "/grpc.health.v1.Health/Check"
        reply = self.call(check, health.HealthCheckRequest(), health.HealthCheckResponse)
        self.assertEqual(reply.status, health.HealthCheckResponse.SERVING)
        # Without server.grpc.health_per_service the server as a whole is the one name known.
        for service in ("ipvs.v1.Ipvs", "helloworld.v1.Greeter", "ipvs.v2.Ipvs",
                        "grpc.health.v1.Health"):
            self.assertFails(grpc.StatusCode.NOT_FOUND, "unknown service", self.call, check,
                             health.HealthCheckRequest(service=service),
                             health.HealthCheckResponse)

    def test_reflection_lists_services_and_returns_schemas(self):
        from google.protobuf import descriptor_pb2
        for version in ("v1", "v1alpha"):
            r = pb["reflection_" + version]
            stub = self.channel.stream_stream(
                "/grpc.reflection.%s.ServerReflection/ServerReflectionInfo" % version,
                request_serializer=lambda m: m.SerializeToString(),
                response_deserializer=r.ServerReflectionResponse.FromString)
            replies = list(stub(iter([
                r.ServerReflectionRequest(list_services=""),
                r.ServerReflectionRequest(file_containing_symbol="ipvs.v1.Ipvs"),
                r.ServerReflectionRequest(file_by_filename="helloworld/v1/greeter.proto"),
            ]), timeout=60))
            self.assertEqual(len(replies), 3, version)

            names = [s.name for s in replies[0].list_services_response.service]
            for ours in ("ipvs.v1.Ipvs", "helloworld.v1.Greeter", "grpc.health.v1.Health",
                         "grpc.reflection.v1.ServerReflection",
                         "grpc.reflection.v1alpha.ServerReflection"):
                self.assertIn(ours, names, version)

            files = [descriptor_pb2.FileDescriptorProto.FromString(b)
                     for b in replies[1].file_descriptor_response.file_descriptor_proto]
            self.assertEqual(files[0].name, "ipvs/v1/ipvs.proto", version)
            self.assertEqual(files[0].package, "ipvs.v1")
            self.assertEqual([m.name for m in files[0].service[0].method],
                             ["CreateIpvsCluster", "UpdateIpvsCluster", "GetIpvsCluster",
                              "ListIpvsClusters"])
            self.assertIn("google/api/annotations.proto", [f.name for f in files], version)

            greeter = descriptor_pb2.FileDescriptorProto.FromString(
                replies[2].file_descriptor_response.file_descriptor_proto[0])
            self.assertEqual(greeter.name, "helloworld/v1/greeter.proto", version)


class WaitingCreateTest(AgentTest):
    """A create that the agent's stop catches waiting for the reload lock: it fails, and its
    file is never written."""

    def test_ends_without_success(self):
        path = os.path.join(ARGS.scratch, "grpc-waiting", "ldirectord.cf")
        with self.assertRaises(grpc.RpcError):
            self.create(worked_example(path))
        self.assertFalse(os.path.exists(path))


def watch_until_stopped(test, services, unknown):
    """Watches each of `services`, sees SERVING, stops the agent and sees NOT_SERVING; a Watch
    of each of `unknown` gets SERVICE_UNKNOWN."""
    health = pb["health"]
    watch = test.channel.unary_stream(
        "/grpc.health.v1.Health/Watch", request_serializer=lambda m: m.SerializeToString(),
        response_deserializer=health.HealthCheckResponse.FromString)
    streams = [watch(health.HealthCheckRequest(service=s), timeout=60) for s in services]
    for service, stream in zip(services, streams):
        test.assertEqual(next(stream).status, health.HealthCheckResponse.SERVING, service)
    for service in unknown:
        stream = watch(health.HealthCheckRequest(service=service), timeout=60)
        test.assertEqual(next(stream).status, health.HealthCheckResponse.SERVICE_UNKNOWN, service)
    os.kill(ARGS.pid, signal.SIGTERM)
    for service, stream in zip(services, streams):
        test.assertEqual(next(stream).status, health.HealthCheckResponse.NOT_SERVING, service)


class StopTest(AgentTest):
    def test_watch_sees_not_serving_when_stopped(self):
        watch_until_stopped(self, ("",), ("ipvs.v1.Ipvs", "ipvs.v2.Ipvs"))


class HealthPerServiceTest(AgentTest):
    """Against an agent with server.grpc.health_per_service: true."""

    def test_each_service_follows_the_server(self):
        health = pb["health"]
        check = "/grpc.health.v1.Health/Check"
        services = ("", "ipvs.v1.Ipvs", "helloworld.v1.Greeter")
        for service in services:
            reply = self.call(check, health.HealthCheckRequest(service=service),
                              health.HealthCheckResponse)
            self.assertEqual(reply.status, health.HealthCheckResponse.SERVING, service)
        for service in ("ipvs.v2.Ipvs", "grpc.health.v1.Health", "ipvs.v1.ipvs"):
            self.assertFails(grpc.StatusCode.NOT_FOUND, "unknown service", self.call, check,
                             health.HealthCheckRequest(service=service),
                             health.HealthCheckResponse)
        watch_until_stopped(self, services, ("ipvs.v2.Ipvs",))


class ConcurrentCreateTest(AgentTest):
    """64 creates of different definitions into one file at once, half over each transport."""

    def test_each_create_is_answered_and_reloaded_once_with_its_own_text(self):
        n = 64
        path = os.path.join(ARGS.scratch, "concurrent", "ldirectord.cf")
        # Each definition's text, written alone into a file of its own.
        texts = []
        for i in range(n):
            alone = os.path.join(ARGS.scratch, "alone", str(i), "ldirectord.cf")
            self.create(numbered_cluster(alone, i))
            texts.append(read(alone))
        self.assertEqual(len(set(texts)), n)

        made = len(calls())
        watch = os.path.join(ARGS.systemctl, "watch")
        with open(watch, "w") as f:
            f.write(path)
        start = threading.Barrier(n)
        failures = []

        def send(i):
            cluster = numbered_cluster(path, i)
            start.wait()
            try:
                if i % 2 == 0:
                    with grpc.insecure_channel("127.0.0.1:%d" % ARGS.port,
                                               options=[("grpc.enable_http_proxy", 0)]) as ch:
                        ch.unary_unary("/ipvs.v1.Ipvs/CreateIpvsCluster",
                                       request_serializer=lambda m: m.SerializeToString(),
                                       response_deserializer=pb["ipvs"].CreateIpvsClusterReply
                                       .FromString)(
                            pb["ipvs"].CreateIpvsClusterRequest(cluster=cluster), timeout=60)
                else:
                    status, body = http_create(cluster)
                    if status != 200:
                        failures.append("HTTP %d: %d %r" % (i, status, body))
            except Exception as e:  # noqa: BLE001 - every failure is reported
                failures.append("%d: %r" % (i, e))

        threads = [threading.Thread(target=send, args=(i,)) for i in range(n)]
        try:
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        finally:
            os.remove(watch)
        self.assertEqual(failures, [])
        self.assertEqual(calls()[made:], ["reload ldirectord.service"] * n)
        self.assertIn(read(path), texts)
        # Each reload found the text of one create, whole, and each create's text was found
        # by one reload.
        seen = [read(p) for p in glob.glob(os.path.join(ARGS.systemctl, "seen.*"))]
        self.assertEqual(sorted(seen), sorted(texts))


class HostileClientTest(AgentTest):
    def random_bytes_round(self, rng, seed):
        """Sends 100 connections of random bytes to each port and waits until the agent has
        closed every one."""
        prefixes = (b"", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
                    b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\x00\x00\x00\x04\x00\x00\x00\x00\x00",
                    b"POST /ipvs/cluster HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n",
                    b"GET /helloworld/alice HTTP/1.1\r\n")
        socks = []
        for port in (ARGS.http_port, ARGS.port):
            for _ in range(100):
                payload = rng.choice(prefixes) + rng.randbytes(rng.choice((1, 9, 100, 4096, 70000)))
                s = socket.create_connection(("127.0.0.1", port), timeout=30)
                try:
                    s.sendall(payload)
                    s.shutdown(socket.SHUT_WR)
                except OSError:
                    pass  # the agent may have closed the connection already
                socks.append(s)
        # After its peer's end, the agent closes every connection.
        until = time.monotonic() + 30
        while socks and time.monotonic() < until:
            readable, _, _ = select.select(socks, [], [], 1)
            for s in readable:
                try:
                    if s.recv(65536):
                        continue
                except OSError:
                    pass
                socks.remove(s)
                s.close()
        left = len(socks)
        for s in socks:
            s.close()
        self.assertEqual(left, 0, "connections still open (seed %d)" % seed)
        self.assertServes()

    def test_random_bytes_on_both_ports(self):
        seed = random.randrange(1 << 32)
        rng = random.Random(seed)
        # Whatever opens descriptors on its first use does so in the first round: the baseline
        # is taken after it, so that only growth counts. (The HTTP server's I/O threads make
        # their pollers at start, so a thread first reached in the second round adds none.)
        self.random_bytes_round(rng, seed)
        baseline = open_descriptors(ARGS.pid)
        self.random_bytes_round(rng, seed)
        self.assertTrue(eventually(lambda: open_descriptors(ARGS.pid) <= baseline + 2),
                        "descriptors: %d after the first round, %d after the second (seed %d)"
                        % (baseline, open_descriptors(ARGS.pid), seed))

    def test_message_over_4mib_is_refused(self):
        path = os.path.join(ARGS.scratch, "grpc-big", "ldirectord.cf")
        self.create(worked_example(path))
        before = os.stat(path)
        made = len(calls())
        big = worked_example(path)
        big.services[0].scheduler = "x" * (4 * 1024 * 1024)
        with self.assertRaises(grpc.RpcError) as caught:
            self.create(big)
        self.assertEqual(caught.exception.code(), grpc.StatusCode.RESOURCE_EXHAUSTED,
                         caught.exception.details())
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assertEqual(read(path), golden("worked_example.cf"))
        self.assertEqual(len(calls()), made)
        self.assertServes()


class ExhaustedDescriptorTest(AgentTest):
    """Against an agent whose descriptors are limited to 300."""

    def test_half_open_connections_and_no_descriptors_left(self):
        request_start = b"POST /ipvs/cluster HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n"
        socks = []
        try:
            # Below the limit, connections that never finish their request keep nobody else
            # waiting.
            for _ in range(200):
                socks.append(socket.create_connection(("127.0.0.1", ARGS.http_port), timeout=30))
                socks[-1].sendall(request_start)
            self.assertServes()
            # Beyond it: the agent takes connections until it has no descriptor left; the rest
            # wait in the listeners' queues, on both ports.
            for _ in range(400):
                socks.append(socket.create_connection(("127.0.0.1", ARGS.http_port), timeout=30))
                socks[-1].sendall(request_start)
            self.assertTrue(eventually(lambda: open_descriptors(ARGS.pid) >= 300),
                            "%d descriptors open" % open_descriptors(ARGS.pid))
            for _ in range(20):
                socks.append(socket.create_connection(("127.0.0.1", ARGS.port), timeout=30))
            # Waiting connections that cannot be taken do not keep the agent busy: a loop that
            # retried at once would use a whole core.
            window = 3
            used = cpu_seconds(ARGS.pid)
            time.sleep(window)
            used = cpu_seconds(ARGS.pid) - used
            self.assertLess(used, 0.05 * window, "CPU seconds in %d s without descriptors" % window)
        finally:
            for s in socks:
                s.close()
        # Once the descriptors are free again, the agent answers new requests.
        self.channel.close()
        self.channel = grpc.insecure_channel("127.0.0.1:%d" % ARGS.port,
                                             options=[("grpc.enable_http_proxy", 0)])
        self.assertServes()


def secure_channel(client=None):
    """A TLS channel to the agent's gRPC port that trusts the CA of ARGS.scratch/pki and shows
    the certificate of `client` when there is one."""
    pki = os.path.join(ARGS.scratch, "pki")
    creds = grpc.ssl_channel_credentials(
        root_certificates=read(os.path.join(pki, "ca.pem")),
        private_key=read(os.path.join(pki, client + ".key")) if client else None,
        certificate_chain=read(os.path.join(pki, client + ".pem")) if client else None)
    return grpc.secure_channel("127.0.0.1:%d" % ARGS.port, creds,
                               options=[("grpc.enable_http_proxy", 0)])


def bearer(token):
    return [("authorization", "Bearer " + token)]


class SecureTest(unittest.TestCase):
    """Against an agent with gRPC mutual TLS (the CA of ARGS.scratch/pki) and a token file
    whose one token is in ARGS.scratch/token."""

    def setUp(self):
        self.token = read(os.path.join(ARGS.scratch, "token")).decode()
        self.channel = secure_channel("client")

    def tearDown(self):
        self.channel.close()

    def list(self, channel=None, metadata=None):
        ipvs = pb["ipvs"]
        stub = (channel or self.channel).unary_unary(
            "/ipvs.v1.Ipvs/ListIpvsClusters", request_serializer=lambda m: m.SerializeToString(),
            response_deserializer=ipvs.ListIpvsClustersReply.FromString)
        return stub(ipvs.ListIpvsClustersRequest(), metadata=metadata, timeout=30)

    def assertRefused(self, code, message, fn, *args, **kwargs):
        with self.assertRaises(grpc.RpcError) as caught:
            fn(*args, **kwargs)
        self.assertEqual(caught.exception.code(), code, caught.exception.details())
        if message is not None:
            self.assertEqual(caught.exception.details(), message)

    def test_a_client_certificate_and_a_token_are_served(self):
        self.assertEqual(list(self.list(metadata=bearer(self.token)).clusters), [])

    def test_a_certificate_alone_is_not_enough(self):
        unauthenticated = grpc.StatusCode.UNAUTHENTICATED
        cases = [
            (None, 'missing bearer token: send "Authorization: Bearer TOKEN"'),
            (bearer("wrong"), "the bearer token is not accepted"),
            (bearer(self.token[:-1]), "the bearer token is not accepted"),
            ([("authorization", "Basic b3JjaGVzdHJhdG9yOnBhc3M=")],
             "the Authorization field is not of the scheme Bearer"),
            (bearer(self.token + " "), "malformed bearer token: letters, digits and -._~+/ only, "
                                       "then = padding, and nothing after it"),
            (bearer(self.token) + bearer(self.token),
             'more than one Authorization field: send one, "Authorization: Bearer TOKEN"'),
        ]
        for metadata, message in cases:
            self.assertRefused(unauthenticated, message, self.list, metadata=metadata)

    def test_the_health_check_needs_no_token(self):
        health = pb["health"]
        stub = self.channel.unary_unary(
            "/grpc.health.v1.Health/Check", request_serializer=lambda m: m.SerializeToString(),
            response_deserializer=health.HealthCheckResponse.FromString)
        self.assertEqual(stub(health.HealthCheckRequest(), timeout=30).status,
                         health.HealthCheckResponse.SERVING)

    def test_clients_without_a_good_certificate_get_nothing(self):
        for client in (None, "stranger", "expired"):
            channel = secure_channel(client)
            try:
                self.assertRefused(grpc.StatusCode.UNAVAILABLE, None, self.list, channel,
                                   metadata=bearer(self.token))
            finally:
                channel.close()
        plain = grpc.insecure_channel("127.0.0.1:%d" % ARGS.port,
                                      options=[("grpc.enable_http_proxy", 0)])
        try:
            self.assertRefused(grpc.StatusCode.UNAVAILABLE, None, self.list, plain,
                               metadata=bearer(self.token))
        finally:
            plain.close()
        # Neither an HTTP/2 preface nor random bytes begin a handshake: the agent closes. The
        # random bytes begin with one that no TLS record does (a record type of 20 to 23 and
        # a long length would be waited for, as a record still to come).
        for payload in (b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", b"\xff" + random.randbytes(299)):
            with socket.create_connection(("127.0.0.1", ARGS.port), timeout=30) as s:
                s.sendall(payload)
                answer = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
                self.assertNotIn(b"HTTP/2", answer)
        self.test_a_client_certificate_and_a_token_are_served()

    def test_ten_thousand_wrong_tokens_on_one_channel(self):
        for i in range(10000):
            self.assertRefused(grpc.StatusCode.UNAUTHENTICATED, "the bearer token is not accepted",
                               self.list, metadata=bearer("wrong-grpc-%d" % i))
        self.test_a_client_certificate_and_a_token_are_served()

    def test_ten_thousand_wrong_tokens_on_one_http_connection(self):
        conn = http.client.HTTPConnection("127.0.0.1", ARGS.http_port, timeout=30)
        try:
            for i in range(10000):
                conn.request("GET", "/ipvs/clusters",
                             headers={"Authorization": "Bearer wrong-http-%d" % i})
                reply = conn.getresponse()
                self.assertEqual((reply.status, reply.getheader("WWW-Authenticate")),
                                 (401, "Bearer"))
                reply.read()
            conn.request("GET", "/ipvs/clusters", headers={"Authorization": "Bearer " + self.token})
            reply = conn.getresponse()
            self.assertEqual(reply.status, 200)
            reply.read()
        finally:
            conn.close()


class MessageLimitTest(AgentTest):
    """Against an agent with server.grpc.max_recv_msg_size 1024."""

    def test_a_message_over_the_configured_size_is_refused(self):
        greeter = pb["greeter"]
        stub = self.channel.unary_unary(
            "/helloworld.v1.Greeter/SayHello", request_serializer=lambda m: m.SerializeToString(),
            response_deserializer=greeter.HelloReply.FromString)
        self.assertEqual(stub(greeter.HelloRequest(name="a" * 900), timeout=30).message,
                         "Hello " + "a" * 900)
        with self.assertRaises(grpc.RpcError) as caught:
            stub(greeter.HelloRequest(name="a" * 1100), timeout=30)
        self.assertEqual(caught.exception.code(), grpc.StatusCode.RESOURCE_EXHAUSTED)
        self.assertServes()


class HealthCheckTest(AgentTest):
    """Each service's own health check reaches the file as testdata/health_check.cf has it."""

    def cluster(self, path):
        ipvs = pb["ipvs"]
        return ipvs.IpvsCluster(
            vip="192.0.2.10", peer_vip="192.0.2.11", node_ip="198.51.100.21",
            ldirectord_config_dir=path,
            services=[
                ipvs.VirtualService(
                    port=443, protocol=ipvs.TCP, scheduler="wrr",
                    real_servers=[ipvs.RealServer(ip="198.51.100.31"),
                                  ipvs.RealServer(ip="198.51.100.32", weight=5)],
                    health_check=ipvs.HealthCheck(check_type="negotiate", check_port=8443,
                                                  service="https", request="/healthz",
                                                  receive="^ok$",
                                                  virtual_host="www.example.com")),
                ipvs.VirtualService(
                    port=53, protocol=ipvs.UDP,
                    real_servers=[ipvs.RealServer(ip="198.51.100.33", forward_mode=ipvs.TUN)],
                    health_check=ipvs.HealthCheck(check_port=53, service="dns",
                                                  request="www.example.com",
                                                  receive="192.0.2.80")),
                ipvs.VirtualService(
                    port=3306, protocol=ipvs.TCP, real_servers=[ipvs.RealServer(ip="198.51.100.34")],
                    health_check=ipvs.HealthCheck(check_type="connect")),
                ipvs.VirtualService(
                    port=8080, protocol=ipvs.TCP, real_servers=[ipvs.RealServer(ip="198.51.100.35")],
                    health_check=ipvs.HealthCheck(check_type="off", request="/ignored")),
            ])

    def test_create_and_update_write_each_services_check(self):
        path = os.path.join(ARGS.scratch, "grpc-health", "ldirectord.cf")
        want = read(os.path.join(ARGS.source, "tests", "e2e", "testdata", "health_check.cf"))
        made = len(calls())
        self.assertEqual(self.create(self.cluster(path)).ByteSize(), 0)
        self.assertEqual(read(path), want)
        self.assertEqual(self.update(self.cluster(path)).ByteSize(), 0)
        self.assertEqual(read(path), want)
        self.assertEqual(calls()[made:], ["reload ldirectord.service"] * 2)

    def test_refused_checks_change_no_file(self):
        path = os.path.join(ARGS.scratch, "grpc-health-refused", "ldirectord.cf")
        made = len(calls())
        prefix = "invalid IPVS cluster configuration: "
        cases = (
            (0, "check_type", "external",
             "服务1配置错误: 健康检查配置错误: 无效的检查类型: external，支持: negotiate, connect, "
             "ping, off, on或1到4294967295的整数"),
            (1, "check_port", 65536, "服务2配置错误: 健康检查配置错误: 无效的检查端口号: 65536"),
            (0, "service", "udp",
             "服务1配置错误: 健康检查配置错误: 无效的检查服务: udp，支持: dns, ftp, http, https, "
             "http_proxy, imap, imaps, ldap, ldaps, mysql, nntp, none, oracle, pgsql, pop, pops, "
             "radius, simpletcp, sip, smtp, submission"),
            (1, "receive", "a\rb",
             "服务2配置错误: 健康检查配置错误: 无效的检查应答: \"a\\rb\"，不能包含控制字符、双引号或#"),
            (0, "virtual_host", "a#b",
             "服务1配置错误: 健康检查配置错误: 无效的检查虚拟主机: \"a#b\"，不能包含控制字符、双引号或#"),
        )
        for index, field, value, message in cases:
            cluster = self.cluster(path)
            setattr(cluster.services[index].health_check, field, value)
            self.assertFails(grpc.StatusCode.UNKNOWN, prefix + message, self.create, cluster)
            self.assertFails(grpc.StatusCode.UNKNOWN, prefix + message, self.update, cluster)
        self.assertFalse(os.path.exists(os.path.dirname(path)))
        self.assertEqual(len(calls()), made)


class ValidateOnlyTest(AgentTest):
    """validate_only: nothing is written or reloaded, and a refusal is the create's."""

    def check(self, method, cluster):
        ipvs = pb["ipvs"]
        request, reply = ((ipvs.CreateIpvsClusterRequest, ipvs.CreateIpvsClusterReply)
                          if method == "Create" else
                          (ipvs.UpdateIpvsClusterRequest, ipvs.UpdateIpvsClusterReply))
        return self.call("/ipvs.v1.Ipvs/%sIpvsCluster" % method,
                         request(cluster=cluster, validate_only=True), reply)

    def test_nothing_is_written_or_reloaded(self):
        path = os.path.join(ARGS.scratch, "grpc-validate", "ldirectord.cf")
        made = len(calls())
        for method in ("Create", "Update"):
            for peer_vip in ("", "192.0.2.11"):
                self.assertEqual(self.check(method, worked_example(path, peer_vip)).ByteSize(), 0)
        self.assertFalse(os.path.exists(os.path.dirname(path)))
        self.assertEqual(len(calls()), made)

    def test_a_refusal_is_the_creates(self):
        ipvs = pb["ipvs"]
        path = os.path.join(ARGS.scratch, "grpc-validate-refused", "ldirectord.cf")
        made = len(calls())
        bad_port = worked_example(path)
        bad_port.services[1].port = 70000
        peer_is_vip = worked_example(path, peer_vip="192.0.2.10")
        bad_check = worked_example(path)
        bad_check.services[0].health_check.CopyFrom(ipvs.HealthCheck(request="/a\nb"))
        for cluster in (bad_port, peer_is_vip, bad_check, None):
            with self.assertRaises(grpc.RpcError) as caught:
                self.create(cluster)
            created = caught.exception
            for method in ("Create", "Update"):
                self.assertFails(created.code(), created.details(), self.check, method, cluster)
        self.assertFalse(os.path.exists(os.path.dirname(path)))
        self.assertEqual(len(calls()), made)


class AllowedPathsTest(AgentTest):
    """Against an agent that allows SCRATCH/etc/ldirectord/ and SCRATCH/etc/ha.d/ldirectord.cf."""

    def test_refused_path_fails_with_unknown(self):
        allowed = os.path.join(ARGS.scratch, "etc", "ha.d", "ldirectord.cf")
        made = len(calls())
        self.create(worked_example(allowed))
        self.assertEqual(read(allowed), golden("worked_example.cf"))
        for path in (os.path.join(ARGS.scratch, "etc", "ha.d", "authkeys"),
                     os.path.join(ARGS.scratch, "grpc", "ldirectord.cf")):
            message = ("生成ldirectord配置失败: 写入ldirectord配置文件失败: "
                       "路径不在允许的列表中: " + path)
            self.assertFails(grpc.StatusCode.UNKNOWN, message, self.create, worked_example(path))
            self.assertFails(grpc.StatusCode.UNKNOWN, message, self.update, worked_example(path))
        self.assertFalse(os.path.exists(os.path.join(ARGS.scratch, "grpc")))
        self.assertEqual(calls()[made:], ["reload ldirectord.service"])


class StateTest(AgentTest):
    """Against an agent whose data.state_dir is SCRATCH/state: test_apply on one run of it,
    test_read_back on the next, after SCRATCH/state/192.0.2.12.json was spoilt."""

    def expected(self):
        """The two definitions that test_apply applies, as validation completes them."""
        ipvs = pb["ipvs"]
        ipv4 = worked_example(os.path.join(ARGS.scratch, "state-http", "ldirectord.cf"))
        ipv4.priority = "master"
        ipv4.services[1].scheduler = "rr"
        for service in ipv4.services:
            for real in service.real_servers:
                real.weight = real.weight or 1
                real.forward_mode = real.forward_mode or ipvs.DSR
        ipv6 = ipvs.IpvsCluster(
            vip="2001:db8::10", priority="backup", node_ip="2001:db8::21",
            ldirectord_config_dir=os.path.join(ARGS.scratch, "state-grpc", "ldirectord.cf"),
            services=[ipvs.VirtualService(port=443, protocol=ipvs.TCP, scheduler="rr",
                                          real_servers=[ipvs.RealServer(ip="2001:db8::31",
                                                                        weight=1,
                                                                        forward_mode=ipvs.MASQ)])])
        return ipv4, ipv6

    def get(self, cluster_id):
        ipvs = pb["ipvs"]
        return self.call("/ipvs.v1.Ipvs/GetIpvsCluster",
                         ipvs.GetIpvsClusterRequest(cluster_id=cluster_id),
                         ipvs.GetIpvsClusterReply)

    def http_get(self, path, reply_class):
        from google.protobuf import json_format
        status, body = http_call("GET", path)
        self.assertEqual(status, 200, body)
        return json_format.Parse(body, reply_class())

    def assertHttpFails(self, path, message):
        status, body = http_call("GET", path)
        self.assertEqual(status, 500, body)
        self.assertEqual(json.loads(body)["message"], message)

    def assertAnswers(self):
        """Get and list answer both definitions, over gRPC and over HTTP."""
        ipvs = pb["ipvs"]
        ipv4, ipv6 = self.expected()
        self.assertEqual(self.get("192.0.2.10").cluster, ipv4)
        self.assertEqual(self.get("2001:DB8:0::10").cluster, ipv6)
        listed = self.call("/ipvs.v1.Ipvs/ListIpvsClusters", ipvs.ListIpvsClustersRequest(),
                           ipvs.ListIpvsClustersReply)
        self.assertEqual(list(listed.clusters), [ipv4, ipv6])
        self.assertEqual(listed.next_page_token, "")
        self.assertFails(grpc.StatusCode.UNKNOWN, "集群 192.0.2.99 未找到", self.get, "192.0.2.99")
        self.assertEqual(self.http_get("/ipvs/cluster/192.0.2.10", ipvs.GetIpvsClusterReply).cluster,
                         ipv4)
        self.assertEqual(self.http_get("/ipvs/cluster/2001:DB8::10", ipvs.GetIpvsClusterReply).cluster,
                         ipv6)
        self.assertEqual(list(self.http_get("/ipvs/clusters", ipvs.ListIpvsClustersReply).clusters),
                         [ipv4, ipv6])
        self.assertHttpFails("/ipvs/cluster/192.0.2.99", "集群 192.0.2.99 未找到")

    def test_apply(self):
        ipv4, ipv6 = self.expected()
        self.assertEqual(http_create(worked_example(ipv4.ldirectord_config_dir)), (200, b"{}"))
        applied = pb["ipvs"].IpvsCluster()
        applied.CopyFrom(ipv6)
        applied.services[0].scheduler = ""
        applied.services[0].real_servers[0].weight = 0
        self.create(applied)
        # A definition refused, or one whose reload fails, changes nothing kept.
        refused = pb["ipvs"].IpvsCluster()
        refused.CopyFrom(ipv6)
        refused.priority = "Master"
        with self.assertRaises(grpc.RpcError):
            self.update(refused)
        with open(os.path.join(ARGS.systemctl, "status"), "w") as f:
            f.write("1")
        try:
            with self.assertRaises(grpc.RpcError):
                self.update(worked_example(ipv4.ldirectord_config_dir, peer_vip="192.0.2.11"))
        finally:
            os.remove(os.path.join(ARGS.systemctl, "status"))
        self.assertAnswers()

    def test_read_back(self):
        self.assertAnswers()
        spoilt = os.path.join(ARGS.scratch, "state", "192.0.2.12.json")
        with self.assertRaises(grpc.RpcError) as caught:
            self.get("192.0.2.12")
        self.assertEqual(caught.exception.code(), grpc.StatusCode.UNKNOWN)
        self.assertTrue(caught.exception.details().startswith("读取集群状态失败: " + spoilt + ": "),
                        caught.exception.details())
        self.assertHttpFails("/ipvs/cluster/192.0.2.12", caught.exception.details())


class RollbackTest(AgentTest):
    """Against an agent with data.ldirectord.rollback_on_reload_failure on."""

    def test_failed_reload_puts_the_previous_file_back(self):
        path = os.path.join(ARGS.scratch, "rollback-grpc", "ldirectord.cf")
        self.create(worked_example(path))
        made = len(calls())
        with open(os.path.join(ARGS.systemctl, "status"), "w") as f:
            f.write("1")
        with open(os.path.join(ARGS.systemctl, "output"), "w") as f:
            f.write("Job failed.\n")
        failed = "重新加载ldirectord服务失败: 执行systemctl reload失败: exit status 1, 输出: Job failed.\n"
        again = "; 再次" + failed
        try:
            self.assertFails(grpc.StatusCode.UNKNOWN, failed + "; 已恢复先前的配置文件" + again,
                             self.update, worked_example(path, peer_vip="192.0.2.11"))
            self.assertEqual(read(path), golden("worked_example.cf"))
            new = os.path.join(ARGS.scratch, "rollback-grpc", "new.cf")
            self.assertFails(grpc.StatusCode.UNKNOWN,
                             failed + "; 先前没有配置文件，已删除新的配置文件" + again,
                             self.create, worked_example(new))
            self.assertFalse(os.path.exists(new))
            self.assertEqual(calls()[made:], ["reload ldirectord.service"] * 4)
        finally:
            os.remove(os.path.join(ARGS.systemctl, "status"))
            os.remove(os.path.join(ARGS.systemctl, "output"))


def parse_samples(text):
    """{(name, frozenset of label pairs): value} of a metrics text. Label values here hold no
    quotes, commas or braces."""
    out = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        series, value = line.rsplit(" ", 1)
        name, _, labels = series.partition("{")
        pairs = []
        for pair in labels.rstrip("}").split(","):
            if pair:
                key, _, val = pair.partition("=")
                pairs.append((key, val.strip('"')))
        out[(name, frozenset(pairs))] = float(value)
    return out


def free_low_port():
    """A port below 32768 that nothing listens on now: outside Linux's ephemeral range, which
    the kernel hands to outgoing connections, for a server that cannot be given port 0."""
    rng = random.Random()
    for _ in range(100):
        port = rng.randrange(20000, 32768)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port below 32768")


class MetricsTest(AgentTest):
    """Against an agent that serves /metrics behind a token (ARGS.scratch/token) and has no
    request of its own yet: a known sequence of requests over both transports, counted."""

    def setUp(self):
        super().setUp()
        self.token = read(os.path.join(ARGS.scratch, "token")).decode().strip()

    def scrape(self, token=True):
        conn = http.client.HTTPConnection("127.0.0.1", ARGS.http_port, timeout=30)
        try:
            conn.request("GET", "/metrics",
                         headers={"Authorization": "Bearer " + self.token} if token else {})
            reply = conn.getresponse()
            return reply.status, reply.getheader("Content-Type"), reply.read().decode()
        finally:
            conn.close()

    def authed(self, method, path, body=b""):
        conn = http.client.HTTPConnection("127.0.0.1", ARGS.http_port, timeout=60)
        try:
            headers = {"Authorization": "Bearer " + self.token}
            if body:
                headers["Content-Type"] = "application/json"
            conn.request(method, path, body=body or None, headers=headers)
            reply = conn.getresponse()
            return reply.status, reply.read()
        finally:
            conn.close()

    def call(self, method, request, reply_class):
        stub = self.channel.unary_unary(method, request_serializer=lambda m: m.SerializeToString(),
                                        response_deserializer=reply_class.FromString)
        return stub(request, timeout=60, metadata=bearer(self.token))

    def run_sequence(self):
        """Good create (HTTP), refused create (gRPC), failed reload (gRPC), list (gRPC),
        greeting (HTTP), an unknown path (HTTP) and an unknown method (gRPC)."""
        from google.protobuf import json_format
        ipvs = pb["ipvs"]
        good = worked_example(os.path.join(ARGS.scratch, "metrics", "good.cf"))
        body = json_format.MessageToJson(ipvs.CreateIpvsClusterRequest(cluster=good),
                                         preserving_proto_field_name=True)
        self.assertEqual(self.authed("POST", "/ipvs/cluster", body.encode())[0], 200)
        refused = worked_example(os.path.join(ARGS.scratch, "metrics", "refused.cf"))
        refused.vip = "not-an-address"
        with self.assertRaises(grpc.RpcError) as caught:
            self.create(refused)
        refused_code = caught.exception.code().name
        with open(os.path.join(ARGS.systemctl, "status"), "w") as f:
            f.write("1")
        failed = os.path.join(ARGS.scratch, "metrics", "failed.cf")
        try:
            with self.assertRaises(grpc.RpcError) as caught:
                self.create(worked_example(failed))
            self.assertEqual(caught.exception.code(), grpc.StatusCode.UNKNOWN)
        finally:
            os.remove(os.path.join(ARGS.systemctl, "status"))
        self.call("/ipvs.v1.Ipvs/ListIpvsClusters", ipvs.ListIpvsClustersRequest(),
                  ipvs.ListIpvsClustersReply)
        self.assertEqual(self.authed("GET", "/helloworld/alice")[0], 200)
        self.assertEqual(self.authed("GET", "/no/such/path")[0], 404)
        with self.assertRaises(grpc.RpcError):
            self.call("/ipvs.v1.Ipvs/NoSuchMethod", ipvs.ListIpvsClustersRequest(),
                      ipvs.ListIpvsClustersReply)
        return refused_code, os.path.getsize(failed)

    def test_counts_follow_the_requests_and_prometheus_scrapes_them(self):
        self.assertEqual(self.scrape(token=False)[0], 401)
        status, content_type, before_text = self.scrape()
        self.assertEqual(status, 200)
        self.assertEqual(content_type, "text/plain; version=0.0.4; charset=utf-8")
        before = parse_samples(before_text)
        refused_code, last_size = self.run_sequence()
        _, _, text = self.scrape()

        checked = subprocess.run(["promtool", "check", "metrics"], input=text.encode(),
                                 capture_output=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        after = parse_samples(text)

        def delta(name, **labels):
            key = (name, frozenset(labels.items()))
            self.assertIn(key, after, "%s%s missing from:\n%s" % (name, labels, text))
            return after[key] - before.get(key, 0)

        applies = "ravelin_cluster_applies_total"
        for result, want in [("success", 1), ("invalid", 1), ("reload_error", 1),
                             ("write_error", 0), ("lock_timeout", 0)]:
            self.assertEqual(delta(applies, result=result), want, result)
        requests = "ravelin_requests_total"
        expected = {}
        for key in [
                ("http", "POST /ipvs/cluster", "200"),
                ("grpc", "/ipvs.v1.Ipvs/CreateIpvsCluster", refused_code),
                ("grpc", "/ipvs.v1.Ipvs/CreateIpvsCluster", "UNKNOWN"),
                ("grpc", "/ipvs.v1.Ipvs/ListIpvsClusters", "OK"),
                ("http", "GET /helloworld/{name}", "200"),
                ("http", "unknown", "404"),
                ("grpc", "unknown", "UNIMPLEMENTED"),
                ("http", "GET /metrics", "200")]:
            expected[key] = expected.get(key, 0) + 1  # a refused create may answer UNKNOWN too
        for (transport, operation, code), want in expected.items():
            self.assertEqual(delta(requests, transport=transport, operation=operation, code=code),
                             want, (transport, operation, code))
        self.assertEqual(
            delta("ravelin_request_duration_seconds_count", transport="grpc",
                  operation="/ipvs.v1.Ipvs/CreateIpvsCluster"), 2)
        self.assertEqual(after[("ravelin_config_file_bytes", frozenset())], last_size)
        self.assertGreater(after[("ravelin_last_apply_success_timestamp_seconds", frozenset())],
                           time.time() - 600)
        self.assertEqual(delta("ravelin_reload_duration_seconds_count"), 2)
        self.assertEqual(delta("ravelin_reload_lock_wait_seconds_count"), 2)
        self.assertEqual(after[("ravelin_requests_in_flight", frozenset({("transport", "http")}))],
                         1)
        # Its listeners, its log and the scrape's own connection at least.
        self.assertGreater(after[("process_open_fds", frozenset())], 3)
        for name in ("process_cpu_seconds_total", "process_resident_memory_bytes",
                     "process_virtual_memory_bytes", "process_max_fds",
                     "process_start_time_seconds", "process_threads"):
            self.assertIn((name, frozenset()), after, name)
        self.assertTrue(any(k[0] == "ravelin_build_info" for k in after))

        self.assert_prometheus_scrapes()

    def assert_prometheus_scrapes(self):
        """A real Prometheus on loopback scrapes the agent with the token and answers a query
        for ravelin_cluster_applies_total."""
        work = tempfile.mkdtemp(dir=ARGS.scratch, prefix="prometheus-")
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n"
                    "scrape_configs:\n"
                    "  - job_name: ravelin\n"
                    "    metrics_path: /metrics\n"
                    "    authorization:\n"
                    "      credentials_file: %s\n"
                    "    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n"
                    % (os.path.join(ARGS.scratch, "token"), ARGS.http_port))
        for _ in range(5):
            port = free_low_port()
            server = subprocess.Popen(
                ["prometheus", "--config.file=" + config,
                 "--storage.tsdb.path=" + os.path.join(work, "data"),
                 "--web.listen-address=127.0.0.1:%d" % port],
                stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "log"), "w"))
            try:
                found = self.query_until_found(server, port)
            finally:
                server.terminate()
                server.wait(30)
            if found is not None:
                break
        self.assertIsNotNone(found, read(os.path.join(work, "log")).decode()[-3000:])
        by_result = {r["metric"]["result"]: float(r["value"][1]) for r in found}
        self.assertEqual(by_result["success"], 1)
        self.assertEqual(by_result["reload_error"], 1)
        self.assertEqual(set(by_result), {"success", "invalid", "write_error", "reload_error",
                                          "lock_timeout"})

    def query_until_found(self, server, port):
        """The series of the query, once Prometheus has scraped them; None when it ended
        first (the port was taken after all)."""
        import json
        import urllib.parse
        query = urllib.parse.urlencode({"query": "ravelin_cluster_applies_total"})
        deadline = time.time() + 90
        while time.time() < deadline:
            if server.poll() is not None:
                return None
            try:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                conn.request("GET", "/api/v1/query?" + query)
                reply = json.loads(conn.getresponse().read())
                conn.close()
                if reply.get("status") == "success" and len(reply["data"]["result"]) == 5:
                    return reply["data"]["result"]
            except (OSError, ValueError):
                pass
            time.sleep(0.5)
        return None


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for flag in ("--systemctl", "--scratch", "--source", "--googleapis", "--protoc"):
        parser.add_argument(flag, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    ARGS, suites = parser.parse_known_args()
    h2_e2e.ARGS, h2_e2e.pb = ARGS, pb
    with tempfile.TemporaryDirectory() as out:
        generate(out)
        unittest.main(argv=[sys.argv[0], "-v"] + suites)


if __name__ == "__main__":
    main()
