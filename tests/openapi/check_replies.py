#!/usr/bin/python3
"""Keeps docs/openapi.yaml honest: starts the real server, sends every request
example of the document and a table of requests that reach every documented
status, and checks each reply against the document: the status is documented
for its route, the media type is one the status lists, required headers are
there, header values and JSON bodies match their schemas, binary bodies are
what their media type says. Fails when a documented status was not reached,
unless a reason below says why no request can reach it here.

Usage: check_replies.py SERVER_BINARY OPENAPI_YAML SOURCE_DIR
"""
import json
import os
import subprocess
import sys

import jsonschema
import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from server_process import ServerProcess, request  # noqa: E402

BODY_LIMIT = 200_000

# Documented statuses no request here reaches, and why.
RENDER_ROUTES = ["/api/v1/pdf/" + p for p in ("generate", "table/html", "table/data", "table/csv")]
UNREACHED = {}
for _route in RENDER_ROUTES:
    UNREACHED[("post", _route, "500")] = "needs a fault inside the service or the browser"
    UNREACHED[("post", _route, "503")] = "needs every browser busy past the request's time"
    UNREACHED[("post", _route, "504")] = "needs a render slower than PDF_TIMEOUT"

_batch = "/api/v1/pdf/batch"
UNREACHED[("post", _batch, "500")] = "needs a fault inside the service or the browser"
UNREACHED[("post", _batch, "503")] = "needs every batch browser busy past the queue"
UNREACHED[("post", _batch, "504")] = "needs a batch slower than BATCH_TIMEOUT"

UNREACHED[("get", "/ready", "503")] = \
    "needs every browser dead or a drain (tests/e2e lifecycle_test covers both)"

MAGIC = {"application/pdf": b"%PDF-", "image/png": b"\x89PNG\r\n\x1a\n",
         "application/zip": b"PK\x03\x04"}


def cases():
    """(name, method, path, query, body, expected status) beyond the examples."""
    big = json.dumps({"html": "x" * BODY_LIMIT})
    g, th, td, tc, bc = ("/api/v1/pdf/" + p for p in
                         ("generate", "table/html", "table/data", "table/csv", "barcode"))
    return [
        ("health", "GET", "/health", None, None, 200),
        ("reference", "GET", "/openapi.json", None, None, 200),
        ("ready", "GET", "/ready", None, None, 200),
        ("ready by HEAD", "HEAD", "/ready", None, None, 405),
        ("metrics", "GET", "/metrics", None, None, 200),
        ("metrics by POST", "POST", "/metrics", None, "{}", 405),
        ("health by POST", "POST", "/health", None, "{}", 405),
        ("generate by GET", "GET", g, None, None, 405),
        ("generate without html", "POST", g, None, '{"html": ""}', 400),
        ("generate with a number", "POST", g, None, '{"html": 5}', 400),
        ("generate, bad template", "POST", g, None, '{"html": "{{.Nope"}', 400),
        ("generate, pages beyond the end", "POST", g, None,
         '{"html": "<p>one page</p>", "pdf": {"pages": "2"}}', 400),
        ("generate, unknown permission", "POST", g, None,
         '{"html": "x", "pdf": {"encrypt": {"permissions": ["fly"]}}}', 400),
        ("generate too large", "POST", g, None, big, 413),
        ("table/html empty", "POST", th, None, '{"table_html": ""}', 400),
        ("table/html without table", "POST", th, None, '{"table_html": "<p>x</p>"}', 400),
        ("table/html too large", "POST", th, None, big, 413),
        ("table/html by GET", "GET", th, None, None, 405),
        ("table/data no columns", "POST", td, None, '{"columns": [], "rows": []}', 400),
        ("table/data no rows", "POST", td, None, '{"columns": [{"key": "a"}], "rows": []}', 400),
        ("table/data string for bool", "POST", td, None, '{"landscape": "yes"}', 400),
        ("table/data too large", "POST", td, None, big, 413),
        ("table/data by GET", "GET", td, None, None, 405),
        ("table/csv empty", "POST", tc, None, '{"csv": ""}', 400),
        ("table/csv ragged", "POST", tc, None, '{"csv": "a,b\\n1,2,3\\n"}', 400),
        ("table/csv too large", "POST", tc, None, big, 413),
        ("table/csv by GET", "GET", tc, None, None, 405),
        ("generate strict, misspelt key", "POST", g, None,
         '{"html": "x", "optons": {}, "strict": true}', 422),
        ("table/html strict, unknown paper", "POST", th, None,
         '{"table_html": "<table><tr><td>x</td></tr></table>", "page_format": "A7", '
         '"strict": true}', 422),
        ("table/data strict, misspelt key", "POST", td, None,
         '{"columns": [{"key": "a", "lable": "A"}], "rows": [{"a": 1}], "strict": true}', 422),
        ("table/data unknown currency", "POST", td, None,
         '{"columns": [{"key": "a", "format": "currency", "currency": "XYZ"}], '
         '"rows": [{"a": 1}]}', 400),
        ("table/data with warnings", "POST", td, None,
         '{"columns": [{"key": "a"}], "rows": [{"a": 1}], "titel": "x"}', 200),
        ("table/csv strict, misspelt key", "POST", tc, None,
         '{"csv": "a\\n1\\n", "delimitr": ";", "strict": true}', 422),
        ("batch without documents", "POST", "/api/v1/pdf/batch", None, '{"documents": []}', 400),
        ("batch, document refused", "POST", "/api/v1/pdf/batch", None,
         '{"documents": [{"kind": "generate", "html": ""}]}', 400),
        ("batch too large", "POST", "/api/v1/pdf/batch", None, big, 413),
        ("batch by GET", "GET", "/api/v1/pdf/batch", None, None, 405),
        ("barcode svg", "GET", bc, {"data": "ABC-123"}, None, 200),
        ("barcode png", "GET", bc, {"data": "hello", "type": "QR", "format": "PNG"}, None, 200),
        ("barcode sized", "GET", bc, {"data": "12345670", "type": "ean8", "width": "640",
                                     "height": "200", "fg": "#336699", "text": "false"}, None, 200),
        ("barcode without data", "GET", bc, {"type": "qr"}, None, 400),
        ("barcode bad ean", "GET", bc, {"data": "123", "type": "ean13"}, None, 500),
        ("barcode unsupported", "GET", bc, {"data": "1", "type": "pdf417", "format": "png"},
         None, 500),
        ("barcode by POST", "POST", bc, None, "{}", 405),
        ("health by HEAD", "HEAD", "/health", None, None, 405),
        ("unknown path", "GET", "/api/v1/pdf", None, None, 404),
        ("trailing slash", "GET", "/health/", None, None, 404),
    ]


def example_cases(doc):
    """Every request body example of the document, expected to render."""
    out = []
    for path, item in doc["paths"].items():
        for method, op in item.items():
            body = op.get("requestBody", {}).get("content", {}).get("application/json", {})
            for name, ex in body.get("examples", {}).items():
                out.append((f"example {name}", method.upper(), path, None,
                            json.dumps(ex["value"]), 200))
    return out


def resolve(doc, node):
    while isinstance(node, dict) and "$ref" in node:
        target = doc
        for part in node["$ref"].lstrip("#/").split("/"):
            target = target[part.replace("~1", "/").replace("~0", "~")]
        node = target
    return node


class Checker:
    def __init__(self, doc):
        self.doc = doc
        self.validator_for = lambda schema: jsonschema.Draft202012Validator(
            schema, resolver=jsonschema.RefResolver.from_schema(doc))
        self.reached = set()

    def schema_errors(self, schema, value):
        return [e.message for e in self.validator_for(schema).iter_errors(value)]

    def check(self, method, path, status, headers, body):
        """The faults of one reply, as texts."""
        item = self.doc["paths"].get(path)
        if item is None or method.lower() not in item:
            # Documented for every reply, these two included.
            if not headers.get("X-Request-Id"):
                return ["header X-Request-Id missing"]
        if item is None:
            # An unknown path: the router's plain-text 404.
            if status == 404 and body == b"404 page not found\n":
                return []
            return [f"{path} is not documented, and the reply is not the 404"]
        op = item.get(method.lower())
        if op is None:
            # A known path with another method: 405, one Allow per method served.
            allowed = sorted(m.upper() for m in item)
            got = sorted(v.strip() for v in headers.get_all("Allow") or [])
            if status == 405 and got == allowed and not body:
                return []
            return [f"{method} {path}: status {status}, Allow {got} (expected 405, {allowed})"]
        key = str(status)
        if key not in op["responses"]:
            return [f"status {status} is not documented for {method} {path}"]
        self.reached.add((method.lower(), path, key))
        resp = resolve(self.doc, op["responses"][key])
        faults = []
        for name, h in resp.get("headers", {}).items():
            h = resolve(self.doc, h)
            value = headers.get(name)
            if value is None:
                if h.get("required"):
                    faults.append(f"header {name} missing")
                continue
            faults += [f"header {name}: {m}" for m in self.schema_errors(h["schema"], value)]
        content = resp.get("content", {})
        media = (headers.get("Content-Type") or "").split(";")[0].strip()
        if not content:
            if body:
                faults.append(f"a body where none is documented: {body[:80]!r}")
            return faults
        if media not in content:
            return faults + [f"media type {media!r} is not one of {sorted(content)}"]
        schema = content[media].get("schema", {})
        if media == "application/json":
            try:
                value = json.loads(body)
            except ValueError as e:
                return faults + [f"body is not JSON: {e}"]
            faults += [f"body: {m}" for m in self.schema_errors(schema, value)]
        elif schema.get("format") == "binary":
            if media in MAGIC and not body.startswith(MAGIC[media]):
                faults.append(f"body is not {media}: {body[:16]!r}")
        else:
            faults += [f"body: {m}" for m in self.schema_errors(schema, body.decode())]
        return faults


def main():
    server, reference, source = sys.argv[1:4]
    with open(reference, encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    checker = Checker(doc)
    version = subprocess.run([server, "--version"], capture_output=True, text=True).stdout.split()
    if version[-1:] != [doc["info"]["version"]]:
        print(f"FAIL info.version {doc['info']['version']} is not the server's version {version}")
        return 1
    passed = failed = 0

    def judge(name, method, path, expected, reply):
        """Checks one reply against the reference and the status expected."""
        nonlocal passed, failed
        status, headers, data = reply
        faults = checker.check(method, path, status, headers, data)
        if status != expected:
            faults.insert(0, f"status {status}, expected {expected}: {data[:200]!r}")
        if faults:
            failed += 1
            print(f"FAIL {name}: " + "; ".join(faults))
        else:
            passed += 1
            print(f"ok   {name}: {status} {headers.get('Content-Type')}")

    # The server with API keys: every route but the probes answers 401
    # without one, and serves with it.
    key = "reference-check-key-0123456789"
    with ServerProcess(server, source, {"BROWSER_POOL_SIZE": "1", "API_KEYS": "check:" + key}) as k:
        bc = "/api/v1/pdf/barcode"
        keyed = [("no key", None, 401), ("wrong key", "Bearer nope", 401),
                 ("the key", "Bearer " + key, 200)]
        for route in RENDER_ROUTES + ["/api/v1/pdf/batch", bc]:
            for label, auth, expected in keyed:
                if route != bc and expected == 200:
                    continue
                method = "GET" if route == bc else "POST"
                reply = request(k.port, method, route, {"data": "A"} if route == bc else None,
                                None if route == bc else "{}",
                                {"Authorization": auth} if auth else None)
                judge(f"{method} {route} with {label}", method, route, expected, reply)
        for probe in ("/health", "/metrics"):
            status = request(k.port, "GET", probe)[0]
            if status != 200:
                failed += 1
                print(f"FAIL GET {probe} without a key: {status}")

    with ServerProcess(server, source, {"BROWSER_POOL_SIZE": "1",
                                        "MAX_CONTENT_SIZE": str(BODY_LIMIT)}) as s:
        port = s.port
        for name, method, path, query, body, expected in example_cases(doc) + cases():
            judge(name, method, path, expected, request(port, method, path, query, body))

        served = json.loads(request(port, "GET", "/openapi.json")[2])
        if served != doc:
            failed += 1
            print("FAIL GET /openapi.json: the served document differs from " + reference)

        for path, item in doc["paths"].items():
            for method, op in item.items():
                for status in op["responses"]:
                    reached = (method, path, status)
                    if reached in checker.reached:
                        continue
                    if reached in UNREACHED:
                        print(f"skip {method.upper()} {path} {status}: {UNREACHED[reached]}")
                        continue
                    failed += 1
                    print(f"FAIL {method.upper()} {path} {status}: no request reached it")
        if failed:
            print("--- server log ---\n" + s.log()[-4000:])
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
