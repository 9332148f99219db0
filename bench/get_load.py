#!/usr/bin/env python3
"""Keep-alive GET load driver for loopback targets (stdlib only).

C client threads each hold one HTTP/1.1 keep-alive connection and send the
same GET back-to-back (closed loop). It stops after --requests replies in
total or --duration seconds, whichever comes first; both are capped. A reply
counts as good when its status is 200 and, with --expect-type, its
Content-Type starts with that text.

Output: one human summary line, then one line "JSON {...}".

  python3 get_load.py --url 'http://127.0.0.1:3000/api/v1/pdf/barcode?data=x&type=qr' \\
      --concurrency 2 --requests 2000 --expect-type image/svg+xml
"""
import argparse
import ipaddress
import json
import socket
import sys
import threading
import time
import urllib.parse

MAX_DURATION = 120.0
MAX_REQUESTS = 200000


class Conn:
    """One keep-alive connection with a minimal HTTP/1.1 reply reader."""

    def __init__(self, host, port, timeout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = bytearray()
        self.open = True

    def _fill(self):
        chunk = self.sock.recv(1 << 16)
        if not chunk:
            raise ConnectionError("connection closed by peer")
        self.buf += chunk

    def _take(self, n):
        while len(self.buf) < n:
            self._fill()
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data

    def _line(self):
        while True:
            i = self.buf.find(b"\r\n")
            if i >= 0:
                line = bytes(self.buf[:i])
                del self.buf[:i + 2]
                return line
            self._fill()

    def get(self, request):
        """Sends the request bytes; returns (status, headers, body)."""
        self.sock.sendall(request)
        status_line = self._line()
        status = int(status_line.split()[1])
        headers = {}
        while True:
            line = self._line()
            if not line:
                break
            k, _, v = line.partition(b":")
            headers[k.strip().lower().decode("latin-1")] = v.strip().decode("latin-1")
        if "content-length" in headers:
            body = self._take(int(headers["content-length"]))
        elif headers.get("transfer-encoding", "").lower() == "chunked":
            parts = []
            while True:
                size = int(self._line().split(b";")[0], 16)
                if size == 0:
                    while self._line():
                        pass
                    break
                parts.append(self._take(size))
                self._take(2)
            body = b"".join(parts)
        else:  # body up to the end of the connection
            try:
                while True:
                    self._fill()
            except ConnectionError:
                pass
            body, self.buf = bytes(self.buf), bytearray()
            self.open = False
        if headers.get("connection", "").lower() == "close":
            self.open = False
        return status, headers, body

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def pct(sorted_xs, p):
    if not sorted_xs:
        return None
    k = max(0, min(len(sorted_xs) - 1, int(round(p / 100.0 * len(sorted_xs) + 0.5)) - 1))
    return sorted_xs[k]


def check_loopback(host):
    for info in socket.getaddrinfo(host, None):
        if not ipaddress.ip_address(info[4][0]).is_loopback:
            sys.exit("refusing non-loopback target %s" % host)


def run(url, concurrency=1, requests=1000, duration=10.0, expect_type=None, timeout=10.0):
    """Drives the load and returns the result record."""
    requests = max(1, min(requests, MAX_REQUESTS))
    duration = min(duration, MAX_DURATION)
    u = urllib.parse.urlsplit(url)
    if u.scheme != "http":
        raise ValueError("only http:// URLs")
    host, port = u.hostname, u.port or 80
    check_loopback(host)
    path = (u.path or "/") + ("?" + u.query if u.query else "")
    request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: keep-alive\r\n\r\n"
               % (path, host, port)).encode("latin-1")

    lock = threading.Lock()
    state = {"issued": 0}
    lats, errors, sizes = [], {}, []
    t_start = time.perf_counter()
    t_stop = t_start + duration

    def ticket():
        with lock:
            if state["issued"] >= requests or time.perf_counter() >= t_stop:
                return False
            state["issued"] += 1
            return True

    def client():
        conn = None
        my_lats, my_errors, my_sizes = [], {}, []
        while ticket():
            t0 = time.perf_counter()
            try:
                if conn is None:
                    conn = Conn(host, port, timeout)
                status, headers, body = conn.get(request)
                lat = time.perf_counter() - t0
                if not conn.open:
                    conn.close()
                    conn = None
                if status != 200:
                    kind = "http_%d" % status
                elif expect_type and not headers.get("content-type", "").startswith(expect_type):
                    kind = "content_type"
                else:
                    my_lats.append(lat)
                    my_sizes.append(len(body))
                    continue
            except (OSError, ValueError, IndexError) as e:
                kind = type(e).__name__
                if conn:
                    conn.close()
                conn = None
            my_errors[kind] = my_errors.get(kind, 0) + 1
        if conn:
            conn.close()
        with lock:
            lats.extend(my_lats)
            sizes.extend(my_sizes)
            for k, v in my_errors.items():
                errors[k] = errors.get(k, 0) + v

    threads = [threading.Thread(target=client, daemon=True) for _ in range(concurrency)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(duration + timeout + 10)
    wall = time.perf_counter() - t_start
    s = sorted(lats)
    nerr = sum(errors.values())
    return {
        "url": url, "concurrency": concurrency, "requests": len(s) + nerr, "ok": len(s),
        "errors": nerr, "error_kinds": errors, "wall_s": round(wall, 3),
        "rps": round(len(s) / wall, 1) if wall > 0 else 0.0,
        "p50_ms": round(pct(s, 50) * 1000, 3) if s else None,
        "p99_ms": round(pct(s, 99) * 1000, 3) if s else None,
        "body_bytes_median": sorted(sizes)[len(sizes) // 2] if sizes else None,
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--url", required=True)
    ap.add_argument("--concurrency", "-c", type=int, default=1)
    ap.add_argument("--requests", "-n", type=int, default=1000)
    ap.add_argument("--duration", "-d", type=float, default=10.0)
    ap.add_argument("--expect-type", default=None)
    ap.add_argument("--timeout", type=float, default=10.0)
    args = ap.parse_args()
    res = run(args.url, args.concurrency, args.requests, args.duration, args.expect_type, args.timeout)
    print("get c=%d n=%d ok=%d err=%d wall=%.2fs rps=%.1f p50=%sms p99=%sms%s" % (
        res["concurrency"], res["requests"], res["ok"], res["errors"], res["wall_s"], res["rps"],
        res["p50_ms"], res["p99_ms"], (" errors=%s" % res["error_kinds"]) if res["errors"] else ""))
    print("JSON " + json.dumps(res), flush=True)
    return 0 if res["errors"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
