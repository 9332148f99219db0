"""The burst section of bench/run: 200 renders arriving at once at a server
with two browsers, as a busy client would send them.

All requests are written within a few milliseconds from one thread (the
connections are opened first), and every reply is timed from its request's
last byte written to its own last byte read, on one event loop, so the
figures are the server's and not the client's threads. Meanwhile the
server's threads and resident memory are sampled every 10 ms.

Reported: replies by status (0: the connection ended without a status line),
p50/p99 of the 200s, p50/p99/max time to the 503s, peak threads and RSS."""
import os
import selectors
import socket
import threading
import time

import proc_util

GENERATE = "/api/v1/pdf/generate"


def percentile(xs, p):
    if not xs:
        return None
    xs = sorted(xs)
    k = (len(xs) - 1) * p / 100.0
    lo, hi = int(k), min(int(k) + 1, len(xs) - 1)
    return xs[lo] + (xs[hi] - xs[lo]) * (k - lo)


def threads_of(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Sampler:
    """Peak thread count and RSS of a process, sampled until stopped."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_threads = 0
        self.peak_rss_kib = 0
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._done.is_set():
            t = threads_of(self.pid)
            r = proc_util.status_kib(self.pid, "VmRSS")
            if t:
                self.peak_threads = max(self.peak_threads, t)
            if r:
                self.peak_rss_kib = max(self.peak_rss_kib, r)
            self._done.wait(0.01)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self._thread.join()


class Reply:
    def __init__(self):
        self.buf = b""
        self.status = 0
        self.sent = None
        self.done = None
        self.length = None
        self.head_end = None

    def feed(self, data):
        """Takes bytes; True once the reply is complete."""
        self.buf += data
        if self.head_end is None:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                return False
            self.head_end = end + 4
            head = self.buf[:end].decode("latin-1").split("\r\n")
            parts = head[0].split(" ")
            if len(parts) >= 2 and parts[1].isdigit():
                self.status = int(parts[1])
            self.length = 0
            for line in head[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    self.length = int(value.strip())
        return len(self.buf) - self.head_end >= self.length


def burst(port, body, n, timeout):
    """Sends n requests at once; returns a list of Reply."""
    request = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Content-Length: %d\r\nConnection: close\r\n\r\n" % (GENERATE, len(body))).encode() + body
    socks, replies = [], []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        socks.append(s)
        replies.append(Reply())
    sel = selectors.DefaultSelector()
    for s, r in zip(socks, replies):
        s.sendall(request)
        r.sent = time.perf_counter()
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, r)
    open_count = n
    end = time.perf_counter() + timeout
    while open_count and time.perf_counter() < end:
        for key, _ in sel.select(timeout=0.5):
            r = key.data
            try:
                data = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            except ConnectionResetError:
                data = b""
            if data and not r.feed(data):
                continue
            if not data and r.head_end is not None and len(r.buf) - r.head_end < (r.length or 0):
                r.status = 0  # cut off inside the body: not a reply
            r.done = time.perf_counter()
            sel.unregister(key.fileobj)
            key.fileobj.close()
            open_count -= 1
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    return replies


def run(server, body_path, n=200):
    with open(body_path, "rb") as f:
        body = f.read()
    # Warm the browsers and the server's caches first, as production would be.
    burst(server.port, body, 2, 60)
    idle_threads = threads_of(server.pid)
    with Sampler(server.pid) as sampler:
        t0 = time.perf_counter()
        replies = burst(server.port, body, n, 120)
        wall = time.perf_counter() - t0
    by_status = {}
    for r in replies:
        by_status[str(r.status)] = by_status.get(str(r.status), 0) + 1
    ok = [(r.done - r.sent) * 1000 for r in replies if r.status == 200 and r.done]
    busy = [(r.done - r.sent) * 1000 for r in replies if r.status == 503 and r.done]
    mem = proc_util.memory_mib(server.pid)
    res = {
        "requests": n, "by_status": by_status, "no_status": by_status.get("0", 0),
        "ok_p50_ms": percentile(ok, 50), "ok_p99_ms": percentile(ok, 99),
        "busy_p50_ms": percentile(busy, 50), "busy_p99_ms": percentile(busy, 99),
        "busy_max_ms": max(busy) if busy else None,
        "wall_s": round(wall, 2), "idle_threads": idle_threads,
        "peak_threads": sampler.peak_threads,
        "peak_rss_mib": round(sampler.peak_rss_kib / 1024, 1), "hwm_mib": mem["hwm_mib"],
    }
    return res
