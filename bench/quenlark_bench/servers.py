"""The two servers under test, the companion and nginx, and the clients that load them (wrk,
curl). A Rig holds what every group shares: the lab, the settings, the binaries, the files."""

import base64
import os
import re
import shutil
import signal
import socket
import subprocess
import time

from . import measure
from .lab import BenchError

HOST = "127.0.0.1"
COMPANION_PORT = 47821  # fixed by the program
ORIGIN = "https://quenlark.example"  # the first of the web tool's origins the build admits
NGINX = "/usr/sbin/nginx"

# Log lines that come once per request; what is left shows why a companion ended.
_PER_REQUEST = re.compile(r"serving file\[|handshake from Origin|tail st(arted|opped) for")


def accepts(port, host=HOST):
    """Whether something completes a TCP handshake on host:port (loopback refuses at once)."""
    with socket.socket() as s:
        return s.connect_ex((host, port)) == 0


def wait_listening(proc, port, what, seconds=5.0):
    deadline = time.monotonic() + seconds
    while not accepts(port):
        if proc.poll() is not None:
            return f"{what} exited with status {proc.returncode} before it listened"
        if time.monotonic() > deadline:
            return f"{what} did not listen on {HOST}:{port} within {seconds:.0f} s"
        time.sleep(0.005)
    return None


def bindable(port, host=HOST):
    """Whether a listener could bind host:port now, as the servers do (SO_REUSEADDR)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((host, port))
            return True
        except OSError:
            return False


def refuse_taken_port(port, who):
    """Fails when something listens on the port. Both ports lie in the ephemeral range, so the
    local end of some client's connection (this run's own, in TIME_WAIT for 60 s after it
    closed first) may hold one for a while: that is waited out."""
    if not accepts(port) and not bindable(port):
        print(f"bench: {HOST}:{port} is held by a connection's local end; waiting until it is "
              "free (at most 65 s)", flush=True)
        deadline = time.monotonic() + 65
        while not bindable(port) and time.monotonic() < deadline:
            time.sleep(0.5)
    if bindable(port):
        return
    holder = subprocess.run(["ss", "-tanp", f"sport = :{port}"], capture_output=True, text=True)
    raise BenchError(f"{HOST}:{port} is taken; {who} needs it. Holder:\n"
                     + holder.stdout.rstrip())


class Rig:
    def __init__(self, lab, settings, build_dir):
        self.lab = lab
        self.s = settings
        # Another build of the companion (an older one, to compare) when BENCH_COMPANION names it.
        built = os.environ.get("BENCH_COMPANION") or os.path.join(build_dir, "quenlark-companion")
        # Started from anywhere else, the companion installs itself here and carries on in a
        # process of its own, which the lab would not know of: it is started from here.
        os.makedirs(lab.path("xdg", "Quenlark"), exist_ok=True)
        self.companion_bin = lab.path("xdg", "Quenlark", "Quenlark-Companion")
        shutil.copy2(built, self.companion_bin)
        self.helper_dir = os.path.join(build_dir, "bench")
        self.companion = None
        self.companion_threads = None  # the most seen, counted in /proc/PID/task
        # The servers on one CPU, the clients that load them on another (None: any CPU).
        allowed = sorted(os.sched_getaffinity(0))
        pinned = bool(settings.pin) and len(allowed) >= 2
        self.server_cpus = {allowed[0]} if pinned else None
        self.client_cpus = {allowed[1]} if pinned else None
        self.nginx = None
        for d in ("xdg", "bin", "www/plix", "www/files", "nginx-temp"):
            os.makedirs(lab.path(d), exist_ok=True)
        # Started with a file, the companion opens the web tool with xdg-open. A stand-in that
        # does nothing keeps the runs from opening browser tabs and from depending on a desktop.
        stand_in = lab.path("bin", "xdg-open")
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(stand_in, 0o755)
        # 4 KiB of printable text in 64-character lines.
        text = base64.b64encode(os.urandom(3072)).decode()
        lines = "".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64))
        self.sample = lab.path("sample.txt")
        with open(self.sample, "w") as f:
            f.write(lines[:4096])
        self.companion_env = dict(os.environ, XDG_DATA_HOME=lab.path("xdg"),
                                  PATH=lab.path("bin") + ":" + os.environ.get("PATH", ""))
        self.log = lab.path("xdg", "Quenlark", "companion.log")
        self._write_nginx_conf()
        refuse_taken_port(COMPANION_PORT, "the companion")
        refuse_taken_port(self.s.nginx_port, "nginx")

    def helper(self, name):
        return os.path.join(self.helper_dir, name)

    def url(self, target):
        return f"http://{HOST}:{COMPANION_PORT}{target}"

    def nginx_url(self, target):
        return f"http://{HOST}:{self.s.nginx_port}{target}"

    # --- the companion ------------------------------------------------------------------------

    def start_companion(self, *files):
        """Starts the companion serving files (catalogue index = position) and waits until it
        listens and has catalogued each. One already running is stopped first."""
        self.stop_companion()
        if os.path.exists(self.log):
            os.remove(self.log)
        refuse_taken_port(COMPANION_PORT, "the companion")
        self.companion = self.lab.spawn([self.companion_bin, *files], env=self.companion_env,
                                        stdout=subprocess.DEVNULL,
                                        ignore_sigpipe=bool(self.s.ignore_sigpipe),
                                        cpus=self.server_cpus)
        trouble = wait_listening(self.companion, COMPANION_PORT, "the companion")
        if trouble:
            raise BenchError(f"{trouble}; its log:\n{self._read_log()}")
        for path in files:  # catalogued just after the listener opens
            line = f'now serving "{os.path.basename(path)}"'
            if not self.wait_log(line, 1, seconds=1):
                raise BenchError(f"the companion did not catalogue {path}")
        time.sleep(1)  # let start-up settle (the xdg-open hand-off and its reaper)
        self.must_run("just after its start")
        pid = self.companion.pid
        self.companion_threads = max(self.companion_threads or 0, measure.threads(pid))
        return pid

    def stop_companion(self):
        if self.companion is not None:
            self.lab.stop(self.companion)
            self.companion = None

    def _read_log(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def log_count(self, text):
        return self._read_log().count(text)

    def log_rotated(self):
        """Whether the companion's log has reached its cap and moved to companion.log.1."""
        return os.path.exists(self.log + ".1")

    def wait_log(self, text, count, seconds):
        deadline = time.monotonic() + seconds
        while self.log_count(text) < count:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def must_run(self, when):
        """Raises, saying what became of the companion, when it no longer runs."""
        proc = self.companion
        if proc is not None and proc.poll() is None:
            return
        status = proc.returncode if proc is not None else None
        if status is not None and status < 0:
            how = f"was killed by {signal_name(-status)}"
        else:
            how = f"exited with status {status}"
        tail = [ln for ln in self._read_log().splitlines() if not _PER_REQUEST.search(ln)][-3:]
        self.companion = None
        raise BenchError(f"{when}: the companion {how}; its last log lines:\n  "
                         + "\n  ".join(tail))

    def must_answer(self, when):
        """The cheap check after load: the companion runs and answers a handshake with 200."""
        self.must_run(when)
        code, _, _ = self.fetch(self.url("/plix/handshake"))
        if code != 200:
            self.must_run(when)
            raise BenchError(f"{when}: the handshake answered {code}")

    # --- nginx --------------------------------------------------------------------------------

    def _write_nginx_conf(self):
        d = self.lab.dir
        conf = f"""worker_processes {self.s.nginx_workers};
daemon off;
pid {d}/nginx.pid;
error_log {d}/nginx-error.log warn;
events {{
  worker_connections 1024;
}}
http {{
  access_log {d}/nginx-access.log;
  client_body_temp_path {d}/nginx-temp/body;
  proxy_temp_path {d}/nginx-temp/proxy;
  fastcgi_temp_path {d}/nginx-temp/fastcgi;
  uwsgi_temp_path {d}/nginx-temp/uwsgi;
  scgi_temp_path {d}/nginx-temp/scgi;
  # The companion never ends a keep-alive connection; nginx's default would after 1000 requests.
  keepalive_requests 1000000000;
  # Room for the ranges group's Range headers of up to 64 KiB, as the companion takes.
  large_client_header_buffers 4 128k;
  server {{
    listen {HOST}:{self.s.nginx_port};
    root {d}/www;
    location = /plix/handshake {{
      default_type application/json;
      # The same CORS headers as the companion's reply, so both send about the same bytes.
      add_header Access-Control-Allow-Origin {ORIGIN};
      add_header Access-Control-Allow-Private-Network true;
      add_header Vary Origin;
      add_header Access-Control-Allow-Methods "GET, OPTIONS";
    }}
    location /files/ {{
      # Zero-copy, as the companion sends files; nginx's default is off.
      sendfile on;
      add_header Access-Control-Allow-Origin {ORIGIN};
      add_header Vary Origin;
    }}
  }}
}}
"""
        with open(self.lab.path("nginx.conf"), "w") as f:
            f.write(conf)
        # A body until the companion's real handshake body is known.
        with open(self.lab.path("www", "plix", "handshake"), "w") as f:
            f.write("{}\n")
        self.nginx_cmd = [NGINX, "-p", d, "-e", f"{d}/nginx-error.log", "-c", f"{d}/nginx.conf"]

    def start_nginx(self):
        if self.nginx is not None:
            return self.nginx.pid
        refuse_taken_port(self.s.nginx_port, "nginx")
        self.nginx = self.lab.spawn(self.nginx_cmd, stdout=subprocess.DEVNULL,
                                    cpus=self.server_cpus)
        trouble = wait_listening(self.nginx, self.s.nginx_port, "nginx")
        if trouble:
            raise BenchError(f"{trouble}; its error log:\n{self.lab.read('nginx-error.log')}")
        deadline = time.monotonic() + 1  # the master listens before its workers are up
        while len(measure.family(self.nginx.pid)) <= self.s.nginx_workers:
            if time.monotonic() > deadline:
                break
            time.sleep(0.01)
        time.sleep(1)
        return self.nginx.pid

    def nginx_must_run(self, when):
        if self.nginx is None or self.nginx.poll() is not None:
            raise BenchError(f"nginx exited {when}")

    # --- clients ------------------------------------------------------------------------------

    def fetch(self, url, out=os.devnull, headers=None, origin=True):
        """One GET with curl: (status, reply head bytes, body bytes)."""
        head = self.lab.path("fetch-head.txt")
        argv = ["curl", "-sS", "--max-time", "10", "-o", out, "-D", head,
                "-w", "%{http_code} %{size_download}"]
        if origin:
            argv += ["-H", f"Origin: {ORIGIN}"]
        text = self.lab.output(argv + [url], what=f"curl {url}")
        code, size = text.split()
        head_bytes = os.path.getsize(head) if os.path.exists(head) else 0
        return int(code), head_bytes, int(size)

    def wrk(self, name, url, connections, headers=(), warm_up=True):
        """A warm-up wrk run (unless warm_up is false), then the measured one; each server must
        survive both (wrk ends with replies in flight). `headers` are added to every request.
        Returns the parsed figures; any non-2xx reply, or a socket error on the companion, makes
        the figure worthless."""
        is_nginx = name.startswith("nginx")
        base = ["wrk", "-t1", f"-c{connections}", "-H", f"Origin: {ORIGIN}"]
        for header in headers:
            base += ["-H", header]
        if warm_up:
            self.lab.run(base + [f"-d{self.s.warmup_seconds}s", url], check=False,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         cpus=self.client_cpus)
            self._survived(is_nginx, "after the wrk warm-up (wrk ends with replies in flight)")
        out = f"wrk-{name}.txt"
        status = self.lab.run(base + [f"-d{self.s.seconds}s", "--latency", url], check=False,
                              stdout=out, stderr=subprocess.STDOUT, cpus=self.client_cpus)
        self._survived(is_nginx, "under wrk")
        text = self.lab.read(out)
        if status != 0:
            raise BenchError(f"wrk failed on {name}:\n{text}")
        result = parse_wrk(text)
        if result is None:
            raise BenchError(f"could not read wrk's output for {name}:\n{text}")
        if result["non_2xx"]:
            raise BenchError(f"{name}: {result['non_2xx']} non-2xx/3xx replies under load")
        if result["socket_errors"] and not is_nginx:
            raise BenchError(f"wrk saw {result['socket_errors']} socket errors on {name}:\n{text}")
        return result

    def wrk_turns(self, runs, rounds):
        """Measured wrk runs of each of `runs` ({name: (url, connections)}), `rounds` rounds in
        which they take turns, after one warm-up each: a machine whose speed drifts weighs on
        each alike. Per name: the figures of its median round by requests/s, every round's
        requests/s, and the requests over all rounds."""
        results = {name: [] for name in runs}
        for round_ in range(rounds):
            for name, (url, connections) in runs.items():
                results[name].append(self.wrk(f"{name}-{round_ + 1}", url, connections,
                                              warm_up=round_ == 0))
        chosen = {}
        for name, rs in results.items():
            median = sorted(rs, key=lambda r: r["requests_per_s"])[(len(rs) - 1) // 2]
            chosen[name] = dict(median, rounds_per_s=[r["requests_per_s"] for r in rs],
                                requests_all_rounds=sum(r["requests"] for r in rs))
        return chosen

    def _survived(self, is_nginx, when):
        if is_nginx:
            self.nginx_must_run(when)
        else:
            self.must_run(when)


_UNITS = {"us": 1, "ms": 1e3, "s": 1e6, "m": 60e6, "h": 3600e6}
_SIZES = {"B": 1, "KB": 1024, "MB": 1024**2, "GB": 1024**3, "TB": 1024**4}


def parse_wrk(text):
    """wrk's report: requests/s, requests, non-2xx replies, socket errors, bytes/s, p99 (us)."""
    rps = re.search(r"Requests/sec:\s+([\d.]+)", text)
    total = re.search(r"(\d+) requests in", text)
    rate = re.search(r"Transfer/sec:\s+([\d.]+)([KMGT]?B)", text)
    p99 = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s|m|h)\s*$", text, re.M)
    if not (rps and total and rate):
        return None
    bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", text)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                       text)
    return {
        "requests_per_s": float(rps.group(1)),
        "requests": int(total.group(1)),
        "non_2xx": int(bad.group(1)) if bad else 0,
        "socket_errors": sum(int(g) for g in errors.groups()) if errors else 0,
        "bytes_per_s": float(rate.group(1)) * _SIZES[rate.group(2)],
        "p99_us": float(p99.group(1)) * _UNITS[p99.group(2)] if p99 else None,
    }


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"
