#!/usr/bin/env python3
"""bench/table_layouts.py <build-dir> [rows ...]: where long tables spend their print time.

Prints the page of a 6-column de-DE table-data request (the report of
bench/heavy.py) with the floor (cdp_floor.py, untagged, one render each) at
each row count (default 5000 and 20000), in three layouts of the same rows:

  one table       the page as the server prints it (vellprint -outhtml)
  no repeat       the column heads as an ordinary row group: printed once
  split tables    a new table (with its own heads) every 1,000 rows

and reports the print step per row. Only "one table" reads as the service
promises (heads on every page, none in mid-page); the others show what the
repeated heads and the length of one table cost inside Chromium. Single
runs on a shared machine differ by up to a quarter: compare within a run.
Not part of `make bench` (a 20,000-row print takes the better part of a
minute per layout)."""
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import heavy  # noqa: E402

SAMPLE_ROWS = 1000
SPLIT_EVERY = 1000


def shared_bench_dir():
    repo = os.path.dirname(HERE)
    for d in (os.environ.get("BENCH_SHARED"), os.path.join(os.path.dirname(repo), "shared", "bench")):
        if d and os.path.isfile(os.path.join(d, "cdp_floor.py")):
            return os.path.abspath(d)
    sys.exit("table_layouts: no shared bench folder with cdp_floor.py (set BENCH_SHARED)")


def sample_page(vellprint, workdir):
    """The page of a SAMPLE_ROWS-row request, split around its body rows."""
    body = os.path.join(workdir, "table.json")
    with open(body, "wb") as f:
        f.write(heavy.table_body(SAMPLE_ROWS))
    page = os.path.join(workdir, "page.html")
    subprocess.run([vellprint, "-json", body, "-outhtml", page, "-out", os.path.join(workdir, "page.pdf")],
                   check=True, capture_output=True)
    with open(page) as f:
        html = f.read()
    head, rest = html.split("<tbody>", 1)
    rows, tail = rest.split("</tbody>", 1)
    return head, re.findall(r"<tr>.*?</tr>", rows, re.S), tail


def layouts(head, rows, tail, n):
    body = [rows[i % len(rows)] for i in range(n)]
    table_start = head[head.index("<table"):]
    split = []
    for i, row in enumerate(body):
        if i and i % SPLIT_EVERY == 0:
            split.append("</tbody></table>" + table_start + "<tbody>")
        split.append(row)
    no_repeat = head.replace("</style>", ".table thead { display: table-row-group; }</style>", 1)
    return {
        "one table": head + "<tbody>" + "".join(body) + "</tbody>" + tail,
        "no repeat": no_repeat + "<tbody>" + "".join(body) + "</tbody>" + tail,
        "split tables": head + "<tbody>" + "".join(split) + "</tbody>" + tail,
    }


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 2
    vellprint = os.path.join(os.path.abspath(sys.argv[1]), "bin", "vellprint")
    sizes = [int(a) for a in sys.argv[2:]] or [5000, 20000]
    floor = os.path.join(shared_bench_dir(), "cdp_floor.py")
    with tempfile.TemporaryDirectory(prefix="table-layouts-") as workdir:
        head, rows, tail = sample_page(vellprint, workdir)
        docs, names = [], {}
        for n in sizes:
            for name, html in layouts(head, rows, tail, n).items():
                path = os.path.join(workdir, "%d-%s.json" % (n, name.replace(" ", "-")))
                with open(path, "w") as f:
                    json.dump({"html": html}, f)
                docs.append(path)
                names[path] = (n, name)
        out = subprocess.run([sys.executable, floor, "--mode", "phases", "--docs", ",".join(docs), "--n", "1",
                              "--warmup", "0", "--compare-untagged"], capture_output=True, text=True, check=True)
        result = json.loads(next(l for l in out.stdout.splitlines() if l.startswith("JSON "))[5:])
    for p in result["phases"]:
        if not p["config"].endswith("+untagged"):
            continue
        n, name = names[p["doc"]]
        took = p["median_s"]
        print("%6d rows  %-12s  print %6.2f s (%.3f ms/row)  total %6.2f s  PDF %d B" % (
            n, name, took["print"], took["print"] * 1000 / n, took["total"], p["pdf_bytes"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
