"""file: the file route against nginx serving the same files with sendfile on: many small reads,
one large read (throughput and CPU per GiB), and memory under many overlapping downloads."""

import filecmp
import os
import statistics
import subprocess
import time

from . import measure
from .lab import BenchError
from .servers import ORIGIN

SMALL = 1 << 20
LARGE = 1 << 30


def need_room(lab, size):
    st = os.statvfs(lab.dir)
    if st.f_bavail * st.f_frsize < size + (512 << 20):
        raise BenchError(f"{lab.dir} has {st.f_bavail * st.f_frsize >> 20} MiB free; a "
                         f"{size >> 20} MiB file needs {(size >> 20) + 512} MiB")


def warm_page_cache(lab, path):
    """Reads the file once, so that the servers send it from the page cache."""
    lab.run(["cat", path], stdout=subprocess.DEVNULL)
    try:
        text = lab.output(["fincore", "-b", "-n", "-o", "RES", path])
    except (BenchError, OSError):
        return
    resident = int(text.strip() or 0)
    if resident < os.path.getsize(path) * 98 // 100:
        print(f"bench: note: {resident >> 20} of {os.path.getsize(path) >> 20} MiB of "
              f"{os.path.basename(path)} are in the page cache", flush=True)


def _prepare(lab):
    need_room(lab, LARGE)
    small = lab.path("www", "files", "small.bin")
    with open(small, "wb") as f:
        f.write(os.urandom(SMALL))
    large = lab.big_file("www", "files", "large.bin")
    with open(large, "wb") as f:
        # Allocated, not sparse, and no 1 GiB of writes; it reads as zeros from the page cache.
        os.posix_fallocate(f.fileno(), 0, LARGE)
    for path in (small, large):
        os.chmod(path, 0o644)
    print("bench: reading the 1 GiB file once into the page cache", flush=True)
    warm_page_cache(lab, large)
    return small, large


def _check_served(rig, url, path):
    fetched = rig.lab.path("fetched.bin")
    code, _, _ = rig.fetch(url, out=fetched)
    if code != 200 or not filecmp.cmp(fetched, path, shallow=False):
        if "47821" in url:
            rig.must_run(f"{url} answered {code}")
        raise BenchError(f"{url} answered {code}, or other bytes than {os.path.basename(path)}")
    os.remove(fetched)


def _large_reads(rig, targets):
    """Whole downloads of the 1 GiB file from each server, taking turns, so that a machine
    whose speed drifts weighs on both alike. Per server: the best speed, and the CPU ms per GiB
    of the median download, counted in nanoseconds per thread; the same with curl's own CPU
    added (on loopback the receiving side's work is charged to whichever of the two processes
    happens to run it); and utime+stime over all, in 10 ms ticks, which also count threads that
    end. targets: {name: (url, pids)}."""
    runs = {name: {"ticks": 0, "ns": [], "both_ns": [], "sent": 0, "best": 0.0}
            for name in targets}
    for _ in range(rig.s.large_runs):
        for name, (url, pids) in targets.items():
            r = runs[name]
            before_ticks, (before_ns, before_threads) = (measure.cpu_ticks(pids),
                                                         measure.cpu_ns(pids))
            before_client = measure.children_cpu_ns()
            out = rig.lab.output(["curl", "-s", "-o", "/dev/null", "--max-time", "120", "-H",
                                  f"Origin: {ORIGIN}", "-w",
                                  "%{http_code} %{size_download} %{speed_download}", url],
                                 what=f"the 1 GiB download from {url}", cpus=rig.client_cpus)
            after_ns, after_threads = measure.cpu_ns(pids)
            client_ns = measure.children_cpu_ns() - before_client
            r["ticks"] += measure.cpu_ticks(pids) - before_ticks
            if not before_threads <= after_threads:
                raise BenchError(f"a thread of the server behind {url} ended during the "
                                 "download, so its CPU time cannot be counted per thread")
            code, size, speed = out.split()
            if code != "200" or int(size) != LARGE:
                raise BenchError(f"the 1 GiB download from {url} answered {code} with {size} "
                                 "bytes")
            r["ns"].append((after_ns - before_ns) * LARGE / int(size))
            r["both_ns"].append((after_ns - before_ns + client_ns) * LARGE / int(size))
            r["sent"] += int(size)
            r["best"] = max(r["best"], float(speed))
    return {name: {"best_bytes_per_s": r["best"],
                   "cpu_ms_per_gib": statistics.median(r["ns"]) / 1e6,
                   "cpu_ms_per_gib_each": [round(ns / 1e6) for ns in r["ns"]],
                   "cpu_ms_per_gib_with_client": statistics.median(r["both_ns"]) / 1e6,
                   "cpu_ms_per_gib_ticks": r["ticks"] * 1000 / measure.CLK_TCK
                   / (r["sent"] / LARGE)}
            for name, r in runs.items()}


def _overlap(rig, url, pid):
    """Overlapping rate-limited downloads while the server's memory is sampled: RSS just
    before, highest sample, and the connections it held at that sample."""
    base = measure.family_rss_kib(pid)
    sockets = measure.open_sockets(pid)
    argv = ["curl", "-s", "-o", "/dev/null", "--limit-rate", rig.s.limit_rate,
            # each ends by itself even if the driver is killed outright
            "--max-time", "40", "-H", f"Origin: {ORIGIN}", url]
    curls = [rig.lab.spawn(argv, kill_at_once=True) for _ in range(rig.s.downloads)]
    deadline = time.monotonic() + 10
    while measure.open_sockets(pid) - sockets < rig.s.downloads and time.monotonic() < deadline:
        time.sleep(0.1)
    time.sleep(1)  # every reply under way
    peak = flight = 0
    for _ in range(6):
        kib = measure.family_rss_kib(pid)
        if kib > peak:
            peak, flight = kib, measure.open_sockets(pid) - sockets
        time.sleep(0.5)
    for proc in curls:  # all at once, as a crash or a closed tab would
        proc.kill()
    for proc in curls:
        rig.lab.stop(proc, grace=0)
    return {"base_kib": base, "peak_kib": peak, "growth_kib": peak - base,
            "per_download_kib": (peak - base) / rig.s.downloads, "in_flight": flight}


def run(rig):
    s = rig.s
    small, large = _prepare(rig.lab)
    pid = rig.start_companion(small, large)
    nginx_pid = rig.start_nginx()
    _check_served(rig, rig.url("/plix/file?index=0"), small)
    _check_served(rig, rig.nginx_url("/files/small.bin"), small)
    time.sleep(0.5)

    print(f"bench: 1 GiB download x{s.large_runs} per server, taking turns", flush=True)
    reads = _large_reads(rig, {
        "companion": (rig.url("/plix/file?index=1"), [pid]),
        "nginx": (rig.nginx_url("/files/large.bin"), measure.family(nginx_pid))})
    c, n = {"large": reads["companion"]}, {"large": reads["nginx"]}

    print(f"bench: 1 MiB file: wrk -t1 -c{s.file_connections}, {s.warmup_seconds}s warm-up, then "
          f"{s.rounds} rounds of {s.seconds}s, companion and nginx taking turns", flush=True)
    before = rig.log_count("serving file[0]")
    turns = rig.wrk_turns(
        {"companion-file": (rig.url("/plix/file?index=0"), s.file_connections),
         "nginx-file": (rig.nginx_url("/files/small.bin"), s.file_connections)}, s.rounds)
    c["wrk"], n["wrk"] = turns["companion-file"], turns["nginx-file"]
    # Every reply wrk counted (warm-up aside) must have come from the file route.
    served = rig.log_count("serving file[0]") - before
    if before > 0 and served < c["wrk"]["requests_all_rounds"]:
        raise BenchError(f"the companion logged {served} file replies but wrk counted "
                         f"{c['wrk']['requests_all_rounds']}")
    _check_served(rig, rig.url("/plix/file?index=0"), small)
    c.update(rss_after_kib=measure.rss_kib(pid), rss_peak_kib=measure.hwm_kib(pid))

    # A fresh companion, so that its growth is not hidden in what the load above left behind.
    pid = rig.start_companion(small, large)
    c["rss_idle_kib"] = measure.rss_kib(pid)
    print(f"bench: {s.downloads} overlapping downloads (--limit-rate {s.limit_rate}), companion "
          "then nginx", flush=True)
    c["downloads"] = _overlap(rig, rig.url("/plix/file?index=1"), pid)
    rig.must_answer("after the overlapping downloads")
    n["downloads"] = _overlap(rig, rig.nginx_url("/files/large.bin"), nginx_pid)
    rig.nginx_must_run("during the overlapping downloads")
    if c["downloads"]["in_flight"] < s.downloads:
        print(f"bench: note: only {c['downloads']['in_flight']} of {s.downloads} downloads were "
              "in flight on the companion", flush=True)
    n["processes"] = len(measure.family(nginx_pid))
    os.remove(large)  # done with it
    return {"companion": c, "nginx": n, "file_connections": s.file_connections,
            "large_runs": s.large_runs, "downloads": s.downloads, "limit_rate": s.limit_rate,
            "cpu_tick_ms": 1000 / measure.CLK_TCK}
