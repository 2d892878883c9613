#!/usr/bin/python3
"""The gRPC side of a running agent, seen through Python's grpcio.

Started by grpc_test.cc against an agent it has started; the message classes are generated
here with protoc from the repository's schemas. Usage:

  grpc_e2e.py --port P --pid PID --systemctl DIR --scratch DIR --source DIR
              --googleapis DIR --protoc PATH SUITE...

SUITE names a test class below (or Class.test_method). StopTest ends the agent;
WaitingCreateTest ends when the agent does.
"""

import argparse
import importlib.util
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import grpc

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
        spec = importlib.util.spec_from_file_location("e2e_" + name, os.path.join(out, path))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        pb[name] = module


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
        self.assertFails(grpc.StatusCode.NOT_FOUND, "unknown service", self.call, check,
                         health.HealthCheckRequest(service="ipvs.v1.Ipvs"),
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


class StopTest(AgentTest):
    def test_watch_sees_not_serving_when_stopped(self):
        health = pb["health"]
        watch = self.channel.unary_stream(
            "/grpc.health.v1.Health/Watch", request_serializer=lambda m: m.SerializeToString(),
            response_deserializer=health.HealthCheckResponse.FromString)
        stream = watch(health.HealthCheckRequest(), timeout=60)
        self.assertEqual(next(stream).status, health.HealthCheckResponse.SERVING)
        os.kill(ARGS.pid, signal.SIGTERM)
        self.assertEqual(next(stream).status, health.HealthCheckResponse.NOT_SERVING)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for flag in ("--systemctl", "--scratch", "--source", "--googleapis", "--protoc"):
        parser.add_argument(flag, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    ARGS, suites = parser.parse_known_args()
    with tempfile.TemporaryDirectory() as out:
        generate(out)
        unittest.main(argv=[sys.argv[0], "-v"] + suites)


if __name__ == "__main__":
    main()
