"""ranges: many-range requests whose replies are never read, against nginx serving the same file.
Each request asks a 50 MB file for the most ranges its header holds; the clients never read, so
each reply stays planned and in flight. The server's RSS is sampled while all of them are held,
and again after the clients reset their connections."""

import os
import socket
import struct
import time

from . import measure
from .lab import BenchError
from .servers import COMPANION_PORT, HOST, ORIGIN

SIZE = 50 * 1000 * 1000
HEADER_ROOM = 60000  # the Range value; the companion takes header blocks of up to 64 KiB

# Ranges a server can merge into one, ranges it cannot merge at all, and as many of those as the
# companion sends as parts.
KINDS = {
    "overlapping": lambda: ",".join(["0-0"] * 16000),
    "disjoint": lambda: _disjoint(),
    "capped": lambda: _disjoint(200),
}


def _disjoint(most=None):
    items, length, i = [], 0, 0
    while most is None or i < most:
        item = f"{2 * i}-{2 * i}"
        if length + len(item) + 1 > HEADER_ROOM:
            break
        items.append(item)
        length += len(item) + 1
        i += 1
    return ",".join(items)


def _request(path, ranges):
    return (f"GET {path} HTTP/1.1\r\nHost: {HOST}\r\nOrigin: {ORIGIN}\r\n"
            f"Range: bytes={ranges}\r\n\r\n").encode()


def _probe(port, path, ranges):
    """One such request, its reply head read: (status, Content-Length)."""
    with socket.create_connection((HOST, port), timeout=10) as s:
        s.sendall(_request(path, ranges))
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = s.recv(65536)
            if not chunk:
                break
            head += chunk
    lines = head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    if not lines or len(lines[0].split()) < 2:
        raise BenchError(f"no reply head from port {port}")
    length = next((int(ln.split(":", 1)[1]) for ln in lines[1:]
                   if ln.lower().startswith("content-length:")), None)
    return int(lines[0].split()[1]), length


def _reset(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def _unread(rss, port, path, ranges, count, handled):
    """`count` connections each send one request and never read; RSS before, highest of six
    samples while they are held, and after they reset."""
    base = rss()
    request = _request(path, ranges)
    held = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect((HOST, port))
            s.sendall(request)
            held.append(s)
        handled()
        time.sleep(1)
        peak = 0
        for _ in range(6):
            peak = max(peak, rss())
            time.sleep(0.5)
    finally:
        for s in held:
            _reset(s)
    time.sleep(2)
    return {"base_kib": base, "peak_kib": peak, "growth_kib": peak - base,
            "after_kib": rss(), "held": len(held)}


def run(rig):
    s = rig.s
    lab = rig.lab
    path = lab.big_file("www", "files", "ranges.bin")
    with open(path, "wb") as f:
        os.posix_fallocate(f.fileno(), 0, SIZE)
    os.chmod(path, 0o644)
    c, n = {}, {}
    nginx_pid = rig.start_nginx()
    for kind, make in KINDS.items():
        ranges = make()
        count = ranges.count(",") + 1
        pid = rig.start_companion(path)  # fresh, so that no earlier load hides the growth
        status, length = _probe(COMPANION_PORT, "/plix/file?index=0", ranges)
        print(f"bench: ranges: {s.range_requests} unread requests of {count} {kind} ranges, "
              "companion then nginx", flush=True)
        before = rig.log_count("serving file[0]")

        def logged():
            if not rig.wait_log("serving file[0]", before + s.range_requests, seconds=30):
                rig.must_run("under the unread range requests")
                raise BenchError("the companion did not take every range request within 30 s")

        c[kind] = _unread(lambda: measure.rss_kib(pid), COMPANION_PORT, "/plix/file?index=0",
                          ranges, s.range_requests, logged)
        c[kind].update(ranges=count, status=status, content_length=length)
        rig.must_answer("after the unread range requests")

        status, length = _probe(s.nginx_port, "/files/ranges.bin", ranges)
        n[kind] = _unread(lambda: measure.family_rss_kib(nginx_pid), s.nginx_port,
                          "/files/ranges.bin", ranges, s.range_requests, lambda: time.sleep(1))
        n[kind].update(ranges=count, status=status, content_length=length)
        rig.nginx_must_run("under the unread range requests")
    os.remove(path)
    return {"companion": c, "nginx": n, "file_bytes": SIZE, "requests": s.range_requests}
