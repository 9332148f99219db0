"""The real `server` on a free loopback port, for the tests written in
Python: started from the source tree (so that it finds templates/) with its
own TMPDIR and HOME, stopped with SIGTERM."""
import http.client
import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, query=None, body=None, headers=None):
    """One request on a fresh connection: (status, headers, body bytes)."""
    target = path + ("?" + urllib.parse.urlencode(query) if query else "")
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    sent = dict(headers or {})
    if body is not None:
        sent.setdefault("Content-Type", "application/json")
    conn.request(method, target, body=body.encode() if body is not None else None, headers=sent)
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    return reply.status, reply.headers, data


class ServerProcess:
    """`with ServerProcess(binary, source, {"BROWSER_POOL_SIZE": "1"}) as s:`
    serves on s.port once /health answers 200."""

    def __init__(self, binary, source, env=None, startup_seconds=90):
        self.port = free_port()
        self._tmp = tempfile.TemporaryDirectory(prefix="vell-test-")
        full_env = dict(os.environ, SERVER_PORT=str(self.port), TMPDIR=self._tmp.name,
                        HOME=self._tmp.name)
        full_env.update(env or {})
        self._log_path = os.path.join(self._tmp.name, "server.log")
        self._log = open(self._log_path, "wb")
        self.proc = subprocess.Popen([binary], cwd=source, env=full_env, stdout=self._log,
                                     stderr=self._log)
        deadline = time.monotonic() + startup_seconds
        while True:
            try:
                if request(self.port, "GET", "/health")[0] == 200:
                    break
            except OSError:
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise SystemExit("server did not start:\n" + self.log())
            time.sleep(0.2)

    def log(self):
        with open(self._log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        """SIGTERM, then the exit status (killed after a minute)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()
        return self.proc.returncode

    def cleanup(self):
        self._tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.cleanup()
