"""What finishing a PDF costs, for bench/e2e.py.

Two documents on one pool-1 server: a one-page document and the 300-row
report (examples/table/data/sales-report.json, table data with a Code 128
column). Each is rendered as it is and with a "pdf" object asking for
properties and compression, the two alternated round by round so that the
machine's noise hits both alike. The figures are the added time of the
finished render over the plain one (ratio of the medians, as a per cent)
and how much smaller the compressed report is than the plain one.

Every reply must be 200 with a PDF; a failure is reported, never retried."""
import copy
import json
import os
import statistics

from heavy import post
from proc_util import Server

GENERATE = "/api/v1/pdf/generate"
TABLE_DATA = "/api/v1/pdf/table/data"

FINISHING = {"metadata": {"title": "Quarterly report", "author": "Sales Office",
                          "subject": "Orders by region", "keywords": "sales, orders"},
             "compress": True}

ONE_PAGE = {"html": "<h1>Invoice 2024-0042</h1><p>ACME GmbH, Hauptstraße 1, Berlin</p>"
                    "<table><tr><td>Widget</td><td>12</td><td>1.234,50 €</td></tr>"
                    "<tr><td>Gadget</td><td>3</td><td>99,00 €</td></tr></table>",
            "locale": "de-DE", "header": {"title": "Invoice 2024-0042"},
            "footer": {"show_page_numbers": True}}


def finished(body):
    out = copy.deepcopy(body)
    out["pdf"] = FINISHING
    return json.dumps(out).encode()


def run(server_bin, repo, workdir, rounds):
    with open(os.path.join(repo, "examples", "table", "data", "sales-report.json")) as f:
        report = json.load(f)
    docs = {
        "one_page": (GENERATE, json.dumps(ONE_PAGE).encode(), finished(ONE_PAGE)),
        "report300": (TABLE_DATA, json.dumps(report).encode(), finished(report)),
    }
    s = Server(server_bin, repo, os.path.join(workdir, "server-finishing.log"),
               {"BROWSER_POOL_SIZE": "1", "LOG_LEVEL": "info"})
    res = {}
    try:
        s.wait_healthy(timeout=120)
        for name, (path, plain, done) in docs.items():
            post(s, path, plain, 300)  # warm-up
            post(s, path, done, 300)
            times = {"plain": [], "finished": []}
            sizes = {}
            for r in range(rounds):
                order = (("plain", plain), ("finished", done))
                for kind, body in order if r % 2 == 0 else reversed(order):
                    took, size = post(s, path, body, 300)
                    times[kind].append(took)
                    sizes[kind] = size
            p, f = statistics.median(times["plain"]), statistics.median(times["finished"])
            res[name] = {"plain_ms": p * 1000, "finished_ms": f * 1000,
                         "added_pct": (f / p - 1) * 100,
                         "plain_bytes": sizes["plain"], "finished_bytes": sizes["finished"],
                         "smaller_pct": (1 - sizes["finished"] / sizes["plain"]) * 100}
            print("  %s: plain %.0f ms, %d B; properties + compression %.0f ms (%+.1f %%), %d B (%.1f %% smaller)"
                  % (name, p * 1000, sizes["plain"], f * 1000, res[name]["added_pct"],
                     sizes["finished"], res[name]["smaller_pct"]), flush=True)
    finally:
        s.stop()
    return res


if __name__ == "__main__":
    # bench/finishing.py BUILD_DIR [ROUNDS]: this part alone.
    import sys
    import tempfile
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as work:
        run(os.path.join(os.path.abspath(sys.argv[1]), "bin", "server"), repo, work,
            int(sys.argv[2]) if len(sys.argv) > 2 else 10)
