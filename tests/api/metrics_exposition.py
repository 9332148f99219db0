#!/usr/bin/python3
"""GET /metrics of the real server: the exposition parses with the
Prometheus client's own text parser and keeps the rules of the text format
(version 0.0.4) that this lax parser lets pass, the families the README
names are there, every documented route has its series, and the counters
move with the requests that a client sends.

Usage: metrics_exposition.py SERVER_BINARY SOURCE_DIR
"""
import math
import os
import re
import sys

import yaml
from prometheus_client.parser import text_string_to_metric_families

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from server_process import ServerProcess, request  # noqa: E402

NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*$")
LABEL_NAME = r"[a-zA-Z_][a-zA-Z0-9_]*"
LABEL = re.compile(r'(' + LABEL_NAME + r')="((?:[^"\\\n]|\\[\\"n])*)"')
SAMPLE = re.compile(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)(?: (-?\d+))?$")
HELP = re.compile(r"# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) ((?:[^\\\n]|\\[\\n])*)$")
TYPE = re.compile(r"# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$")
SUFFIXES = {"counter": [""], "gauge": [""], "untyped": [""],
            "histogram": ["_bucket", "_sum", "_count"], "summary": ["", "_sum", "_count"]}

# The families the README names, with their types.
FAMILIES = {
    "vell_build_info": "gauge",
    "vell_ready": "gauge",
    "vell_log_records_dropped_total": "counter",
    "process_start_time_seconds": "gauge",
    "process_cpu_seconds_total": "counter",
    "process_resident_memory_bytes": "gauge",
    "process_virtual_memory_bytes": "gauge",
    "process_open_fds": "gauge",
    "process_max_fds": "gauge",
    "process_threads": "gauge",
    "vell_browser_processes": "gauge",
    "vell_browser_resident_memory_bytes": "gauge",
    "vell_http_requests_total": "counter",
    "vell_http_request_body_bytes_total": "counter",
    "vell_http_response_body_bytes_total": "counter",
    "vell_render_duration_seconds": "histogram",
    "vell_render_queue_wait_seconds": "histogram",
    "vell_render_failures_total": "counter",
    "vell_browser_pool_size": "gauge",
    "vell_browser_pool_available": "gauge",
    "vell_browser_pool_lent": "gauge",
    "vell_browser_pool_starting": "gauge",
    "vell_browser_launches_total": "counter",
    "vell_browser_launch_failures_total": "counter",
    "vell_browser_deaths_total": "counter",
    "vell_browser_replacements_total": "counter",
    "vell_browser_pool_waits_total": "counter",
    "vell_http_connections": "gauge",
    "vell_http_connections_max": "gauge",
    "vell_http_connections_refused_total": "counter",
    "vell_http_connections_evicted_total": "counter",
    "vell_http_request_memory_bytes": "gauge",
    "vell_http_request_memory_max_bytes": "gauge",
    "vell_http_memory_refused_total": "counter",
    "vell_lane_workers": "gauge",
    "vell_lane_busy": "gauge",
    "vell_lane_queue_depth": "gauge",
    "vell_lane_queue_capacity": "gauge",
    "vell_lane_admitted_total": "counter",
    "vell_lane_refused_total": "counter",
    "vell_lane_withdrawn_total": "counter",
    "vell_lane_completed_total": "counter",
    "vell_lane_wait_seconds_total": "counter",
}


def parse_value(text):
    if text in ("+Inf", "-Inf", "NaN"):
        return float(text.replace("Inf", "inf").replace("NaN", "nan"))
    if not re.fullmatch(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", text):
        raise ValueError(f"value {text!r}")
    return float(text)


def check_format(text):
    """The faults of one exposition against the text format's rules, and its
    series as {(name, ((label, value), ...)): value}."""
    faults = []
    types, helps, series, done = {}, {}, {}, set()
    current = None  # the family whose lines are being read
    if not text.endswith("\n"):
        faults.append("the exposition does not end with a line break")
    for n, line in enumerate(text.splitlines(), 1):
        where = f"line {n}: "
        if line.startswith("#"):
            m = HELP.match(line) or TYPE.match(line)
            if not m:
                faults.append(where + f"malformed comment {line!r}")
                continue
            name, kind = m.group(1), ("HELP" if line.startswith("# HELP") else "TYPE")
            table = helps if kind == "HELP" else types
            if name in table:
                faults.append(where + f"second {kind} for {name}")
            if name in done or (current and current != name and name in types):
                faults.append(where + f"{kind} for {name} after its samples")
            if current != name:
                if current:
                    done.add(current)
                current = name
            table[name] = m.group(2)
            continue
        m = SAMPLE.match(line)
        if not m:
            faults.append(where + f"malformed sample {line!r}")
            continue
        name, labels_text, value_text = m.group(1), m.group(2), m.group(3)
        family = next((f for f in types if any(name == f + s for s in SUFFIXES[types[f]])), None)
        if family is None:
            faults.append(where + f"{name} has no TYPE before it")
            continue
        if family != current:
            faults.append(where + f"{name} is apart from the rest of {family}")
        labels = []
        rest = labels_text or ""
        while rest:
            lm = LABEL.match(rest)
            if not lm or lm.group(1).startswith("__"):
                faults.append(where + f"malformed labels {labels_text!r}")
                break
            labels.append((lm.group(1), lm.group(2)))
            rest = rest[lm.end():]
            if rest.startswith(","):
                rest = rest[1:]
            elif rest:
                faults.append(where + f"malformed labels {labels_text!r}")
                break
        if len({k for k, _ in labels}) != len(labels):
            faults.append(where + "a label twice")
        try:
            value = parse_value(value_text)
        except ValueError as e:
            faults.append(where + str(e))
            continue
        key = (name, tuple(labels))
        if key in series:
            faults.append(where + f"series {key} twice")
        series[key] = value
    for name, kind in types.items():
        if name not in helps:
            faults.append(f"{name} has no HELP")
        if kind == "counter" and not name.endswith("_total"):
            faults.append(f"counter {name} does not end in _total")
    for (name, labels), value in series.items():
        family = name.removesuffix("_bucket").removesuffix("_sum").removesuffix("_count")
        if types.get(name) == "counter" and not (value >= 0):
            faults.append(f"counter {name}{labels} is {value}")
        if types.get(family) == "histogram" and name.endswith("_count"):
            faults += check_histogram(series, family, labels, value)
    return faults, types, series


def check_histogram(series, family, labels, count):
    buckets = sorted(
        ((parse_value(dict(ls)["le"]), v) for (n, ls), v in series.items()
         if n == family + "_bucket" and tuple(kv for kv in ls if kv[0] != "le") == labels),
        key=lambda b: b[0])
    where = f"{family}{dict(labels)}: "
    if not buckets or not math.isinf(buckets[-1][0]):
        return [where + "no +Inf bucket"]
    faults = []
    if any(b[1] > c[1] for b, c in zip(buckets, buckets[1:])):
        faults.append(where + "bucket counts fall")
    if buckets[-1][1] != count:
        faults.append(where + f"+Inf bucket {buckets[-1][1]} is not the count {count}")
    if (family + "_sum", labels) not in series:
        faults.append(where + "no _sum")
    return faults


def scrape(port):
    status, headers, body = request(port, "GET", "/metrics")
    text = body.decode()
    faults = [] if status == 200 else [f"status {status}"]
    ctype = headers.get("Content-Type", "")
    if not ctype.startswith("text/plain") or "version=0.0.4" not in ctype:
        faults.append(f"Content-Type {ctype!r}")
    try:
        families = {f.name: f.type for f in text_string_to_metric_families(text)}
        if not families:
            faults.append("the client's parser found no family")
    except Exception as e:  # the parser's own refusal
        faults.append(f"the client's parser refused it: {e!r}")
    format_faults, types, series = check_format(text)
    return faults + format_faults, types, series


def value(series, name, **labels):
    return series.get((name, tuple(labels.items())), 0.0)


def main():
    server, source = sys.argv[1:3]
    with open(os.path.join(source, "docs", "openapi.yaml"), encoding="utf-8") as f:
        documented = list(yaml.safe_load(f)["paths"])
    results = []

    def expect(name, faults):
        results.append((name, faults))
        print(("ok   " if not faults else "FAIL ") + name + ("" if not faults else
              ": " + "; ".join(faults)), flush=True)

    with ServerProcess(server, source, {"BROWSER_POOL_SIZE": "1"}) as s:
        faults, types, before = scrape(s.port)
        expect("exposition at start-up", faults)
        expect("the README's families", [f"{n}: {types.get(n)!r}, expected {t}"
                                         for n, t in FAMILIES.items() if types.get(n) != t])
        routes = {dict(ls).get("route") for (n, ls) in before
                  if n == "vell_http_request_body_bytes_total"}
        expect("a series for every documented route",
               [f"{p} has none" for p in documented if p not in routes])
        expect("ready with one browser",
               [] if value(before, "vell_ready") == 1 and
               value(before, "vell_browser_pool_size") == 1 and
               value(before, "vell_browser_launches_total") >= 1 else ["pool or readiness"])

        gen = "/api/v1/pdf/generate"
        data = "/api/v1/pdf/table/data"
        sent = [
            (gen, '{"html": "<p>counted</p>"}', 200),
            (gen, '{"html": "{{.Nope"}', 400),  # a template that does not parse: bad_input
            (data, '{"columns": [{"key": "a"}], "rows": [{"a": 1}]}', 200),
        ]
        for path, body, status in sent:
            got = request(s.port, "POST", path, body=body)[0]
            expect(f"POST {path} answers {status}", [] if got == status else [f"got {got}"])
        request(s.port, "GET", "/nowhere")

        faults, _, after = scrape(s.port)
        expect("exposition after requests", faults)

        def moved(name, by, **labels):
            d = value(after, name, **labels) - value(before, name, **labels)
            return [] if d == by else [f"{name}{labels} moved by {d}, expected {by}"]

        expect("requests by route and status",
               moved("vell_http_requests_total", 1, route=gen, status="200") +
               moved("vell_http_requests_total", 1, route=gen, status="400") +
               moved("vell_http_requests_total", 1, route=data, status="200") +
               moved("vell_http_requests_total", 1, route="other", status="404") +
               moved("vell_http_requests_total", 1, route="/metrics", status="200"))
        expect("render durations and queue waits by endpoint",
               moved("vell_render_duration_seconds_count", 2, route=gen) +
               moved("vell_render_duration_seconds_count", 1, route=data) +
               moved("vell_render_queue_wait_seconds_count", 2, route=gen) +
               moved("vell_render_queue_wait_seconds_count", 1, route=data))
        expect("the failed render counts its kind",
               moved("vell_render_failures_total", 1, route=gen, kind="bad_input") +
               moved("vell_render_failures_total", 0, route=gen, kind="internal") +
               moved("vell_render_failures_total", 0, route=data, kind="bad_input"))
        grew = lambda name, **l: [] if value(after, name, **l) > value(before, name, **l) \
            else [f"{name}{l} did not grow"]
        expect("the process and its browsers",
               grew("process_cpu_seconds_total") +
               ([] if value(after, "process_resident_memory_bytes") > 1 << 20 else ["server RSS"]) +
               ([] if value(after, "process_open_fds") > 3 else ["open descriptors"]) +
               ([] if value(after, "vell_browser_processes") >= 1 else ["no browser process"]) +
               ([] if value(after, "vell_browser_resident_memory_bytes") > 10 << 20
                else ["browsers' memory"]))
        expect("bytes in and out",
               grew("vell_http_request_body_bytes_total", route=gen) +
               grew("vell_http_response_body_bytes_total", route=gen) +
               grew("vell_render_duration_seconds_sum", route=gen) +
               grew("vell_lane_completed_total", lane="render"))
        if any(f for _, f in results):
            print("--- server log ---\n" + s.log()[-4000:])

    failed = sum(1 for _, f in results if f)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
