"""Hostile HTTP/2 clients of the agent's gRPC port, made with Python's h2 frame by frame.

Imported by grpc_e2e.py, which sets ARGS and pb before any test runs and runs these suites
like its own.
"""

import http.client
import json
import os
import select
import socket
import struct
import time
import unittest
import zlib

import grpc
import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings

ARGS = None
pb = None


def resident_bytes(pid):
    """VmRSS of process `pid`."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS for %d" % pid)


def grpc_frame(payload, compressed=False):
    """One gRPC length-prefixed message."""
    return struct.pack(">BI", 1 if compressed else 0, len(payload)) + payload


def request_headers(method, extra=()):
    return [(b":method", b"POST"), (b":scheme", b"http"), (b":path", method.encode()),
            (b":authority", b"127.0.0.1:%d" % ARGS.port), (b"content-type", b"application/grpc"),
            (b"te", b"trailers")] + list(extra)


class RawClient:
    """One HTTP/2 connection to the agent's gRPC port. Headers come as bytes, unchecked, so
    that a test sees the fields exactly as they were sent; DATA is acknowledged only when
    `ack` says so."""

    def __init__(self, initial_window=None, ack=True):
        self.sock = socket.create_connection(("127.0.0.1", ARGS.port), timeout=30)
        config = h2.config.H2Configuration(client_side=True, header_encoding=None,
                                           validate_inbound_headers=False)
        self.conn = h2.connection.H2Connection(config=config)
        if initial_window is not None:
            self.conn.local_settings = h2.settings.Settings(
                client=True,
                initial_values={h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: initial_window})
        self.ack = ack
        self.conn.initiate_connection()
        self.flush()
        self.headers = {}   # stream id: [fields of each header block]
        self.data = {}      # stream id: bytes
        self.ended = set()  # stream ids that the agent ended or reset
        self.reset = set()
        self.closed = False

    def close(self):
        self.sock.close()

    def flush(self):
        out = self.conn.data_to_send()
        if out:
            self.sock.settimeout(30)
            self.sock.sendall(out)

    def pump(self, timeout):
        """Reads what arrives within `timeout` seconds (at least one read); False once the
        agent has closed the connection."""
        self.sock.settimeout(timeout or 0.001)
        try:
            chunk = self.sock.recv(1 << 16)
        except (socket.timeout, BlockingIOError):
            return True
        if not chunk:
            self.closed = True
            return False
        for event in self.conn.receive_data(chunk):
            sid = getattr(event, "stream_id", None)
            if isinstance(event, (h2.events.ResponseReceived, h2.events.TrailersReceived)):
                self.headers.setdefault(sid, []).append(list(event.headers))
            elif isinstance(event, h2.events.DataReceived):
                self.data[sid] = self.data.get(sid, b"") + event.data
                if self.ack:
                    self.conn.acknowledge_received_data(event.flow_controlled_length, sid)
            elif isinstance(event, h2.events.StreamEnded):
                self.ended.add(sid)
            elif isinstance(event, h2.events.StreamReset):
                self.ended.add(sid)
                self.reset.add(sid)
        self.flush()
        return True

    def drain(self):
        """Takes in all that has arrived, without waiting."""
        while select.select([self.sock], [], [], 0)[0]:
            if not self.pump(1):
                return False
        return True

    def wait_ended(self, sid, patience=30):
        until = time.monotonic() + patience
        while sid not in self.ended and time.monotonic() < until:
            if not self.pump(0.2):
                break
        return sid in self.ended

    def open(self, method, extra=(), end=False, flush=True):
        sid = self.conn.get_next_available_stream_id()
        self.conn.send_headers(sid, request_headers(method, extra), end_stream=end)
        if flush:
            self.flush()
        return sid

    def trailer(self, sid, name):
        """The value of field `name` in the last header block of stream `sid`."""
        for key, value in (self.headers.get(sid) or [[]])[-1]:
            if key == name:
                return value
        return None


class PacedStreamTest(unittest.TestCase):
    def test_a_stream_whose_peer_reads_nothing_stops_being_read(self):
        """A zero receive window, and reflection requests whose replies are about 10 kB
        each: the agent reads no further than a reply or two ahead, and its memory stays
        where it was, however many requests the peer tries to send."""
        client = RawClient(initial_window=0, ack=False)
        try:
            sid = client.open("/grpc.reflection.v1.ServerReflection/ServerReflectionInfo")
            request = grpc_frame(pb["reflection_v1"].ServerReflectionRequest(
                file_by_filename="google/protobuf/descriptor.proto").SerializeToString())
            # The first few requests, and the agent's answer headers, before the baseline.
            client.conn.send_data(sid, request * 4)
            client.flush()
            client.pump(1)
            before = resident_bytes(ARGS.pid)
            wanted, sent, idle_since = 20000, 4, time.monotonic()
            while sent < wanted and time.monotonic() - idle_since < 2:
                room = min(client.conn.local_flow_control_window(sid),
                           client.conn.max_outbound_frame_size)
                n = min(room // len(request), 400, wanted - sent)
                if n > 0:
                    client.conn.send_data(sid, request * n)
                    client.flush()
                    sent += n
                    idle_since = time.monotonic()
                if not client.pump(0 if n > 0 else 0.1):
                    break
            # Whatever it took in, the agent has handled it by now.
            time.sleep(1)
            grown = resident_bytes(ARGS.pid) - before
            self.assertLess(grown, 8 << 20, "%d requests sent, resident memory grew by %d bytes"
                            % (sent, grown))
        finally:
            client.close()


def check_health(test, client):
    """A health check over `client` answers SERVING."""
    health = pb["health"]
    sid = client.open("/grpc.health.v1.Health/Check")
    client.conn.send_data(sid, grpc_frame(health.HealthCheckRequest().SerializeToString()),
                          end_stream=True)
    client.flush()
    test.assertTrue(client.wait_ended(sid), "no answer to a health check")
    test.assertEqual(client.trailer(sid, b"grpc-status"), b"0")
    reply = health.HealthCheckResponse.FromString(client.data[sid][5:])
    test.assertEqual(reply.status, health.HealthCheckResponse.SERVING)


class RequestDeadlineTest(unittest.TestCase):
    """Against an agent whose gRPC timeout is 1 s."""

    def test_a_call_whose_request_never_comes_whole_ends_at_the_deadline(self):
        client = RawClient()
        try:
            started = time.monotonic()
            headers_only = {
                "unary": client.open("/helloworld.v1.Greeter/SayHello"),
                "server stream": client.open("/grpc.health.v1.Health/Watch"),
            }
            trickled = client.open("/helloworld.v1.Greeter/SayHello")
            client.conn.send_data(trickled, struct.pack(">BI", 0, 1 << 20))
            client.flush()
            streams = dict(headers_only, trickled=trickled)
            last_byte = 0
            while not all(s in client.ended for s in streams.values()):
                if time.monotonic() - started > 10:
                    break
                if trickled not in client.ended and time.monotonic() - last_byte > 0.2:
                    client.conn.send_data(trickled, b"a")
                    client.flush()
                    last_byte = time.monotonic()
                if not client.pump(0.05):
                    break
            took = time.monotonic() - started
            for name, sid in streams.items():
                self.assertIn(sid, client.ended, name)
                self.assertEqual(client.trailer(sid, b"grpc-status"), b"4", name)
            self.assertLess(took, 1 + 1, "the calls ended %.2f s after they began" % took)
            check_health(self, client)
        finally:
            client.close()


def percent_encoded(text):
    """`text` as the gRPC protocol writes a grpc-message: UTF-8, each byte outside printable
    ASCII and each "%" as %XX, and here also a blank at either edge, which an HTTP/2 field
    value may not have."""
    raw = text.encode()
    out = []
    for i, b in enumerate(raw):
        edge = b in b" \t" and (raw[:i].strip(b" \t") == b"" or raw[i + 1:].strip(b" \t") == b"")
        out.append(b"%%%02X" % b if edge or b < 0x20 or b > 0x7E or b == 0x25 else bytes([b]))
    return b"".join(out)


class StatusTextTest(unittest.TestCase):
    """A failed reload whose output is empty: the status text ends with a blank."""

    TEXT = "重新加载ldirectord服务失败: 执行systemctl reload失败: exit status 1, 输出: "

    def setUp(self):
        for name, content in (("status", "1"), ("output", "")):
            with open(os.path.join(ARGS.systemctl, name), "w") as f:
                f.write(content)

    def tearDown(self):
        for name in ("status", "output"):
            os.remove(os.path.join(ARGS.systemctl, name))

    def cluster(self, name):
        ipvs = pb["ipvs"]
        return ipvs.IpvsCluster(
            vip="192.0.2.10", node_ip="198.51.100.21",
            ldirectord_config_dir=os.path.join(ARGS.scratch, name, "ldirectord.cf"),
            services=[ipvs.VirtualService(port=80, protocol=ipvs.TCP,
                                          real_servers=[ipvs.RealServer(ip="198.51.100.31")])])

    def test_the_trailer_is_a_valid_field_that_decodes_to_the_text(self):
        client = RawClient()
        try:
            sid = client.open("/ipvs.v1.Ipvs/CreateIpvsCluster")
            request = pb["ipvs"].CreateIpvsClusterRequest(cluster=self.cluster("raw"))
            client.conn.send_data(sid, grpc_frame(request.SerializeToString()), end_stream=True)
            client.flush()
            self.assertTrue(client.wait_ended(sid))
            self.assertEqual(client.trailer(sid, b"grpc-status"), b"2")
            message = client.trailer(sid, b"grpc-message")
            self.assertEqual(message, percent_encoded(self.TEXT))
            self.assertEqual(message, message.strip(b" \t"), "blanks at the edges of a field")
        finally:
            client.close()

    def test_grpcio_decodes_the_text_whole(self):
        with grpc.insecure_channel("127.0.0.1:%d" % ARGS.port,
                                   options=[("grpc.enable_http_proxy", 0)]) as channel:
            ipvs = pb["ipvs"]
            create = channel.unary_unary("/ipvs.v1.Ipvs/CreateIpvsCluster",
                                         request_serializer=lambda m: m.SerializeToString(),
                                         response_deserializer=ipvs.CreateIpvsClusterReply.FromString)
            with self.assertRaises(grpc.RpcError) as caught:
                create(ipvs.CreateIpvsClusterRequest(cluster=self.cluster("grpcio")), timeout=30)
        self.assertEqual(caught.exception.code(), grpc.StatusCode.UNKNOWN)
        self.assertEqual(caught.exception.details(), self.TEXT)

    def test_the_http_answer_keeps_the_text(self):
        from google.protobuf import json_format
        body = json_format.MessageToJson(
            pb["ipvs"].CreateIpvsClusterRequest(cluster=self.cluster("http")))
        conn = http.client.HTTPConnection("127.0.0.1", ARGS.http_port, timeout=30)
        try:
            conn.request("POST", "/ipvs/cluster", body=body.encode(),
                         headers={"Content-Type": "application/json"})
            reply = conn.getresponse()
            self.assertEqual(reply.status, 500)
            self.assertEqual(json.loads(reply.read())["message"], self.TEXT)
        finally:
            conn.close()


class ResetBurstTest(unittest.TestCase):
    def test_memory_goes_back_after_a_burst_of_reset_streams(self):
        """20000 streams, each HEADERS, a message of 100 bytes and RST_STREAM at once, on
        one connection: grpc++ leaves some 170 MB free in its threads' arenas, which the
        agent gives back once the burst is over."""
        idle = resident_bytes(ARGS.pid)
        client = RawClient()
        try:
            message = grpc_frame(b"a" * 100)
            for i in range(20000):
                sid = client.open("/helloworld.v1.Greeter/SayHello", flush=False)
                client.conn.send_data(sid, message)
                client.conn.reset_stream(sid, h2.errors.ErrorCodes.CANCEL)
                if i % 200 == 0:
                    client.flush()
                    client.drain()
            client.flush()
            client.drain()
        finally:
            client.close()
        probe = RawClient()
        try:
            check_health(self, probe)
        finally:
            probe.close()
        until = time.monotonic() + 30
        while resident_bytes(ARGS.pid) > idle + (100 << 20) and time.monotonic() < until:
            time.sleep(0.5)
        self.assertLessEqual(resident_bytes(ARGS.pid), idle + (100 << 20),
                             "resident memory %d bytes when idle" % idle)


def gzip_of_zeros(size):
    """A gzip stream of `size` zero bytes (about a thousandth of it), made piece by piece."""
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(1 << 20)
    out = [z.compress(block) for _ in range(size >> 20)]
    out.append(z.flush())
    return b"".join(out)


class LibrarySettingsTest(unittest.TestCase):
    """Against an agent with server.grpc.max_metadata_size 16384 and compression false."""

    def say_hello(self, **kwargs):
        # A channel per call: grpc 1.51 answers an oversized header block twice, and the
        # second answer may end the connection.
        with grpc.insecure_channel("127.0.0.1:%d" % ARGS.port,
                                   options=[("grpc.enable_http_proxy", 0)]) as channel:
            say = channel.unary_unary("/helloworld.v1.Greeter/SayHello")
            return say(b'{"name":"a"}', timeout=30, **kwargs)

    def test_header_blocks_up_to_the_limit_pass_and_larger_ones_are_refused(self):
        # Over the library's 8192, under the configured limit.
        self.assertEqual(self.say_hello(metadata=[("x-big", "a" * 12000)]),
                         b'{"message":"Hello a"}')
        with self.assertRaises(grpc.RpcError) as caught:
            self.say_hello(metadata=[("x-big", "a" * 20000)])
        self.assertEqual(caught.exception.code(), grpc.StatusCode.RESOURCE_EXHAUSTED)
        self.assertEqual(caught.exception.details(), "received initial metadata size exceeds limit")

    def test_a_compressed_message_is_refused(self):
        with self.assertRaises(grpc.RpcError) as caught:
            self.say_hello(compression=grpc.Compression.Gzip)
        self.assertEqual(caught.exception.code(), grpc.StatusCode.UNIMPLEMENTED)
        self.assertEqual(caught.exception.details(), "Compression algorithm 'gzip' is disabled.")
        self.assertEqual(self.say_hello(), b'{"message":"Hello a"}')

    def test_a_gzip_bomb_is_refused_before_it_is_inflated(self):
        """1 MB of gzip that inflates to 1 GiB: refused at the headers; memory stays put."""
        bomb = grpc_frame(gzip_of_zeros(1 << 30), compressed=True)
        before = resident_bytes(ARGS.pid)
        client = RawClient()
        try:
            sid = client.open("/helloworld.v1.Greeter/SayHello", extra=[(b"grpc-encoding", b"gzip")])
            sent = 0
            while sent < len(bomb) and sid not in client.ended:
                room = min(client.conn.local_flow_control_window(sid),
                           client.conn.max_outbound_frame_size, len(bomb) - sent)
                if room > 0:
                    try:
                        client.conn.send_data(sid, bomb[sent:sent + room])
                    except h2.exceptions.StreamClosedError:
                        break
                    sent += room
                    client.flush()
                if not client.pump(0 if room > 0 else 0.1):
                    break
            self.assertTrue(client.wait_ended(sid))
            self.assertEqual(client.trailer(sid, b"grpc-status"), b"12")
            grown = resident_bytes(ARGS.pid) - before
            self.assertLess(grown, 16 << 20, "resident memory grew by %d bytes" % grown)
        finally:
            client.close()
