"""Hostile input in bench/run: what the budgets hold and what the sandbox costs.

Amplification: each case is a small request built to make the server or the
browser hold far more than it sent. Every case runs against a fresh server
(pool 1, the default 5 MiB body limit and so a 40 MiB page budget), whose
peak RSS after the reply is the figure; the goal is the documented bound for
a server that refuses what passes its budgets.

Sandbox cost: one-page renders at c1 and 40-page renders at c1 with the
browsers in their sandbox and without (BROWSER_SANDBOX=off), alternated round
by round; the figure is the ratio of the medians.

Refused stylesheet: a document naming a web-font stylesheet (refused, as
every web request) against the same document without it, alternated on one
server; the figure is the ratio of the medians.

Stuck browser: one browser of pool 2 stopped with SIGSTOP while renders go
on; the figure is the renders that failed before the pool replaced it."""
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


# A document that names a web font's stylesheet, as many real invoices do,
# and the same document without the link: the refused stylesheet must not
# hold the render.
_INVOICE = ("<h1>Invoice 42</h1><p>Thank you for your order.</p><table><tr><th>Item</th>"
            "<th>Amount</th></tr><tr><td>Consulting</td><td>1,200.00</td></tr></table>")
_LINKED = ('<link rel="stylesheet" href="https://fonts.example.com/css2?family=Roboto">'
           '<style>@import url(https://fonts.example.com/more.css);</style>' + _INVOICE)


def refused_stylesheet(server_bin, repo, workdir, quick):
    """p50 of the linked document over the plain one, alternated render by
    render on one server (pool 1)."""
    n = 10 if quick else 30
    s = Server(server_bin, repo, os.path.join(workdir, "server-stylesheet.log"),
               {"BROWSER_POOL_SIZE": "1"})
    times = {"plain": [], "linked": []}
    statuses = set()
    try:
        s.wait_healthy(timeout=120)
        for body in (_INVOICE, _LINKED):  # warm-up
            post(s.base, "/api/v1/pdf/generate", {"html": body})
        for _ in range(n):
            for kind, body in (("plain", _INVOICE), ("linked", _LINKED)):
                status, took, _ = post(s.base, "/api/v1/pdf/generate", {"html": body}, timeout=60)
                statuses.add(status)
                times[kind].append(took * 1000)
    finally:
        s.stop()

    def med(xs):
        xs = sorted(xs)
        return xs[len(xs) // 2] if xs else None

    plain, linked = med(times["plain"]), med(times["linked"])
    ratio = round(linked / plain, 3) if plain and linked else None
    print("  refused stylesheet: p50 %.1f ms with the link vs %.1f ms without (x%s), statuses %s" % (
        linked or 0, plain or 0, ratio, sorted(map(str, statuses))), flush=True)
    return {"linked_p50_ms": linked, "plain_p50_ms": plain, "ratio": ratio,
            "statuses": sorted(map(str, statuses))}


def _server_browsers(server_pid):
    """The browser processes the server started itself (its children)."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[1]) == server_pid and fields[0] != "Z" and b"--remote-debugging-pipe" in cmd:
            pids.append(int(name))
    return pids


def stuck_browser(server_bin, repo, workdir, quick):
    """One browser of pool 2 stopped (SIGSTOP): renders that fail before the
    pool replaces it, per stuck browser."""
    import signal
    n = 8 if quick else 16
    s = Server(server_bin, repo, os.path.join(workdir, "server-stuck.log"),
               {"BROWSER_POOL_SIZE": "2", "PDF_TIMEOUT": "5"})
    failed, stuck = 0, None
    try:
        s.wait_healthy(timeout=120)
        deadline = time.time() + 60
        while len(_server_browsers(s.pid)) < 2 and time.time() < deadline:
            time.sleep(0.05)
        pids = _server_browsers(s.pid)
        if len(pids) < 2:
            print("  stuck browser: the pool did not start two browsers")
            return {"failed_renders": None}
        stuck = pids[0]
        os.kill(stuck, signal.SIGSTOP)
        t0 = time.perf_counter()
        for _ in range(n):
            status, _, _ = post(s.base, "/api/v1/pdf/generate", {"html": _INVOICE}, timeout=60)
            if status != 200:
                failed += 1
        took = time.perf_counter() - t0
    finally:
        if stuck is not None:
            try:
                os.kill(stuck, signal.SIGKILL)  # ours: this bench stopped it
            except OSError:
                pass
        s.stop()
    print("  stuck browser: %d of %d renders failed (%.1f s)" % (failed, n, took), flush=True)
    return {"failed_renders": failed, "renders": n, "seconds": round(took, 3)}
