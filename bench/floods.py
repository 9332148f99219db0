"""Cheap floods in bench/run: what a client with a few hundred connections
can cost the server.

Idle flood: more silent connections than the cap, with new ones arriving
all the time; GET /health is asked meanwhile. Goal: every probe answered 200.

Held bodies: 300 connections each send a 5 MB body but its last byte. The
server budgets request memory before it reads; the goal is a peak RSS within
that budget (read from /metrics) plus 64 MiB.

CSV rows: one CSV of a million one-cell rows (3 MB, under the body limit),
refused with 413 while it is read; the figure is the server's peak RSS, whose
goal is the amplification bound of bench/containment.py.

Every flood is bounded in connections and time and goes to loopback only."""
import json
import os
import re
import select
import socket
import threading
import time
import urllib.error
import urllib.request

import containment
import proc_util
from proc_util import Server

_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))

IDLE_CAP = 200          # MAX_CONNECTIONS of the flooded server
IDLE_SOCKETS = 300      # silent connections opened first
IDLE_RATE = 34          # new silent connections per second during the probes
HELD_BODIES = 300
HELD_BODY_BYTES = 5_000_000
HELD_SLACK_MIB = 64
CSV_ROWS = 1_000_000


def get(base, path, timeout=5.0):
    t0 = time.perf_counter()
    try:
        with _DIRECT.open(base + path, timeout=timeout) as r:
            body = r.read()
            return r.status, time.perf_counter() - t0, body
    except urllib.error.HTTPError as e:
        return e.code, time.perf_counter() - t0, e.read()
    except (urllib.error.URLError, OSError) as e:
        return "no reply (%s)" % e.__class__.__name__, time.perf_counter() - t0, b""


def metric(base, name):
    status, _, body = get(base, "/metrics")
    if status != 200:
        return None
    m = re.search(r"^%s(?:\{\})? (\S+)$" % re.escape(name), body.decode(), re.M)
    return float(m.group(1)) if m else None


def connect(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    return s


def idle_flood(server_bin, repo, workdir, quick):
    s = Server(server_bin, repo, os.path.join(workdir, "server-idle-flood.log"),
               {"BROWSER_POOL_SIZE": "1", "MAX_CONNECTIONS": str(IDLE_CAP)})
    sockets = []
    try:
        s.wait_healthy(timeout=120)
        port = int(s.base.rsplit(":", 1)[1])
        for _ in range(IDLE_SOCKETS):
            c = connect(port)
            if c:
                sockets.append(c)
        time.sleep(2.5)  # past the idle grace
        probes, latencies = [], []
        n = 10 if quick else 40
        for i in range(n):
            for _ in range(max(1, IDLE_RATE // 4)):
                c = connect(port)
                if c:
                    sockets.append(c)
            status, took, _ = get(s.base, "/health")
            probes.append(status)
            latencies.append(took * 1000)
            time.sleep(0.25)
        evicted = metric(s.base, "vell_http_connections_evicted_total")
    finally:
        for c in sockets:
            c.close()
        s.stop()
    ok = sum(1 for p in probes if p == 200)
    latencies.sort()
    res = {"cap": IDLE_CAP, "silent_sockets": len(sockets), "probes": len(probes), "probes_200": ok,
           "p50_ms": round(latencies[len(latencies) // 2], 1), "max_ms": round(latencies[-1], 1),
           "evicted": evicted}
    print("  idle flood: %d silent sockets at a cap of %d: /health 200 on %d of %d, p50 %.1f ms, "
          "max %.1f ms; %s idle connections closed to make room" % (
              len(sockets), IDLE_CAP, ok, len(probes), res["p50_ms"], res["max_ms"], evicted), flush=True)
    return res


def hold_body(port, body, stop, replies):
    """Sends a head and the body but its last byte, stopping early when the
    server answers (a refusal); then holds the connection until `stop`."""
    c = connect(port)
    if c is None:
        replies.append("no connection")
        return
    try:
        c.sendall(b"POST /api/v1/pdf/generate HTTP/1.1\r\nHost: b\r\nContent-Type: application/json\r\n"
                  b"Content-Length: %d\r\n\r\n" % (len(body) + 1))
        view, sent = memoryview(body), 0
        while sent < len(body):
            readable, writable, _ = select.select([c], [c], [], 5)
            if readable:
                replies.append(c.recv(64).split(b" ")[1].decode(errors="replace"))
                break
            if not writable:
                break
            sent += c.send(view[sent:sent + 65536])
        else:
            replies.append("held")
        stop.wait(30)
    except (OSError, IndexError):
        replies.append("closed")
    finally:
        c.close()


def held_bodies(server_bin, repo, workdir, quick):
    s = Server(server_bin, repo, os.path.join(workdir, "server-held-bodies.log"), {"BROWSER_POOL_SIZE": "1"})
    stop = threading.Event()
    try:
        s.wait_healthy(timeout=120)
        port = int(s.base.rsplit(":", 1)[1])
        budget = metric(s.base, "vell_http_request_memory_max_bytes")
        body = b"x" * (HELD_BODY_BYTES - 1)
        replies = []
        threads = [threading.Thread(target=hold_body, args=(port, body, stop, replies))
                   for _ in range(100 if quick else HELD_BODIES)]
        for t in threads:
            t.start()
        end = time.time() + 60
        while len(replies) < len(threads) and time.time() < end:
            time.sleep(0.1)
        held = metric(s.base, "vell_http_request_memory_bytes")
        mem = proc_util.memory_mib(s.pid)
        stop.set()
        for t in threads:
            t.join(35)
    finally:
        stop.set()
        s.stop()
    counts = {}
    for r in replies:
        counts[r] = counts.get(r, 0) + 1
    budget_mib = round(budget / 2**20, 1) if budget is not None else None
    res = {"connections": len(threads), "outcomes": counts, "budget_mib": budget_mib,
           "held_mib": round(held / 2**20, 1) if held is not None else None,
           "peak_rss_mib": mem["hwm_mib"],
           "over_budget_mib": round(mem["hwm_mib"] - budget_mib, 1)
           if mem["hwm_mib"] is not None and budget_mib is not None else None}
    print("  held bodies: %d x 5 MB bodies held open: %s; budget %s MiB, held %s MiB; server peak RSS %s MiB"
          % (len(threads), ", ".join("%s x%d" % kv for kv in sorted(counts.items())), budget_mib,
             res["held_mib"], mem["hwm_mib"]), flush=True)
    return res


def csv_rows(server_bin, repo, workdir):
    s = Server(server_bin, repo, os.path.join(workdir, "server-csv-rows.log"), {"BROWSER_POOL_SIZE": "1"})
    try:
        s.wait_healthy(timeout=120)
        body = {"csv": "n\n" + "12\n" * CSV_ROWS}
        status, took, size = containment.post(s.base, "/api/v1/pdf/table/csv", body)
        mem = proc_util.memory_mib(s.pid)
    finally:
        s.stop()
    res = {"rows": CSV_ROWS, "body_mib": round(size / 2**20, 2), "status": status,
           "seconds": round(took, 3), "peak_rss_mib": mem["hwm_mib"], "bound_mib": containment.RSS_BOUND_MIB}
    print("  CSV of %d one-cell rows (%.1f MiB) -> %s in %.3f s, server peak RSS %s MiB" % (
        CSV_ROWS, res["body_mib"], status, took, mem["hwm_mib"]), flush=True)
    return res
