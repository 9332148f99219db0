"""Process helpers for bench/run (stdlib only): reading a process's own memory
and CPU time from /proc, finding a free loopback port, and starting and
stopping the server under test together with the browsers it spawned.

Everything here acts only on processes that the harness started itself,
addressed by their ids."""
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(root):
    """PIDs of every live descendant of root (not root itself)."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                s = f.read()
            ppid = int(s[s.rindex(")") + 2:].split()[1])
        except (OSError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], list(children.get(root, []))
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def status_kib(pid, key):
    """A "kB" field of /proc/<pid>/status (VmHWM, VmRSS, ...), or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def memory_mib(pid):
    """{"hwm_mib": peak RSS, "rss_mib": current RSS} of the process alone."""
    hwm, rss = status_kib(pid, "VmHWM"), status_kib(pid, "VmRSS")
    return {"hwm_mib": round(hwm / 1024, 1) if hwm is not None else None,
            "rss_mib": round(rss / 1024, 1) if rss is not None else None}


def cpu_seconds(pid):
    """The process's own user+system CPU seconds (children excluded)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            s = f.read()
        fields = s[s.rindex(")") + 2:].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return None


def exe_of(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None


def _alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def stop_tree(proc, grace=5.0):
    """Ends a started subprocess and the processes it spawned: SIGTERM to it,
    then SIGKILL to whatever of its tree is still there, each by pid."""
    tree = descendants(proc.pid)
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(grace)
    end = time.monotonic() + grace
    while time.monotonic() < end and any(_alive(p) for p in tree):
        time.sleep(0.05)
    for p in tree:
        if _alive(p):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass


def run_bounded(argv, timeout, cwd=None, env=None):
    """Runs a command to its end (or kills its tree after timeout seconds).
    Returns (returncode or None on time-out, stdout text, stderr text)."""
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, out, err
    except subprocess.TimeoutExpired:
        stop_tree(proc)
        out, err = proc.communicate()
        return None, out, err + "\n(timed out after %ss)" % timeout


# Loopback only: never through a proxy named in the environment.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Server:
    """The server binary on a free loopback port, started with the given
    environment; its standard error goes to log_path."""

    def __init__(self, binary, cwd, log_path, env_extra):
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        env = dict(os.environ)
        env.update(env_extra)
        env["SERVER_PORT"] = str(self.port)
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self.t_spawn = time.perf_counter()
        self.proc = subprocess.Popen([binary], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.pid = self.proc.pid

    def wait_healthy(self, timeout=60.0):
        """Seconds from spawn to the first GET /health answered 200; raises
        RuntimeError when the server exits or the time runs out."""
        end = self.t_spawn + timeout
        while time.perf_counter() < end:
            if self.proc.poll() is not None:
                raise RuntimeError("server exited with status %s (log: %s)"
                                   % (self.proc.returncode, self.log_path))
            try:
                with _DIRECT.open(self.base + "/health", timeout=1.0) as r:
                    if r.status == 200:
                        return time.perf_counter() - self.t_spawn
            except (urllib.error.URLError, OSError):
                pass
            time.sleep(0.005)
        raise RuntimeError("no /health 200 within %ss (log: %s)" % (timeout, self.log_path))

    def browsers(self):
        """Executables of the server's child processes (its browsers)."""
        return sorted({exe_of(p) for p in descendants(self.pid)} - {None})

    def stop(self):
        stop_tree(self.proc)
        self._log.close()
