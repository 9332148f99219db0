"""Batches, for bench/e2e.py: what one document of a batch costs beside the
floor's single fresh-page render, what a long archive costs in memory, and
what single renders pay while a batch runs.

1. per document: a merged batch of 100 one-page invoices on a pool-2 server,
   its time over 100, against the floor's one-page p50 (fresh page each);
   goal <= 0.35 x.
2. memory: a 1,000-document archive, the server's peak RSS (VmHWM) after it;
   goal <= 64 MiB. (The archive is held whole before it is sent.)
3. interference: single one-page renders one after another while a batch
   of 1,000 prints, their p50 against an idle server's; goal <= 1.5 x.

Every reply must be 200; a failure is reported, never retried."""
import copy
import json
import os
import statistics
import threading
import time
import http.client

from finishing import ONE_PAGE
from heavy import post
import proc_util
from proc_util import Server

BATCH = "/api/v1/pdf/batch"
GENERATE = "/api/v1/pdf/generate"


def invoices(n, output):
    docs = []
    for i in range(n):
        d = copy.deepcopy(ONE_PAGE)
        d["kind"] = "generate"
        d["name"] = "Invoice 2024-%04d" % (i + 1)
        d["html"] = d["html"].replace("2024-0042", "2024-%04d" % (i + 1))
        docs.append(d)
    return json.dumps({"output": output, "documents": docs}).encode()


def post_batch(server, body, timeout=900):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    try:
        t0 = time.perf_counter()
        conn.request("POST", BATCH, body, {"Content-Type": "application/json"})
        reply = conn.getresponse()
        data = reply.read()
        took = time.perf_counter() - t0
    finally:
        conn.close()
    if reply.status != 200:
        raise RuntimeError("batch: status %d, %r" % (reply.status, data[:200]))
    return took, len(data)


def singles(server, n):
    body = json.dumps(ONE_PAGE).encode()
    post(server, GENERATE, body, 120)  # warm-up
    return [post(server, GENERATE, body, 120)[0] * 1000 for _ in range(n)]


def run(h, quick):
    """`h` is the e2e Harness (the floor); returns the figures."""
    n_small, n_long = (20, 200) if quick else (100, 1000)
    res = {}
    fl = h.floor(["--mode", "phases", "--docs", "small", "--n", "10" if quick else "30",
                  "--warmup", "2"])
    shell = [p for p in fl.get("phases", []) if p.get("config") == "shell"]
    floor_ms = shell[0]["median_s"]["total"] * 1000 if shell else None
    s = Server(h.server_bin, h.repo, os.path.join(h.workdir, "server-batch.log"),
               {"BROWSER_POOL_SIZE": "2", "LOG_LEVEL": "info", "MAX_CONTENT_SIZE": "33554432"})
    try:
        s.wait_healthy(timeout=120)
        time.sleep(2.0)  # the second browser joins
        post_batch(s, invoices(5, "merge"))  # warm-up
        times = [post_batch(s, invoices(n_small, "merge"))[0] for _ in range(1 if quick else 3)]
        per_doc = statistics.median(times) * 1000 / n_small
        res["per_document_ms"] = per_doc
        res["floor_single_ms"] = floor_ms
        res["per_document_ratio"] = per_doc / floor_ms if floor_ms else None
        print("  batch of %d one-page invoices: %.1f ms per document vs floor single %s ms (x%s)"
              % (n_small, per_doc, "%.0f" % floor_ms if floor_ms else "n/a",
                 "%.2f" % res["per_document_ratio"] if floor_ms else "n/a"), flush=True)

        idle = singles(s, 10 if quick else 30)
        res["single_idle_p50_ms"] = statistics.median(idle)
        body = invoices(n_long, "zip")
        done = {}

        def long_batch():
            try:
                done["took"], done["bytes"] = post_batch(s, body)
            except Exception as e:  # noqa: BLE001 - reported below
                done["error"] = str(e)

        t = threading.Thread(target=long_batch)
        t.start()
        time.sleep(1.0)
        busy = []
        while t.is_alive() and len(busy) < (10 if quick else 30):
            busy.append(singles(s, 1)[0])
        t.join()
        if "error" in done:
            raise RuntimeError(done["error"])
        mem = proc_util.memory_mib(s.pid)
        res["archive_documents"] = n_long
        res["archive_s"] = done["took"]
        res["archive_bytes"] = done["bytes"]
        res["archive_peak_rss_mib"] = mem["hwm_mib"]
        res["single_busy_p50_ms"] = statistics.median(busy) if busy else None
        res["single_busy_ratio"] = (res["single_busy_p50_ms"] / res["single_idle_p50_ms"]
                                    if busy else None)
        print("  archive of %d: %.1f s, %d bytes, server peak RSS %s MiB; single p50 idle %.0f ms, "
              "during the batch %s ms (x%s)"
              % (n_long, done["took"], done["bytes"], mem["hwm_mib"], res["single_idle_p50_ms"],
                 "%.0f" % res["single_busy_p50_ms"] if busy else "n/a",
                 "%.2f" % res["single_busy_ratio"] if busy else "n/a"), flush=True)
    finally:
        s.stop()
    return res
