"""Hostile input in bench/run: what the budgets hold and what the sandbox costs.

Amplification: each case is a small request built to make the server or the
browser hold far more than it sent. Every case runs against a fresh server
(pool 1, the default 5 MiB body limit and so a 40 MiB page budget), whose
peak RSS after the reply is the figure; the goal is the documented bound for
a server that refuses what passes its budgets.

Sandbox cost: one-page renders at c1 and 40-page renders at c1 with the
browsers in their sandbox and without (BROWSER_SANDBOX=off), alternated round
by round; the figure is the ratio of the medians."""
import json
import os
import time
import urllib.error
import urllib.request

import proc_util
from proc_util import Server

# The documented bound on the server's own peak RSS (browsers excluded)
# while it refuses an amplification case.
RSS_BOUND_MIB = 160

_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def cases():
    """(name, path, body): each a few kilobytes that would ask for far more."""
    printf = '{{printf "' + "%1000000d" * 2000 + '"' + " 1" * 2000 + "}}"
    table = {"columns": [{"key": "k%d" % i} for i in range(1000)], "rows": [{}] * 4000}
    return [
        ("printf widths", "/api/v1/pdf/generate", {"html": printf}),
        ("doubled variable", "/api/v1/pdf/generate",
         {"html": '{{$x := "0123456789abcdef"}}{{range 40}}{{$x = print $x $x}}{{end}}{{$x}}'}),
        ("content repeated", "/api/v1/pdf/generate",
         {"html": "<p>" + "x" * 1000 + "</p>{{range 50000}}{{$.Content}}{{end}}"}),
        ("columns times rows", "/api/v1/pdf/table/data", table),
        ("drawn codes", "/api/v1/pdf/generate", {"html": "<qr-code>x</qr-code>" * 20000}),
        ("huge codes", "/api/v1/pdf/generate",
         {"html": '<bar-code width="4096px" height="1024px">x</bar-code>' * 2000}),
        ("nested divs", "/api/v1/pdf/generate", {"html": "<div>" * 100000}),
        ("formatting elements", "/api/v1/pdf/generate",
         {"html": "".join("<p><b id=%d></p>" % i for i in range(5000))}),
        ("call and nesting depth", "/api/v1/pdf/generate",
         {"html": "<p>x{{define `a`}}" + "{{if 1}}" * 300 + "{{template `a` .}}" + "{{end}}" * 300 +
          "{{end}}{{template `a` .}}</p>"}),
    ]


def post(base, path, body, timeout=120):
    data = json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method="POST",
                                 headers={"Content-Type": "application/json"})
    t0 = time.perf_counter()
    try:
        with _DIRECT.open(req, timeout=timeout) as r:
            r.read()
            status = r.status
    except urllib.error.HTTPError as e:
        e.read()
        status = e.code
    except (urllib.error.URLError, OSError) as e:
        status = "no reply (%s)" % e
    return status, time.perf_counter() - t0, len(data)


def amplification(server_bin, repo, workdir):
    rows = []
    for name, path, body in cases():
        s = Server(server_bin, repo, os.path.join(workdir, "server-amp.log"), {"BROWSER_POOL_SIZE": "1"})
        try:
            s.wait_healthy(timeout=120)
            status, took, size = post(s.base, path, body)
            alive = s.proc.poll() is None
            mem = proc_util.memory_mib(s.pid)
        finally:
            s.stop()
        row = {"case": name, "body_kib": round(size / 1024, 1), "status": status,
               "seconds": round(took, 3), "server_alive": alive, "peak_rss_mib": mem["hwm_mib"]}
        rows.append(row)
        print("  %-24s %7.1f KiB -> %-4s in %6.3f s, server peak RSS %s MiB%s" % (
            name, row["body_kib"], status, took, mem["hwm_mib"], "" if alive else ", SERVER DIED"), flush=True)
    worst = max((r["peak_rss_mib"] or 0) for r in rows)
    return {"cases": rows, "worst_peak_rss_mib": worst, "bound_mib": RSS_BOUND_MIB,
            "all_alive": all(r["server_alive"] for r in rows)}


def sandbox_cost(server_bin, repo, workdir, load, small, large, quick):
    rounds = 1 if quick else 3
    n_small, n_large = (8, 2) if quick else (20, 5)
    per = {"auto": {"small": [], "large": []}, "off": {"small": [], "large": []}}
    for r in range(rounds):
        for mode in ("auto", "off"):
            s = Server(server_bin, repo, os.path.join(workdir, "server-sandbox-%s.log" % mode),
                       {"BROWSER_POOL_SIZE": "1", "BROWSER_SANDBOX": mode})
            try:
                s.wait_healthy(timeout=120)
                per[mode]["small"].append(load(s, small, 1, n_small, 3, "sandbox-%s-small" % mode)["p50_ms"])
                per[mode]["large"].append(load(s, large, 1, n_large, 1, "sandbox-%s-large" % mode)["p50_ms"])
            finally:
                s.stop()

    def med(xs):
        xs = sorted(xs)
        return xs[len(xs) // 2] if xs else None

    out = {}
    for kind in ("small", "large"):
        on, off = med(per["auto"][kind]), med(per["off"][kind])
        out[kind] = {"sandboxed_p50_ms": on, "unsandboxed_p50_ms": off,
                     "ratio": round(on / off, 3) if on and off else None}
        print("  sandbox cost, %s at c1: p50 %s ms sandboxed vs %s ms without (x%s)" % (
            "one page" if kind == "small" else "40 pages", on, off, out[kind]["ratio"]), flush=True)
    return out
