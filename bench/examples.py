"""The examples part of bench/run: every request body under examples/ sent to
the server, as a user would send it (examples/<route>/<name>.json goes to
/api/v1/pdf/<route>).

For each example a fresh server (pool 1) is started, so the first render finds
the browser's fonts cold; then the same body is rendered again a few times
(warm). All of it twice: with the fonts the machine has, and with only the base
fonts (Liberation and DejaVu, through a fontconfig file of their folders), which
is the machine before the script fonts: the difference is what the Noto fonts
cost a render."""
import glob
import os
import statistics
import subprocess
import tempfile
import time
import urllib.request

from proc_util import Server

# Loopback only: never through a proxy named in the environment.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))

BASE_FAMILIES = ("Liberation", "DejaVu")


def examples(repo):
    root = os.path.join(repo, "examples")
    out = []
    for path in sorted(glob.glob(os.path.join(root, "**", "*.json"), recursive=True)):
        route = os.path.relpath(os.path.dirname(path), root).replace(os.sep, "/")
        out.append((route, os.path.splitext(os.path.basename(path))[0], path))
    return out


def base_fontconfig(workdir):
    """A fontconfig file that knows only the folders of the base fonts, in a
    folder the browser's account can read; None when fc-list is missing."""
    try:
        listing = subprocess.run(["fc-list", ":", "family", "file"], capture_output=True,
                                 text=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    dirs = sorted({os.path.dirname(line.split(":", 1)[0]) for line in listing.splitlines()
                   if any(f in line for f in BASE_FAMILIES)})
    if not dirs:
        return None
    folder = tempfile.mkdtemp(prefix="fonts-", dir=workdir)
    os.chmod(folder, 0o755)
    path = os.path.join(folder, "fonts.conf")
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
                "<fontconfig>\n")
        for d in dirs:
            f.write("  <dir>%s</dir>\n" % d)
        f.write("  <cachedir>/var/cache/fontconfig</cachedir>\n"
                '  <include ignore_missing="yes">/etc/fonts/conf.d</include>\n</fontconfig>\n')
    os.chmod(path, 0o644)
    return path


def post(base, route, body):
    """(milliseconds, PDF bytes) of one render."""
    req = urllib.request.Request(base + "/api/v1/pdf/" + route, data=body,
                                 headers={"Content-Type": "application/json"})
    t0 = time.perf_counter()
    with _DIRECT.open(req, timeout=300) as r:
        pdf = r.read()
    return (time.perf_counter() - t0) * 1000, pdf


def measure(server_bin, repo, workdir, route, name, path, warm, extra_env, label):
    with open(path, "rb") as f:
        body = f.read()
    s = Server(server_bin, repo, os.path.join(workdir, "server-examples-%s-%s.log" % (label, name)),
               dict({"BROWSER_POOL_SIZE": "1", "LOG_LEVEL": "warn"}, **extra_env))
    try:
        s.wait_healthy(timeout=120)
        first, pdf = post(s.base, route, body)
        warm_ms = [post(s.base, route, body)[0] for _ in range(warm)]
    finally:
        s.stop()
    return {"first_ms": round(first, 1), "warm_p50_ms": round(statistics.median(warm_ms), 1),
            "warm_ms": [round(x, 1) for x in warm_ms], "pdf_kib": round(len(pdf) / 1024, 1)}


def run(server_bin, repo, workdir, quick):
    warm = 2 if quick else 5
    base_conf = base_fontconfig(workdir)
    fonts = [("all", {})]
    if base_conf:
        fonts.append(("base", {"FONTCONFIG_FILE": base_conf}))
    print("== examples (first render after start-up, then %d warm renders; fonts: %s) ==" % (
        warm, ", ".join(f for f, _ in fonts)), flush=True)
    res = {}
    for route, name, path in examples(repo):
        row = {}
        for label, env in fonts:
            try:
                row[label] = measure(server_bin, repo, workdir, route, name, path, warm, env, label)
            except Exception as e:  # noqa: BLE001 - a failed example is reported, the rest run
                row[label] = {"error": str(e)}
        res[name] = row
        shown = []
        for label, _ in fonts:
            m = row[label]
            shown.append("%s fonts: first %s ms, warm p50 %s ms, %s KiB" % (
                label, m.get("first_ms", "n/a"), m.get("warm_p50_ms", "n/a"), m.get("pdf_kib", "n/a"))
                if "error" not in m else "%s fonts: FAILED %s" % (label, m["error"]))
        print("  %-18s %s" % (name, " | ".join(shown)), flush=True)
    return res
