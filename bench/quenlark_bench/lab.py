"""The lab: a temporary folder and every process a run starts, all cleaned up on the way out,
whatever ends the run (a failure, an exception, Ctrl-C, SIGTERM)."""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time


class BenchError(Exception):
    """Ends the run (status 1): a server failed, a tool failed, or a figure cannot be trusted."""


class Stopped(BaseException):
    """SIGTERM, turned into an exception so that the clean-up runs as for Ctrl-C."""


_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _child_setup(ignore_sigpipe, cpus):
    def setup():
        # A child outlives no driver: if this process dies outright, the kernel sends SIGTERM.
        _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
        if ignore_sigpipe:
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        if cpus:  # before exec: every thread and process the child makes keeps to them too
            os.sched_setaffinity(0, cpus)

    return setup


def _on_sigterm(signum, frame):
    raise Stopped()


class Lab:
    """`with Lab(keep) as lab:` makes the folder; lab.spawn() starts a process that the lab stops
    on exit (SIGTERM, 5 s, SIGKILL; downloads get SIGKILL at once); files registered with
    lab.big_file() are removed even when the folder is kept."""

    def __init__(self, keep=False):
        self.keep = keep
        self.dir = None
        self._procs = []
        self._big = []
        self._old_sigterm = None

    def __enter__(self):
        self._old_sigterm = signal.signal(signal.SIGTERM, _on_sigterm)
        self.dir = tempfile.mkdtemp(prefix="quenlark-bench.", dir=os.environ.get("TMPDIR"))
        os.chmod(self.dir, 0o755)  # nginx workers run as nobody when started by root
        return self

    def __exit__(self, *exc):
        # Clean-up is not to be cut short by a second Ctrl-C or SIGTERM.
        old_int = signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        try:
            for proc in reversed(self._procs):
                self.stop(proc, grace=0 if getattr(proc, "kill_at_once", False) else 5)
            for path in self._big:
                _remove(path)
            if self.keep:
                print(f"bench: kept {self.dir}", flush=True)
            else:
                shutil.rmtree(self.dir, ignore_errors=True)
        finally:
            signal.signal(signal.SIGINT, old_int)
            signal.signal(signal.SIGTERM, self._old_sigterm)
        return False

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def big_file(self, *parts):
        """A path for a file too big to keep: removed on exit, even with BENCH_KEEP=1."""
        path = self.path(*parts)
        self._big.append(path)
        return path

    def spawn(self, argv, *, kill_at_once=False, ignore_sigpipe=False, stdout=None, stderr=None,
              cpus=None, **kwargs):
        """Starts argv; stdout and stderr may be file names in the lab, opened for writing;
        cpus: the CPUs it may run on (None: any)."""
        files = []

        def opened(target):
            if not isinstance(target, str):
                return target
            files.append(open(self.path(target), "wb"))
            return files[-1]

        try:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=opened(stdout),
                                    stderr=opened(stderr),
                                    preexec_fn=_child_setup(ignore_sigpipe, cpus), **kwargs)
        finally:
            for f in files:
                f.close()
        proc.kill_at_once = kill_at_once
        self._procs.append(proc)
        return proc

    def run(self, argv, *, timeout=None, check=True, what=None, **kwargs):
        """Runs argv to its end (stopped with the lab if interrupted); returns its exit status."""
        proc = self.spawn(argv, **kwargs)
        try:
            status = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop(proc)
            raise BenchError(f"{what or argv[0]} took longer than {timeout} s")
        self.forget(proc)
        if check and status != 0:
            raise BenchError(f"{what or argv[0]} failed with status {status}")
        return status

    def output(self, argv, *, timeout=None, what=None, **kwargs):
        """Runs argv to its end and returns its standard output as text."""
        name = f"out-{os.path.basename(argv[0])}-{time.monotonic_ns()}.txt"
        try:
            self.run(argv, timeout=timeout, what=what, stdout=name, **kwargs)
            return self.read(name)
        finally:
            _remove(self.path(name))

    def read(self, name):
        with open(self.path(name), encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, proc, grace=5.0):
        """SIGTERM, up to `grace` seconds, then SIGKILL; always reaped and forgotten."""
        if proc.poll() is None:
            try:
                proc.send_signal(signal.SIGTERM if grace > 0 else signal.SIGKILL)
                proc.wait(grace if grace > 0 else None)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            except ProcessLookupError:
                pass
        self.forget(proc)
        return proc.returncode

    def forget(self, proc):
        if proc in self._procs:
            self._procs.remove(proc)


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
