#!/usr/bin/python3
"""One gRPC call over a bare HTTP/2 connection, so that a test controls every byte: the
content type, the deadline, and frames a gRPC library would never send.

Usage: h2_call.py HOST PORT PATH BODY_FILE [HEADER=VALUE ...]
BODY_FILE holds the request body as sent (length prefixes included). Two arguments are not
headers: pause=SECONDS waits that long between the headers and the body, truncate=N sends
only the first N bytes of the body. Prints three lines:
the grpc-status (or "none"), the grpc-message and the response body without its 5-byte
prefix, the last two in hexadecimal.
"""
import socket
import sys
import time
import urllib.parse

import h2.config
import h2.connection
import h2.events
import h2.exceptions


class Call:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, int(port)), timeout=30)
        self.conn = h2.connection.H2Connection(
            h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
        self.conn.initiate_connection()
        self.fields, self.data, self.done = {}, b"", False

    def flush(self):
        self.sock.sendall(self.conn.data_to_send())

    def receive(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            self.done = True
            return
        for ev in self.conn.receive_data(chunk):
            if isinstance(ev, (h2.events.ResponseReceived, h2.events.TrailersReceived)):
                self.fields.update(dict(ev.headers))
            elif isinstance(ev, h2.events.DataReceived):
                self.data += ev.data
                self.conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
            elif isinstance(ev, (h2.events.StreamEnded, h2.events.StreamReset)):
                self.done = True
        self.flush()

    def run(self, host, port, path, body, extra, pause):
        sid = self.conn.get_next_available_stream_id()
        self.conn.send_headers(sid, [(":method", "POST"), (":scheme", "http"), (":path", path),
                                     (":authority", "%s:%s" % (host, port)),
                                     ("te", "trailers")] + extra)
        self.flush()
        # Whatever the server answers meanwhile is taken in, so an early answer is not lost.
        until = time.monotonic() + pause
        while not self.done and time.monotonic() < until:
            self.sock.settimeout(until - time.monotonic())
            try:
                self.receive()
            except socket.timeout:
                break
        self.sock.settimeout(30)
        # The body as flow control lets it go; the server may answer before it is all sent.
        pos = 0
        while pos < len(body) and not self.done:
            size = min(self.conn.local_flow_control_window(sid),
                       self.conn.max_outbound_frame_size, len(body) - pos)
            if size <= 0:
                self.receive()
                continue
            self.conn.send_data(sid, body[pos:pos + size])
            pos += size
            self.flush()
        if not self.done:
            try:
                self.conn.end_stream(sid)
                self.flush()
            except h2.exceptions.StreamClosedError:
                pass
        while not self.done:
            self.receive()
        self.sock.close()


def main():
    host, port, path, body_file = sys.argv[1:5]
    args = [tuple(a.split("=", 1)) for a in sys.argv[5:]]
    options = {k: v for k, v in args if k in ("pause", "truncate")}
    extra = [(k, v) for k, v in args if k not in options]
    with open(body_file, "rb") as f:
        body = f.read()
    if "truncate" in options:
        body = body[:int(options["truncate"])]
    call = Call(host, port)
    call.run(host, port, path, body, extra, float(options.get("pause", 0)))
    print(call.fields.get("grpc-status", "none"))
    print(urllib.parse.unquote(call.fields.get("grpc-message", "")).encode().hex())
    print(call.data[5:].hex())


main()
