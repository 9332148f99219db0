"""Heavy documents for bench/e2e.py: barcode-heavy reports and long tables.

- Barcodes: the 300-row de-DE report with and without its Code 128 column
  (the shared bodies report300_barcode.json and report300_plain.json),
  alternated on one pool-1 server; the figures are the ratios of the medians
  of time and of PDF size.
- Tables: the table data endpoint with 6 columns at growing row counts, on a
  pool-1 server logging at debug level, so that the very page it printed is
  read back from its "HTML Content to Browser" record and printed by the
  floor (cdp_floor.py, its default settings) right after it. The figures are
  the spread of our time per row over the sizes and our time against the
  floor's at the largest size. Beside the wall time, the CPU seconds of the
  server and its browsers per row: on a shared machine the wall time of a
  minute-long render carries the other tenants' load, the CPU time does not.
- Sandbox: the barcode report and a 2,000-row table on servers with
  BROWSER_SANDBOX=auto and off, alternated; the figures are the ratios of
  the medians (sandboxed over unsandboxed).

Every reply must be 200 with a PDF; a failure is reported, never retried."""
import http.client
import json
import os
import statistics
import time

import proc_util
from proc_util import Server

TABLE_DATA = "/api/v1/pdf/table/data"


def tree_cpu_s(root):
    """CPU seconds of a process and its descendants, with the children they
    reaped (a browser's ended renderers) included."""
    tck = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in [root] + proc_util.descendants(root):
        try:
            with open("/proc/%d/stat" % pid) as f:
                s = f.read()
            fields = s[s.rindex(")") + 2:].split()
            total += sum(int(x) for x in fields[11:15])
        except (OSError, ValueError, IndexError):
            pass
    return total / tck


def post(server, path, body, timeout):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    try:
        t0 = time.perf_counter()
        conn.request("POST", path, body, {"Content-Type": "application/json"})
        reply = conn.getresponse()
        data = reply.read()
        took = time.perf_counter() - t0
    finally:
        conn.close()
    if reply.status != 200 or not data.startswith(b"%PDF"):
        raise RuntimeError("%s: status %d, %r" % (path, reply.status, data[:200]))
    return took, len(data)


def barcodes(server_bin, repo, shared, workdir, rounds):
    """Medians over `rounds` alternations of the report with and without codes."""
    bodies = {}
    for kind in ("barcode", "plain"):
        with open(os.path.join(shared, "bodies", "report300_%s.json" % kind), "rb") as f:
            bodies[kind] = f.read()
    s = Server(server_bin, repo, os.path.join(workdir, "server-report300.log"),
               {"BROWSER_POOL_SIZE": "1", "LOG_LEVEL": "info"})
    times = {"barcode": [], "plain": []}
    sizes = {}
    try:
        s.wait_healthy(timeout=120)
        post(s, TABLE_DATA, bodies["plain"], 120)  # warm-up
        for r in range(rounds):
            order = ("barcode", "plain") if r % 2 == 0 else ("plain", "barcode")
            for kind in order:
                took, size = post(s, TABLE_DATA, bodies[kind], 300)
                times[kind].append(took)
                sizes[kind] = size
    finally:
        s.stop()
    b, p = statistics.median(times["barcode"]), statistics.median(times["plain"])
    res = {"barcode_s": b, "plain_s": p, "barcode_bytes": sizes["barcode"], "plain_bytes": sizes["plain"],
           "time_ratio": b / p, "size_ratio": sizes["barcode"] / sizes["plain"], "times": times}
    print("  300-row report: with Code 128 column %.0f ms, %d B; without %.0f ms, %d B; time x%.2f, size x%.2f"
          % (b * 1000, sizes["barcode"], p * 1000, sizes["plain"], res["time_ratio"], res["size_ratio"]),
          flush=True)
    return res


def table_body(rows):
    """A 6-column de-DE report of `rows` rows with a totals row, striped."""
    cols = [{"key": "sku", "label": "SKU"}, {"key": "name", "label": "Artikel"},
            {"key": "day", "label": "Datum", "format": "date"},
            {"key": "qty", "label": "Menge", "format": "number", "align": "right"},
            {"key": "price", "label": "Preis", "format": "currency", "align": "right"},
            {"key": "total", "label": "Summe", "format": "currency", "align": "right"}]
    data = [{"sku": "NW-%05d" % i, "name": "Artikel %d" % i,
             "day": "2024-%02d-%02d" % (i % 12 + 1, i % 28 + 1), "qty": i % 50 + 1,
             "price": round((i % 97) * 1.37, 2), "total": round((i % 50 + 1) * (i % 97) * 1.37, 2)}
            for i in range(rows)]
    return json.dumps({"columns": cols, "rows": data, "footer_rows": [{"name": "Gesamt", "total": 12345.67}],
                       "locale": "de-DE", "table_style": {"striped": True}}).encode()


def last_page_html(log_path):
    """The HTML of the last "HTML Content to Browser" record of a debug log."""
    html = None
    with open(log_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if "HTML Content to Browser" not in line:
                continue
            at = line.find(' html="')
            end = line.rfind('"')
            if at >= 0 and end > at + 6:
                html = json.loads('"' + line[at + 7:end] + '"')
    return html


def tables(harness, sizes, timeout_s):
    """Our render time per size, each followed by the floor on the same page."""
    s = Server(harness.server_bin, harness.repo, os.path.join(harness.workdir, "server-tables.log"),
               {"BROWSER_POOL_SIZE": "1", "LOG_LEVEL": "debug", "PDF_TIMEOUT": str(timeout_s)})
    curve = []
    try:
        s.wait_healthy(timeout=120)
        post(s, TABLE_DATA, table_body(200), 120)  # warm-up
        for rows in sizes:
            cpu0 = tree_cpu_s(s.pid)
            took, size = post(s, TABLE_DATA, table_body(rows), timeout_s + 60)
            cpu = tree_cpu_s(s.pid) - cpu0
            html = last_page_html(s.log_path)
            if html is None:
                raise RuntimeError("no HTML record in the debug log")
            doc = os.path.join(harness.workdir, "table-%d.json" % rows)
            with open(doc, "w") as f:
                json.dump({"html": html}, f)
            # The floor's own browser; ours idles meanwhile.
            fl = harness.floor(["--mode", "phases", "--docs", doc, "--n", "1", "--warmup", "0"],
                               timeout=max(1200, 4 * timeout_s))
            phases = (fl.get("phases") or [{}])[0].get("median_s", {})
            floor_s = phases.get("total")
            point = {"rows": rows, "ours_s": took, "ours_ms_per_row": took * 1000 / rows, "pdf_bytes": size,
                     "ours_cpu_s": cpu, "ours_cpu_ms_per_row": cpu * 1000 / rows,
                     "floor_s": floor_s, "floor_ms_per_row": floor_s * 1000 / rows if floor_s else None,
                     "floor_print_s": phases.get("print"),
                     "ratio": took / floor_s if floor_s else None}
            curve.append(point)
            print("  table %6d rows: ours %7.2f s (%.3f ms/row, CPU %.3f ms/row); floor %s s (%s ms/row, print %s s); "
                  "x%s" % (rows, took, point["ours_ms_per_row"], point["ours_cpu_ms_per_row"], fmt(floor_s, "%.2f"),
                           fmt(point["floor_ms_per_row"], "%.3f"), fmt(phases.get("print"), "%.2f"),
                           fmt(point["ratio"], "%.2f")), flush=True)
    finally:
        s.stop()
    mid, spread = spread_of([p["ours_ms_per_row"] for p in curve])
    cpu_mid, cpu_spread = spread_of([p["ours_cpu_ms_per_row"] for p in curve])
    res = {"curve": curve, "pdf_timeout_s": timeout_s, "ms_per_row_median": mid,
           "ms_per_row_spread": spread, "cpu_ms_per_row_median": cpu_mid, "cpu_ms_per_row_spread": cpu_spread,
           "largest_ratio": curve[-1]["ratio"] if curve else None}
    print("  table per row: wall median %.3f ms, largest deviation %.0f %%; CPU median %.3f ms, largest "
          "deviation %.0f %% (PDF_TIMEOUT=%d for this server)"
          % (mid, spread * 100, cpu_mid, cpu_spread * 100, timeout_s), flush=True)
    return res


def spread_of(per_row):
    """The median and the largest relative deviation from it."""
    mid = statistics.median(per_row)
    return mid, max(abs(x / mid - 1) for x in per_row)


def sandbox(server_bin, repo, shared, workdir, rounds):
    """The report with codes and a 2,000-row table, sandboxed against not."""
    with open(os.path.join(shared, "bodies", "report300_barcode.json"), "rb") as f:
        bodies = {"report": f.read(), "table": table_body(2000)}
    per = {"auto": {"report": [], "table": []}, "off": {"report": [], "table": []}}
    for r in range(rounds):
        for mode in (("auto", "off") if r % 2 == 0 else ("off", "auto")):
            s = Server(server_bin, repo, os.path.join(workdir, "server-heavy-sandbox-%s.log" % mode),
                       {"BROWSER_POOL_SIZE": "1", "BROWSER_SANDBOX": mode, "LOG_LEVEL": "info"})
            try:
                s.wait_healthy(timeout=120)
                post(s, TABLE_DATA, table_body(200), 120)  # warm-up
                for kind in ("report", "table"):
                    per[mode][kind].append(post(s, TABLE_DATA, bodies[kind], 300)[0])
            finally:
                s.stop()
    out = {}
    for kind in ("report", "table"):
        on, off = statistics.median(per["auto"][kind]), statistics.median(per["off"][kind])
        out[kind] = {"sandboxed_s": on, "unsandboxed_s": off, "ratio": on / off}
        print("  sandbox cost, %s: %.0f ms sandboxed vs %.0f ms without (x%.3f)" % (
            "300-row report with codes" if kind == "report" else "2,000-row table", on * 1000, off * 1000,
            on / off), flush=True)
    return out


def fmt(v, spec):
    return spec % v if v is not None else "n/a"
