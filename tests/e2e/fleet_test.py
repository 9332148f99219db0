#!/usr/bin/python3
"""Three real servers behind HAProxy with deploy/haproxy/haproxy.cfg: a burst
larger than one replica's queue, with one replica killed during it, is
answered 200 every time (HAProxy resends what a full queue refused with 503
and what the dead replica dropped).

Usage: fleet_test.py SERVER_BINARY SOURCE_DIR [--report] [--json]
                     [--clients N] [--requests N]
--report prints the replies by status and their p50/p99 instead of failing on
a status other than 200, and a client then honours Retry-After (up to five
times), as a caller should: `make bench` runs it so.
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from server_process import ServerProcess, free_port, request  # noqa: E402

# One browser per replica, and queues of 2, 2 and 1: one replica holds at most
# three requests, the fleet eight, and five once replica 1 is gone, so a burst
# of four clients overflows a replica but never the survivors.
QUEUES = ("2", "2", "1")


def document(client, n):
    return json.dumps({"html": f"<h1>Invoice {client}-{n}</h1><p>Fleet marker</p>"})


class Balancer:
    def __init__(self, source, replicas):
        binary = shutil.which("haproxy") or "/usr/sbin/haproxy"
        self.port = free_port()
        env = dict(os.environ, VELL_LISTEN=f"127.0.0.1:{self.port}")
        for i, port in enumerate(replicas, 1):
            env[f"VELL_REPLICA_{i}"] = f"127.0.0.1:{port}"
        self._log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [binary, "-db", "-f", os.path.join(source, "deploy", "haproxy", "haproxy.cfg")],
            env=env, stdout=self._log, stderr=self._log)
        deadline = time.monotonic() + 30
        while True:
            try:
                if request(self.port, "GET", "/ready")[0] == 200:
                    break
            except OSError:
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("haproxy did not start:\n" + self.log())
            time.sleep(0.1)
        # Every replica's first check passes within its interval.
        time.sleep(1.5)

    def log(self):
        self._log.seek(0)
        return self._log.read().decode(errors="replace")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def run_burst(port, clients, requests, on_reply, honour_retry_after):
    results = []  # (status, seconds, body starts as a PDF)
    lock = threading.Lock()

    def client(c):
        for n in range(requests):
            started = time.monotonic()
            for attempt in range(6):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
                try:
                    conn.request("POST", "/api/v1/pdf/generate", body=document(c, n),
                                 headers={"Content-Type": "application/json"})
                    reply = conn.getresponse()
                    status, body = reply.status, reply.read()
                    retry_after = reply.getheader("Retry-After")
                except OSError:
                    status, body, retry_after = 0, b"", None
                finally:
                    conn.close()
                if not (honour_retry_after and status == 503 and attempt < 5):
                    break
                time.sleep(float(retry_after or 1))
            with lock:
                results.append((status, time.monotonic() - started, body.startswith(b"%PDF-")))
                count = len(results)
            on_reply(count)

    threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("source")
    parser.add_argument("--report", action="store_true")
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--requests", type=int, default=32)
    args = parser.parse_args()

    servers = [ServerProcess(args.server, args.source,
                             {"BROWSER_POOL_SIZE": "1", "MAX_QUEUE": q, "PDF_TIMEOUT": "60"})
               for q in QUEUES]
    balancer = None
    try:
        balancer = Balancer(args.source, [s.port for s in servers])
        victim = servers[0]
        kill_after = max(1, args.clients * args.requests // 5)
        killed = threading.Event()

        def on_reply(count):
            if count >= kill_after and not killed.is_set():
                killed.set()
                victim.proc.send_signal(signal.SIGKILL)

        started = time.monotonic()
        results = run_burst(balancer.port, args.clients, args.requests, on_reply, args.report)
        wall = time.monotonic() - started
    finally:
        if balancer:
            balancer.stop()
        for s in servers:
            s.stop()
            s.cleanup()

    by_status = {}
    for status, _, _ in results:
        by_status[str(status)] = by_status.get(str(status), 0) + 1
    ok = [seconds for status, seconds, _ in results if status == 200]
    summary = {
        "clients": args.clients,
        "requests": len(results),
        "replicas": len(servers),
        "killed_after": kill_after,
        "by_status": by_status,
        "p50_ms": round(percentile(ok, 50) * 1000, 1) if ok else None,
        "p99_ms": round(percentile(ok, 99) * 1000, 1) if ok else None,
        "wall_s": round(wall, 2),
    }
    if args.json:
        print(json.dumps(summary))
    else:
        print(" ".join(f"{k}={v}" for k, v in summary.items()))
    if args.report:
        return 0

    failures = []
    if not killed.is_set():
        failures.append("the replica was never killed")
    if len(results) != args.clients * args.requests:
        failures.append(f"{len(results)} replies for {args.clients * args.requests} requests")
    if by_status != {"200": args.clients * args.requests}:
        failures.append(f"replies by status {by_status}, expected all 200")
    if not all(pdf for status, _, pdf in results if status == 200):
        failures.append("a 200 reply that is not a PDF")
    if failures:
        print("FAILED: " + "; ".join(failures))
        if balancer:
            print(balancer.log())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
