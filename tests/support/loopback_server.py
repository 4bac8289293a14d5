"""The project's loopback HTTP test server (scripts/http_test_server.py) for Python tests and scripts.

    sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
    from loopback_server import LoopbackServer

Importing this module adds the loopback addresses to no_proxy/NO_PROXY of this process, so neither
the tests nor the programs they start reach the server through a proxy set in the environment.
"""
import os
import subprocess
import time

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "http_test_server.py")

os.environ["no_proxy"] = os.environ["NO_PROXY"] = "127.0.0.1,localhost"


class LoopbackServer:
    """Serves root (None: the special paths only) on 127.0.0.1 until stop(); the request log goes to
    the file log (a temporary file when None). tls: (certificate, key) PEM files to serve https."""

    def __init__(self, root=None, log=None, tls=None):
        self._own_log = log is None
        if log is None:
            import tempfile

            handle, log = tempfile.mkstemp(prefix="loopback-log-")
            os.close(handle)
        self.log = log
        self.scheme = "https" if tls else "http"
        args = ["/usr/bin/python3", SCRIPT] + (["--tls", tls[0], tls[1]] if tls else [])
        if root is not None:
            args.append(root)
        with open(log, "wb") as stderr:
            self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=stderr)
        line = self.proc.stdout.readline()
        if not line.strip():
            self.stop()
            raise RuntimeError("the test HTTP server did not start")
        self.port = int(line)

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.port, path)

    def log_text(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    def requests(self):
        """The GET request lines ("GET /path?query"), in the order they arrived."""
        return [l for l in self.log_text().splitlines() if l.startswith("GET ")]

    def answers(self):
        """(request line, headers dict, body bytes served) for every answer logged so far."""
        result, current = [], None
        for line in self.log_text().splitlines():
            if not line.startswith(" "):
                current = [line, {}, None]
                result.append(current)
            elif current and line.startswith("  => "):
                current[2] = int(line.split(",")[1].split()[0])
            elif current and ": " in line:
                name, value = line.strip().split(": ", 1)
                current[1][name.lower()] = value
        return result

    def body_bytes_served(self):
        """Body bytes written over every answer so far (waits up to 5 s for answers still going)."""
        deadline = time.monotonic() + 5
        while True:
            lines = self.log_text().splitlines()
            answers = [l for l in lines if l.startswith("  => ")]
            requests = [l for l in lines if l and not l.startswith(" ")]
            if len(answers) >= len(requests) or time.monotonic() >= deadline:
                return sum(int(l.split(", ")[1].split()[0]) for l in answers)
            time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        if self._own_log and os.path.exists(self.log):
            os.remove(self.log)
