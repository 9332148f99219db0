"""The end-to-end part of bench/run: the server against the floor.

The floor (cdp_floor.py) is the least work any HTML-to-PDF service must do per
render on this machine; the server is driven over HTTP by load.py on the same
bodies. The two are alternated round by round so that the machine's noise
hits both alike, and every comparison is a ratio taken within one round.

Sections, in order: start-up time to the first /health 200 (pool 2 and pool
3), the server's own memory idle and under concurrency 8, the floor/server
rounds, the barcode endpoint under keep-alive load, the memory soak, the
per-step breakdown of our renders (from a second server logging at debug),
a burst of 200 renders at once at pool 2 (bench/burst.py), and the heavy
documents (bench/heavy.py): a report with and without a barcode column,
tables from 1,000 to 20,000 rows beside the floor, and what the sandbox
costs them."""
import json
import os
import re
import statistics
import sys
import threading
import time
import urllib.parse

import burst
import containment
import batch
import finishing
import floods
import get_load
import heavy
import proc_util
from proc_util import Server

GENERATE = "/api/v1/pdf/generate"
BARCODE = "/api/v1/pdf/barcode"
QR_SVG_QUERY = "?data=" + urllib.parse.quote("https://example.com/orders/123456", safe="") + "&type=qr"
CODE128_PNG_QUERY = "?data=ORDER-123456&type=code128&format=png"

FLOOR_PHASES = ["create", "fetch", "setdoc", "load", "print", "read", "close"]
# Our step names beside the floor's (Fetch.enable is our "intercept").
OUR_STEP = {"fetch": "intercept"}

# The goals: (key, text, test on the figure).
GOALS = [
    ("small_c1_p50_ratio", "one-page p50 at c1 <= 0.6 x floor", "x%.2f", lambda v: v <= 0.6),
    ("small_c2_throughput_ratio", "one-page throughput at c2 (pool 2) >= 1.3 x floor", "x%.2f",
     lambda v: v >= 1.3),
    ("large_c1_p50_ratio", "40-page table p50 <= 1.05 x floor (untagged)", "x%.2f", lambda v: v <= 1.05),
    ("rss_idle_mib", "server RSS idle <= 20 MiB", "%.1f MiB", lambda v: v <= 20),
    ("rss_c8_peak_mib", "server peak RSS under c8 <= 60 MiB", "%.1f MiB", lambda v: v <= 60),
    ("rss_soak_growth_mib", "server RSS flat across the soak (growth <= 2 MiB)", "%+.1f MiB", lambda v: v <= 2),
    ("startup_pool3_s", "start-up with pool 3 to serving <= 0.6 s", "%.3f s", lambda v: v <= 0.6),
    ("barcode_qr_svg_per_core", "barcode endpoint >= 2,000 QR SVG replies/s per core", "%.0f/s",
     lambda v: v >= 2000),
    ("burst_no_status", "burst of 200 at pool 2: no reply without a status", "%d", lambda v: v == 0),
    ("burst_rss_peak_mib", "burst of 200 at pool 2: server RSS < 60 MiB", "%.1f MiB", lambda v: v < 60),
    ("burst_503_p99_ms", "burst of 200 at pool 2: 503s within 50 ms (p99)", "%.1f ms",
     lambda v: v <= 50),
    ("amplification_peak_rss_mib",
     "server peak RSS under every amplification case <= %d MiB" % containment.RSS_BOUND_MIB, "%.1f MiB",
     lambda v: v <= containment.RSS_BOUND_MIB),
    ("idle_flood_probes_200_pct", "idle flood past the cap: /health 200 on every probe", "%.0f %%",
     lambda v: v == 100),
    ("idle_flood_probe_max_ms", "idle flood past the cap: /health within 1 s (max)", "%.1f ms",
     lambda v: v <= 1000),
    ("held_bodies_over_budget_mib",
     "300 held 5 MB bodies: server peak RSS <= request memory budget + %d MiB" % floods.HELD_SLACK_MIB,
     "%+.1f MiB", lambda v: v <= floods.HELD_SLACK_MIB),
    ("csv_rows_peak_rss_mib",
     "CSV of a million one-cell rows: 413, server peak RSS <= %d MiB" % containment.RSS_BOUND_MIB,
     "%.1f MiB", lambda v: v <= containment.RSS_BOUND_MIB),
    ("refused_stylesheet_ratio", "document with a refused stylesheet link p50 <= 1.2 x without",
     "x%.2f", lambda v: v <= 1.2),
    ("stuck_browser_failures", "failed renders per stuck browser <= 1", "%d", lambda v: v <= 1),
    ("sandbox_small_ratio", "sandboxed one-page p50 <= 1.05 x unsandboxed", "x%.3f", lambda v: v <= 1.05),
    ("sandbox_large_ratio", "sandboxed 40-page p50 <= 1.05 x unsandboxed", "x%.3f", lambda v: v <= 1.05),
    ("report300_time_ratio", "300-row report with a Code 128 column <= 2.5 x the time without", "x%.2f",
     lambda v: v <= 2.5),
    ("report300_size_ratio", "300-row report with a Code 128 column <= 6 x the PDF size without", "x%.2f",
     lambda v: v <= 6),
    ("table_per_row_spread_pct", "table data, 6 columns: time per row within +-20 % over the sizes", "+-%.0f %%",
     lambda v: v <= 20),
    ("table_cpu_per_row_spread_pct", "table data, 6 columns: CPU per row within +-20 % over the sizes",
     "+-%.0f %%", lambda v: v <= 20),
    ("table_largest_ratio", "table data, largest size (20,000 rows) <= 0.6 x floor", "x%.2f",
     lambda v: v <= 0.6),
    ("sandbox_report_ratio", "sandboxed 300-row report with codes <= 1.05 x unsandboxed", "x%.3f",
     lambda v: v <= 1.05),
    ("sandbox_table_ratio", "sandboxed 2,000-row table <= 1.05 x unsandboxed", "x%.3f", lambda v: v <= 1.05),
    ("finish_one_page_pct", "properties + compression add <= 10 % to a one-page render", "%+.1f %%",
     lambda v: v <= 10),
    ("finish_report_pct", "properties + compression add <= 10 % to the 300-row report", "%+.1f %%",
     lambda v: v <= 10),
    ("finish_report_smaller_pct", "300-row report compressed >= 20 % smaller", "%.1f %%",
     lambda v: v >= 20),
    ("batch_per_document_ratio", "batch of 100 one-page invoices, per document <= 0.35 x floor single",
     "x%.2f", lambda v: v <= 0.35),
    ("batch_archive_peak_rss_mib", "server peak RSS after a 1,000-document archive <= 64 MiB",
     "%.0f MiB", lambda v: v <= 64),
    ("batch_single_busy_ratio", "single p50 during a batch <= 1.5 x idle", "x%.2f",
     lambda v: v <= 1.5),
]


class Config:
    def __init__(self, quick):
        self.quick = quick
        self.rounds = 1 if quick else 3
        self.startup_runs = 1 if quick else 3
        self.small_n = 8 if quick else 20          # sequential one-page renders per round
        self.per_browser = 4 if quick else 10      # per browser, throughput at c2
        self.large_n = 2 if quick else 5           # 40-page renders per round
        self.c8_requests = 16 if quick else 48
        self.soak = 100 if quick else 2000
        self.barcode_requests = 2000 if quick else 20000
        self.barcode_seconds = 3.0 if quick else 10.0
        self.breakdown_small = 6 if quick else 15
        self.breakdown_large = 1 if quick else 3
        self.report_rounds = 1 if quick else 3
        self.finish_rounds = 5 if quick else 20   # plain/finished alternations per document
        self.table_sizes = [500, 1000] if quick else [1000, 5000, 10000, 20000]
        # The 20,000-row table prints for about a minute on this machine;
        # the default deadline (30 s) would end it.
        self.table_timeout_s = 300

    @classmethod
    def from_env(cls, quick):
        cfg = cls(quick)
        for name, attr in (("BENCH_ROUNDS", "rounds"), ("BENCH_SOAK_RENDERS", "soak")):
            if os.environ.get(name, "").isdigit():
                setattr(cfg, attr, max(1, int(os.environ[name])))
        return cfg


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt(v, spec="%.2f"):
    return spec % v if v is not None else "n/a"


class Harness:
    def __init__(self, server_bin, repo, shared, workdir, cfg):
        self.server_bin = server_bin
        self.repo = repo
        self.shared = shared
        self.workdir = workdir
        self.cfg = cfg
        self.small = os.path.join(shared, "bodies", "small.json")
        self.large = os.path.join(shared, "bodies", "large.json")
        self.failures = []
        self.seq = 0

    # ---- tools -----------------------------------------------------------
    def floor(self, args, timeout=1200):
        self.seq += 1
        out_json = os.path.join(self.workdir, "floor-%02d.json" % self.seq)
        argv = [sys.executable, os.path.join(self.shared, "cdp_floor.py"), "--binary", "shell",
                "--logdir", os.path.join(self.workdir, "floor-logs"), "--json-out", out_json] + args
        rc, out, err = proc_util.run_bounded(argv, timeout, cwd=self.shared)
        try:
            with open(out_json) as f:
                return json.load(f)
        except (OSError, ValueError):
            raise RuntimeError("cdp_floor.py %s failed (exit %s): %s" % (
                " ".join(args), rc, " | ".join((err or out).strip().splitlines()[-3:])))

    def load(self, server, body, concurrency, n, warmup, label):
        argv = [sys.executable, os.path.join(self.shared, "load.py"), "--url", server.base + GENERATE,
                "--body", body, "-c", str(concurrency), "-n", str(n), "--warmup", str(warmup),
                "--duration", "900", "--label", label]
        cpu0 = proc_util.cpu_seconds(server.pid)
        rc, out, err = proc_util.run_bounded(argv, timeout=1200)
        cpu1 = proc_util.cpu_seconds(server.pid)
        for line in out.splitlines():
            if line.startswith("JSON "):
                res = json.loads(line[5:])
                if res["ok"] and cpu0 is not None and cpu1 is not None:
                    # warm-up requests are included in the CPU delta; a small over-count
                    res["server_cpu_ms_per_render"] = round((cpu1 - cpu0) * 1000 / (res["ok"] + warmup), 2)
                if res["errors"]:
                    self.failures.append("%s: %d errors %s" % (label, res["errors"], res["error_kinds"]))
                return res
        raise RuntimeError("load.py %s failed (exit %s): %s" % (
            label, rc, " | ".join((err or out).strip().splitlines()[-3:])))

    def start(self, pool, name, log_level="info"):
        s = Server(self.server_bin, self.repo, os.path.join(self.workdir, "server-%s.log" % name),
                   {"BROWSER_POOL_SIZE": str(pool), "LOG_LEVEL": log_level})
        try:
            took = s.wait_healthy(timeout=120)
        except RuntimeError:
            s.stop()
            raise
        return s, took

    def step(self, name, fn, out):
        """Runs one section; a failure is recorded and the run goes on."""
        try:
            out[name] = fn()
        except Exception as e:  # noqa: BLE001 - every failure ends up in the report
            self.failures.append("%s: %s" % (name, e))
            out[name] = {"error": str(e)}
            print("  %s FAILED: %s" % (name, e), flush=True)

    # ---- sections --------------------------------------------------------
    def startup(self):
        times = {2: [], 3: []}
        for _ in range(self.cfg.startup_runs):
            for pool in (2, 3):
                s, took = self.start(pool, "startup-%d" % pool)
                s.stop()
                times[pool].append(took)
        fl = self.floor(["--mode", "startup", "--startup-runs", str(self.cfg.startup_runs)])
        st = (fl.get("startup") or [{}])[0]
        res = {"pool2_s": med(times[2]), "pool3_s": med(times[3]), "runs": times,
               "floor_one_browser_ready_s": st.get("ready"),
               "floor_first_render_s": st.get("first_render")}
        print("  start-up to first /health 200: pool 2 %s s, pool 3 %s s (floor: one browser ready in %s s)"
              % (fmt(res["pool2_s"], "%.3f"), fmt(res["pool3_s"], "%.3f"), fmt(res["floor_one_browser_ready_s"], "%.3f")),
              flush=True)
        return res

    def memory_c8(self, server):
        peak = {"rss_kib": 0}
        done = threading.Event()

        def sample():
            while not done.is_set():
                v = proc_util.status_kib(server.pid, "VmRSS")
                if v:
                    peak["rss_kib"] = max(peak["rss_kib"], v)
                done.wait(0.02)
        t = threading.Thread(target=sample, daemon=True)
        t.start()
        try:
            res = self.load(server, self.small, 8, self.cfg.c8_requests, 0, "server small c8")
        finally:
            done.set()
            t.join()
        mem = proc_util.memory_mib(server.pid)
        out = {"load": res, "sampled_peak_rss_mib": round(peak["rss_kib"] / 1024, 1), **mem}
        print("  memory under c8 (%d renders, %.2f renders/s): peak RSS %s MiB (sampled %s MiB)" % (
            res["ok"], res["rps"], mem["hwm_mib"], out["sampled_peak_rss_mib"]), flush=True)
        return out

    def rounds(self, server):
        cfg = self.cfg
        rows = []
        for r in range(cfg.rounds):
            row = {}
            server_first = r % 2 == 1
            pairs = [
                ("floor_small", lambda: self.floor(["--mode", "phases", "--docs", "small", "--n", str(cfg.small_n),
                                                    "--warmup", "2"])),
                ("server_small_c1", lambda: self.load(server, self.small, 1, cfg.small_n, 2, "server small c1")),
                ("floor_small_k2", lambda: self.floor(["--mode", "throughput", "--docs", "small", "--browsers", "2",
                                                       "--rounds", "1", "--per-browser", str(cfg.per_browser),
                                                       "--warmup", "1"])),
                ("server_small_c2", lambda: self.load(server, self.small, 2, 2 * cfg.per_browser, 2,
                                                      "server small c2")),
                ("floor_large", lambda: self.floor(["--mode", "phases", "--docs", "large", "--n", str(cfg.large_n),
                                                    "--warmup", "1", "--compare-untagged"])),
                ("server_large_c1", lambda: self.load(server, self.large, 1, cfg.large_n, 1, "server large c1")),
            ]
            for i in range(0, len(pairs), 2):
                pair = pairs[i:i + 2]
                for key, fn in (reversed(pair) if server_first else pair):
                    self.step(key, fn, row)
            row["figures"] = round_figures(row)
            f = row["figures"]
            print("  round %d: one-page c1 p50 %s ms vs floor %s ms (x%s); c2 %s vs floor %s renders/s (x%s); "
                  "40-page p50 %s ms vs floor untagged %s ms (x%s)" % (
                      r + 1, fmt(f["server_small_c1_p50_ms"], "%.0f"), fmt(f["floor_small_p50_ms"], "%.0f"),
                      fmt(f["small_c1_p50_ratio"]), fmt(f["server_small_c2_rps"]), fmt(f["floor_small_k2_rps"]),
                      fmt(f["small_c2_throughput_ratio"]), fmt(f["server_large_c1_p50_ms"], "%.0f"),
                      fmt(f["floor_large_untagged_p50_ms"], "%.0f"), fmt(f["large_c1_p50_ratio"])), flush=True)
            rows.append(row)
        keys = rows[0]["figures"].keys() if rows else []
        summary = {k: med([row["figures"].get(k) for row in rows]) for k in keys}
        return {"rounds": rows, "median": summary}

    def barcodes(self, server):
        out = {}
        for name, query, ctype in (("qr_svg", QR_SVG_QUERY, "image/svg+xml"),
                                   ("code128_png", CODE128_PNG_QUERY, "image/png")):
            url = server.base + BARCODE + query
            get_load.run(url, 1, 50, 10.0, ctype)  # warm-up
            cpu0 = proc_util.cpu_seconds(server.pid)
            res = get_load.run(url, 2, self.cfg.barcode_requests, self.cfg.barcode_seconds, ctype)
            cpu = proc_util.cpu_seconds(server.pid) - cpu0
            res["server_cpu_s"] = round(cpu, 3)
            res["replies_per_server_cpu_s"] = round(res["ok"] / cpu, 1) if cpu > 0 else None
            res["rps_per_core"] = round(res["rps"] / (os.cpu_count() or 1), 1)
            if res["errors"]:
                self.failures.append("barcode %s: %d errors %s" % (name, res["errors"], res["error_kinds"]))
            out[name] = res
            print("  barcode %-11s %6d replies, %7.1f/s wall (%6.1f/s per core), %s replies per server CPU second, "
                  "p50 %s ms" % (name, res["ok"], res["rps"], res["rps_per_core"],
                                 fmt(res["replies_per_server_cpu_s"], "%.0f"), fmt(res["p50_ms"], "%.2f")), flush=True)
        return out

    def soak(self, server):
        chunks = 4 if self.cfg.soak >= 8 else 1
        per = max(1, self.cfg.soak // chunks)
        points = []
        for i in range(chunks):
            res = self.load(server, self.small, 2, per, 0, "server soak %d/%d" % (i + 1, chunks))
            points.append({"renders": per * (i + 1), "rps": res["rps"], "p50_ms": res["p50_ms"],
                           **proc_util.memory_mib(server.pid)})
        growth = round(points[-1]["rss_mib"] - points[0]["rss_mib"], 1) if len(points) > 1 else 0.0
        print("  soak %d renders at c2: RSS %s MiB, peak %s MiB, growth after the first quarter %s MiB" % (
            per * chunks, " -> ".join(str(p["rss_mib"]) for p in points), points[-1]["hwm_mib"], growth),
            flush=True)
        return {"points": points, "growth_mib": growth}

    def burst(self):
        """200 renders at once at a fresh pool-2 server: 200s for the two
        browsers and the queue, fast 503s for the rest, never a closed
        connection without a status."""
        s, _ = self.start(2, "burst")
        try:
            res = burst.run(s, self.small)
        finally:
            s.stop()
        if res["no_status"]:
            self.failures.append("burst: %d replies without a status" % res["no_status"])
        print("  burst of %d at pool 2 (%.2f s): replies %s; 200s p50 %s ms p99 %s ms; 503s p50 %s ms "
              "p99 %s ms max %s ms; threads %s idle, %s peak; RSS peak %s MiB" % (
                  res["requests"], res["wall_s"],
                  ", ".join("%s x%d" % kv for kv in sorted(res["by_status"].items())),
                  fmt(res["ok_p50_ms"], "%.0f"), fmt(res["ok_p99_ms"], "%.0f"),
                  fmt(res["busy_p50_ms"], "%.1f"), fmt(res["busy_p99_ms"], "%.1f"),
                  fmt(res["busy_max_ms"], "%.1f"), res["idle_threads"], res["peak_threads"],
                  res["peak_rss_mib"]), flush=True)
        return res

    def breakdown(self, floor_phases):
        """A second server at debug level, pool 1, sequential renders; its
        "Render step" records give our per-step durations."""
        s, _ = self.start(1, "debug", log_level="debug")
        try:
            small = self.load(s, self.small, 1, self.cfg.breakdown_small, 1, "breakdown small")
            with open(s.log_path, "rb") as f:
                mark = len(f.read())
            large = self.load(s, self.large, 1, self.cfg.breakdown_large, 1, "breakdown large")
        finally:
            s.stop()
        with open(s.log_path, "rb") as f:
            text = f.read()
        out = {}
        for doc, chunk, res in (("small", text[:mark], small), ("large", text[mark:], large)):
            parsed = parse_debug_log(chunk.decode("utf-8", "replace"))
            parsed["load_p50_ms"] = res["p50_ms"]
            if "server_timing_median_ms" in res:
                parsed["server_timing_median_ms"] = res["server_timing_median_ms"]
            out[doc] = parsed
        print_breakdown(out, floor_phases)
        return out


def sub(d, *path):
    for p in path:
        if not isinstance(d, dict):
            return None
        d = d.get(p)
    return d


def round_figures(row):
    def get(key, *path):
        return sub(row.get(key), *path)

    def phases(key, config):
        for p in get(key, "phases") or []:
            if p.get("config") == config:
                return p.get("median_s", {})
        return {}

    fs = phases("floor_small", "shell")
    fl = phases("floor_large", "shell+untagged")
    flt = phases("floor_large", "shell")
    tp = (get("floor_small_k2", "throughput") or [{}])[0]
    f = {
        "floor_small_p50_ms": fs.get("total") * 1000 if fs.get("total") else None,
        "server_small_c1_p50_ms": get("server_small_c1", "p50_ms"),
        "floor_small_k2_rps": tp.get("median_rps"),
        "floor_small_k2_latency_ms": tp.get("median_latency_s") * 1000 if tp.get("median_latency_s") else None,
        "server_small_c2_rps": get("server_small_c2", "rps"),
        "server_small_c2_p50_ms": get("server_small_c2", "p50_ms"),
        "floor_large_untagged_p50_ms": fl.get("total") * 1000 if fl.get("total") else None,
        "floor_large_tagged_p50_ms": flt.get("total") * 1000 if flt.get("total") else None,
        "server_large_c1_p50_ms": get("server_large_c1", "p50_ms"),
        "server_cpu_ms_per_small_render": get("server_small_c1", "server_cpu_ms_per_render"),
        "server_cpu_ms_per_large_render": get("server_large_c1", "server_cpu_ms_per_render"),
    }
    f["small_c1_p50_ratio"] = ratio(f["server_small_c1_p50_ms"], f["floor_small_p50_ms"])
    f["small_c2_throughput_ratio"] = ratio(f["server_small_c2_rps"], f["floor_small_k2_rps"])
    f["small_c2_p50_ratio"] = ratio(f["server_small_c2_p50_ms"], f["floor_small_k2_latency_ms"])
    f["large_c1_p50_ratio"] = ratio(f["server_large_c1_p50_ms"], f["floor_large_untagged_p50_ms"])
    for p in FLOOR_PHASES:
        f["floor_small_%s_ms" % p] = fs.get(p) * 1000 if fs.get(p) is not None else None
        f["floor_large_untagged_%s_ms" % p] = fl.get(p) * 1000 if fl.get(p) is not None else None
    return f


KV = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)')


def record_of(line):
    """(message, {field: text}) of one console or JSON log line, or None."""
    line = line.strip()
    if line.startswith("{"):
        try:
            obj = json.loads(line)
        except ValueError:
            return None
        msg = obj.pop("message", obj.pop("msg", ""))
        return msg, {k: str(v) for k, v in obj.items()}
    m = re.match(r"^\S+ [A-Z]{3} (.*)$", line)
    if not m:
        return None
    rest = m.group(1)
    first = KV.search(rest)
    msg = rest[:first.start()].strip() if first else rest
    fields = {k: v.strip('"') for k, v in KV.findall(rest[first.start():])} if first else {}
    return msg, fields


def parse_debug_log(text):
    """Median durations (ms) of every "Render step" by step name, plus the
    numeric fields of the per-render summary record and the request log."""
    steps, finished, handled = {}, {}, []
    for line in text.splitlines():
        if "Render step" not in line and "Finished" not in line and "Request handled" not in line:
            continue
        rec = record_of(line)
        if not rec:
            continue
        msg, fields = rec
        try:
            if msg == "Render step" and "step" in fields and "duration" in fields:
                steps.setdefault(fields["step"], []).append(float(fields["duration"]))
            elif msg.endswith("Finished"):
                for k, v in fields.items():
                    try:
                        x = float(v)
                    except ValueError:
                        continue
                    finished.setdefault(k, []).append(x)
            elif msg == "Request handled" and fields.get("path") == GENERATE and "duration" in fields:
                handled.append(float(fields["duration"]))
        except ValueError:
            continue
    return {"steps_median_ms": {k: round(med(v), 2) for k, v in steps.items()},
            "step_samples": {k: len(v) for k, v in steps.items()},
            "summary_record_median": {k: round(med(v), 2) for k, v in finished.items()},
            "request_handled_median_ms": round(med(handled), 2) if handled else None}


def print_breakdown(ours, floor_phases):
    for doc, label in (("small", "one-page"), ("large", "40-page (floor untagged)")):
        o = ours.get(doc, {})
        steps = o.get("steps_median_ms", {})
        fp = floor_phases.get(doc, {})
        if not steps:
            print("  breakdown %s: the server logged no \"Render step\" records at debug level" % label)
        cells = []
        for p in FLOOR_PHASES:
            mine = OUR_STEP.get(p, p)
            cells.append("%s %s/%s" % (mine, fmt(steps.get(mine), "%.1f"), fmt(fp.get(p), "%.1f")))
        extra = [k for k in steps if k not in [OUR_STEP.get(p, p) for p in FLOOR_PHASES]]
        cells += ["%s %s/-" % (k, fmt(steps[k], "%.1f")) for k in extra]
        print("  breakdown %s, ours/floor ms: %s; request %s ms (log %s ms)" % (
            label, ", ".join(cells), fmt(o.get("load_p50_ms"), "%.1f"),
            fmt(o.get("request_handled_median_ms"), "%.1f")), flush=True)


def pct(v):
    return v * 100 if v is not None else None


def idle_pct(flood):
    if not flood or not flood.get("probes"):
        return None
    return 100.0 * flood["probes_200"] / flood["probes"]


def csv_rss(case):
    # A CSV that was not refused misses the goal whatever its memory.
    if not case:
        return None
    return case["peak_rss_mib"] if case.get("status") == 413 else float("inf")


def goals_of(res):
    rounds = (res.get("rounds") or {}).get("median") or {}
    figures = {
        "small_c1_p50_ratio": rounds.get("small_c1_p50_ratio"),
        "small_c2_throughput_ratio": rounds.get("small_c2_throughput_ratio"),
        "large_c1_p50_ratio": rounds.get("large_c1_p50_ratio"),
        "rss_idle_mib": (res.get("memory_idle") or {}).get("rss_mib"),
        "rss_c8_peak_mib": (res.get("memory_c8") or {}).get("hwm_mib"),
        "rss_soak_growth_mib": (res.get("soak") or {}).get("growth_mib"),
        "startup_pool3_s": (res.get("startup") or {}).get("pool3_s"),
        "barcode_qr_svg_per_core": ((res.get("barcodes") or {}).get("qr_svg") or {}).get("replies_per_server_cpu_s"),
        "burst_no_status": (res.get("burst") or {}).get("no_status"),
        "burst_rss_peak_mib": (res.get("burst") or {}).get("peak_rss_mib"),
        "burst_503_p99_ms": (res.get("burst") or {}).get("busy_p99_ms"),
        "amplification_peak_rss_mib": (res.get("amplification") or {}).get("worst_peak_rss_mib"),
        "idle_flood_probes_200_pct": idle_pct(res.get("idle_flood")),
        "idle_flood_probe_max_ms": (res.get("idle_flood") or {}).get("max_ms"),
        "held_bodies_over_budget_mib": (res.get("held_bodies") or {}).get("over_budget_mib"),
        "csv_rows_peak_rss_mib": csv_rss(res.get("csv_rows")),
        "refused_stylesheet_ratio": (res.get("refused_stylesheet") or {}).get("ratio"),
        "stuck_browser_failures": (res.get("stuck_browser") or {}).get("failed_renders"),
        "sandbox_small_ratio": ((res.get("sandbox_cost") or {}).get("small") or {}).get("ratio"),
        "sandbox_large_ratio": ((res.get("sandbox_cost") or {}).get("large") or {}).get("ratio"),
        "report300_time_ratio": (res.get("report300") or {}).get("time_ratio"),
        "report300_size_ratio": (res.get("report300") or {}).get("size_ratio"),
        "table_per_row_spread_pct": pct((res.get("tables") or {}).get("ms_per_row_spread")),
        "table_cpu_per_row_spread_pct": pct((res.get("tables") or {}).get("cpu_ms_per_row_spread")),
        "table_largest_ratio": (res.get("tables") or {}).get("largest_ratio"),
        "sandbox_report_ratio": ((res.get("sandbox_heavy") or {}).get("report") or {}).get("ratio"),
        "sandbox_table_ratio": ((res.get("sandbox_heavy") or {}).get("table") or {}).get("ratio"),
        "finish_one_page_pct": ((res.get("finishing") or {}).get("one_page") or {}).get("added_pct"),
        "finish_report_pct": ((res.get("finishing") or {}).get("report300") or {}).get("added_pct"),
        "finish_report_smaller_pct": ((res.get("finishing") or {}).get("report300") or {}).get("smaller_pct"),
        "batch_per_document_ratio": (res.get("batch") or {}).get("per_document_ratio"),
        "batch_archive_peak_rss_mib": (res.get("batch") or {}).get("archive_peak_rss_mib"),
        "batch_single_busy_ratio": (res.get("batch") or {}).get("single_busy_ratio"),
    }
    out = []
    for key, text, spec, test in GOALS:
        v = figures.get(key)
        out.append({"goal": key, "text": text, "value": v, "shown": fmt(v, spec),
                    "met": test(v) if v is not None else None})
    return out


def run(server_bin, repo, shared, workdir, cfg):
    h = Harness(server_bin, repo, shared, workdir, cfg)
    res = {"config": vars(cfg), "shared": shared}
    print("== end-to-end (%d round(s), soak %d renders) ==" % (cfg.rounds, cfg.soak), flush=True)
    h.step("startup", h.startup, res)
    try:
        server, took = h.start(2, "main")
    except RuntimeError as e:
        h.failures.append("server start: %s" % e)
        print("  server did not start: %s" % e)
        res["failures"] = h.failures
        return res
    try:
        res["server_browsers"] = server.browsers()
        res["main_startup_s"] = took
        time.sleep(1.0)
        res["memory_idle"] = proc_util.memory_mib(server.pid)
        print("  server (pool 2) ready in %.3f s; idle RSS %s MiB (peak so far %s MiB); browsers %s" % (
            took, res["memory_idle"]["rss_mib"], res["memory_idle"]["hwm_mib"], res["server_browsers"]), flush=True)
        h.step("memory_c8", lambda: h.memory_c8(server), res)
        h.step("rounds", lambda: h.rounds(server), res)
        res["memory_after_rounds"] = proc_util.memory_mib(server.pid)
        print("  memory after the rounds (40-page renders included): RSS %s MiB, peak %s MiB" % (
            res["memory_after_rounds"]["rss_mib"], res["memory_after_rounds"]["hwm_mib"]), flush=True)
        h.step("barcodes", lambda: h.barcodes(server), res)
        h.step("soak", lambda: h.soak(server), res)
    finally:
        server.stop()
    rows = (res.get("rounds") or {}).get("median") or {}
    floor_phases = {
        "small": {p: rows.get("floor_small_%s_ms" % p) for p in FLOOR_PHASES},
        "large": {p: rows.get("floor_large_untagged_%s_ms" % p) for p in FLOOR_PHASES},
    }
    h.step("breakdown", lambda: h.breakdown(floor_phases), res)
    h.step("burst", h.burst, res)
    print("== hostile input ==", flush=True)
    h.step("amplification", lambda: containment.amplification(server_bin, repo, workdir), res)
    h.step("idle_flood", lambda: floods.idle_flood(server_bin, repo, workdir, cfg.quick), res)
    h.step("held_bodies", lambda: floods.held_bodies(server_bin, repo, workdir, cfg.quick), res)
    h.step("csv_rows", lambda: floods.csv_rows(server_bin, repo, workdir), res)
    h.step("refused_stylesheet", lambda: containment.refused_stylesheet(
        server_bin, repo, workdir, cfg.quick), res)
    h.step("stuck_browser", lambda: containment.stuck_browser(server_bin, repo, workdir, cfg.quick), res)
    h.step("sandbox_cost", lambda: containment.sandbox_cost(
        server_bin, repo, workdir, h.load, h.small, h.large, cfg.quick), res)
    print("== heavy documents ==", flush=True)
    h.step("report300", lambda: heavy.barcodes(server_bin, repo, shared, workdir, cfg.report_rounds), res)
    h.step("tables", lambda: heavy.tables(h, cfg.table_sizes, cfg.table_timeout_s), res)
    h.step("sandbox_heavy", lambda: heavy.sandbox(server_bin, repo, shared, workdir, cfg.report_rounds), res)
    print("== finished PDFs ==", flush=True)
    h.step("finishing", lambda: finishing.run(server_bin, repo, workdir, cfg.finish_rounds), res)
    print("== batches ==", flush=True)
    h.step("batch", lambda: batch.run(h, cfg.quick), res)
    res["goals"] = goals_of(res)
    print("== goals ==")
    for g in res["goals"]:
        state = {True: "met", False: "MISSED", None: "no figure"}[g["met"]]
        print("  %-9s %-55s %s" % (state, g["text"], g["shown"]))
    res["failures"] = h.failures
    return res
