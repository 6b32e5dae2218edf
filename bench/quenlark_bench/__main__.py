"""python3 -m quenlark_bench [GROUP...]: runs the groups, writes build/bench/results.json and
prints the table rendered from it. Exit status: 0; 1 when a group failed (or the run could not
start); 3 when BENCH_ENFORCE=1 and a goal was missed; 130/143 on Ctrl-C/SIGTERM."""

import datetime
import os
import subprocess
import sys

import quenlark_bench

from . import file, handoff, handshake, ranges, report, start, tail
from .lab import BenchError, Lab, Stopped
from .servers import HOST, NGINX, Rig
from .settings import Settings

GROUPS = {"start": start, "handshake": handshake, "file": file, "ranges": ranges, "tail": tail,
          "handoff": handoff}
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build", "bench")


def _groups(argv):
    if any(a in ("-h", "--help") for a in argv):
        print(quenlark_bench.__doc__)
        sys.exit(0)
    unknown = [a for a in argv if a not in GROUPS]
    if unknown:
        raise BenchError(f"unknown group {unknown[0]!r}; the groups: {' '.join(GROUPS)}")
    return [g for g in GROUPS if g in argv] if argv else list(GROUPS)


def _meta(wanted):
    version = subprocess.run([NGINX, "-v"], capture_output=True, text=True).stderr
    return {"when": datetime.datetime.now().isoformat(timespec="seconds"), "host": HOST,
            "cores": os.cpu_count(), "kernel": os.uname().release,
            "nginx_version": version.strip().rsplit("/", 1)[-1], "groups": wanted}


def run(argv):
    wanted = _groups(argv)
    settings = Settings()
    for name in ("quenlark-companion", "bench/start_probe", "bench/tail_client",
                 "bench/probe_timer", "bench/floor_handoff", "bench/floor_listen",
                 "bench/exit_timer"):
        if not os.access(os.path.join(BUILD, name), os.X_OK):
            raise BenchError(f"build/bench/{name} is missing: bench/run builds it (bench preset)")
    doc = {"meta": _meta(wanted), "settings": settings.as_dict(), "groups": {}, "failures": {}}
    with Lab(keep=bool(settings.keep)) as lab:
        rig = Rig(lab, settings, BUILD)
        for name in wanted:
            try:
                doc["groups"][name] = GROUPS[name].run(rig)
            except BenchError as e:
                doc["failures"][name] = str(e)
                print(f"bench: {name} FAILED: {e}", file=sys.stderr, flush=True)
            finally:
                rig.stop_companion()
        doc["meta"]["companion_threads"] = rig.companion_threads
        doc["meta"]["pinned"] = rig.server_cpus is not None
    path = os.path.join(BUILD, "results.json")
    report.write(path, doc)
    print()
    print(report.render([doc]))
    print(f"(results: {os.path.relpath(path, ROOT)})")
    if doc["failures"]:
        return 1
    if settings.enforce and not all(g["met"] for g in doc["goals"]):
        return 3
    return 0


def main():
    try:
        return run(sys.argv[1:])
    except BenchError as e:
        print(f"bench: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("bench: interrupted", file=sys.stderr)
        return 130
    except Stopped:
        print("bench: stopped", file=sys.stderr)
        return 143


if __name__ == "__main__":
    sys.exit(main())
