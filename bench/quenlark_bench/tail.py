"""tail: the tail route (server-sent events), with no nginx peer (it has no such route): many
idle streams on a file that does not change, and one stream reading a 1 GiB snapshot."""

import os
import resource
import signal
import time

from . import measure
from .file import LARGE, need_room, warm_page_cache
from .lab import BenchError
from .servers import COMPANION_PORT, HOST, ORIGIN

STRACE_SECONDS = 5
# The stream count the goal for many open streams is set at (a desktop with many pages open on
# one log, or one page reconnecting without closing); measured beside BENCH_TAIL_STREAMS.
MANY_STREAMS = 10000
METADATA_CALLS = {"stat", "lstat", "fstat", "newfstatat", "statx"}


def _need_open_files(n):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < n:
        if hard != resource.RLIM_INFINITY and hard < n:
            raise BenchError(f"{n} open files are needed, but the hard limit is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (n, hard))


def _json_chars(path):
    """Characters of the JSON string of a text whose only escaped character is the newline."""
    with open(path, "rb") as f:
        data = f.read()
    return len(data) + data.count(b"\n")


def _wait_line(lab, name, prefix, proc, seconds):
    deadline = time.monotonic() + seconds
    while True:
        for line in lab.read(name).splitlines():
            if line.startswith(prefix):
                return line.split()[1:]
        if proc.poll() is not None or time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def _strace(rig, pid):
    """Syscalls of the companion, all threads, over a few seconds: (seconds, {name: calls})."""
    table = rig.lab.path("tail-strace.txt")
    start = time.monotonic()
    proc = rig.lab.spawn(["strace", "-c", "-f", "-q", "-p", str(pid), "-o", table],
                         stderr="tail-strace.log")
    time.sleep(STRACE_SECONDS)
    proc.send_signal(signal.SIGINT)  # strace detaches and writes its table
    rig.lab.stop(proc, grace=10)
    seconds = time.monotonic() - start
    calls = {}
    for line in rig.lab.read("tail-strace.txt").splitlines():
        words = line.split()
        if len(words) >= 5 and words[3].isdigit() and words[-1] != "total":
            calls[words[-1]] = int(words[3])
    return seconds, calls


def _idle_streams(rig, streams, strace):
    s, lab = rig.s, rig.lab
    _need_open_files(streams + 256)
    pid = rig.start_companion(rig.sample)
    r = {"rss_idle_kib": measure.rss_kib(pid)}
    expect = _json_chars(rig.sample)
    print(f"bench: tail: {streams} streams on a 4 KiB file that does not change",
          flush=True)
    client = lab.spawn([rig.helper("tail_client"), "hold", HOST, str(COMPANION_PORT),
                        str(streams), str(s.tail_seconds + 120), ORIGIN,
                        "/plix/tail?index=0", str(expect)],
                       stdout="tail-hold.txt", stderr="tail-hold.log")
    ready = _wait_line(lab, "tail-hold.txt", "ready ", client, 60)
    if ready is None:
        rig.must_run("while the tail streams were opened")
        raise BenchError("the tail client did not see every snapshot within 60 s: "
                         + lab.read("tail-hold.log"))
    ok, failed, mismatched, r["ready_ms"] = (int(w) for w in ready)
    if failed or mismatched or ok != streams:
        raise BenchError(f"of {streams} tail streams {ok} got a snapshot, {failed} failed "
                         f"and {mismatched} snapshots were not {expect} characters long:\n"
                         + lab.read("tail-hold.log"))
    started = rig.log_count("tail started for file[0]")
    if started < streams:
        raise BenchError(f"the companion logged {started} tail starts for {streams} streams")
    r["held"] = measure.open_sockets(pid) - 1  # less the listener
    time.sleep(1)  # past the first polls after the burst

    print(f"bench: tail: CPU and RSS over {s.tail_seconds}s with the streams open", flush=True)
    peak = 0
    t0, before = time.monotonic(), measure.cpu_ticks([pid])
    for _ in range(s.tail_seconds):
        time.sleep(1)
        peak = max(peak, measure.rss_kib(pid))
    ticks, wall = measure.cpu_ticks([pid]) - before, time.monotonic() - t0
    growth = peak - r["rss_idle_kib"]
    r.update(rss_open_kib=peak, growth_open_kib=growth, per_stream_kib=growth / streams,
             cpu_ticks=ticks, cpu_pct=ticks / measure.CLK_TCK / wall * 100)

    out = lab.output(["curl", "-s", "-o", "/dev/null", "--max-time", "10", "-H",
                      f"Origin: {ORIGIN}", "-w", "%{http_code} %{time_total}",
                      rig.url("/plix/handshake")], what="the handshake beside the streams")
    code, secs = out.split()
    if code != "200":
        rig.must_run("with the tail streams open")
        raise BenchError(f"with the tail streams open, the handshake answered {code}")
    r["handshake_ms"] = float(secs) * 1000

    if strace:
        print(f"bench: tail: {STRACE_SECONDS} s of strace -c -f on the companion", flush=True)
        seconds, calls = _strace(rig, pid)
        polls = streams * seconds * 2  # tailPoll is 500 ms
        r["strace"] = {
            "seconds": seconds, "calls": sum(calls.values()),
            "per_stream_poll": sum(calls.values()) / polls,
            "metadata_per_stream_poll": sum(calls.get(n, 0) for n in METADATA_CALLS) / polls,
            "top": sorted(calls.items(), key=lambda kv: -kv[1])[:5]}

    # The client closes every stream at once, as a browser that quits, and reports how many
    # were still open then: the window above measured them all only if none had ended.
    lab.stop(client)
    end = _wait_line(lab, "tail-hold.txt", "end ", client, 0) or ["0", "0", "0"]
    open_at_end, closed_by_server = int(end[0]), int(end[1])
    if open_at_end != streams or closed_by_server:
        raise BenchError(f"{open_at_end} of {streams} tail streams were open at the end "
                         f"({closed_by_server} ended by the companion)")
    deadline = time.monotonic() + 10
    while measure.open_sockets(pid) > 1 and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(1)
    rig.must_answer("after the tail streams left")
    r["rss_after_kib"] = measure.rss_kib(pid)
    return r


def _large_snapshot(rig):
    s, lab = rig.s, rig.lab
    need_room(lab, LARGE)
    big = lab.big_file("tail-large.txt")
    # 1023 printable characters that JSON leaves alone, and the newline: 1024-byte lines.
    words = "quenlark tail bench 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz "
    block = ((words * 13)[:1023] + "\n").encode() * 1024
    print("bench: tail: writing a 1 GiB text file and reading it into the page cache", flush=True)
    with open(big, "wb") as f:
        for _ in range(LARGE // len(block)):
            f.write(block)
    warm_page_cache(lab, big)
    expect = LARGE + LARGE // 1024
    pid = rig.start_companion(big)
    r = {"rss_idle_kib": measure.rss_kib(pid)}
    reset = measure.reset_hwm(pid)
    print(f"bench: tail: one stream reads the 1 GiB snapshot (at most {s.tail_drain_seconds}s)",
          flush=True)
    status = lab.run([rig.helper("tail_client"), "drain", HOST, str(COMPANION_PORT), ORIGIN,
                      "/plix/tail?index=0", str(s.tail_drain_seconds), str(pid)],
                     check=False, stdout="tail-drain.txt", stderr="tail-drain.log")
    if status != 0:
        rig.must_run("while it sent the 1 GiB snapshot")
        raise BenchError("reading the 1 GiB snapshot failed: " + lab.read("tail-drain.log"))
    words = lab.read("tail-drain.txt").split()
    got = {k: int(v) for k, v in zip(words[::2], words[1::2])}
    if got["snapshot_chars"] != expect:
        raise BenchError(f"the 1 GiB snapshot's JSON string has {got['snapshot_chars']} "
                         f"characters, not {expect}")
    peak = max(got["rss_peak_kib"], measure.hwm_kib(pid) if reset else 0)
    rig.must_answer("after the 1 GiB snapshot")
    rig.stop_companion()
    os.remove(big)
    r.update(peak_kib=peak, growth_kib=peak - r["rss_idle_kib"], body_bytes=got["body_bytes"],
             seconds=got["ms"] / 1000, bytes_per_s=got["body_bytes"] / max(got["ms"], 1) * 1000,
             samples=got["rss_samples"], hwm_reset=reset)
    return r


def run(rig):
    s = rig.s
    idle = _idle_streams(rig, s.tail_streams, s.strace)
    many = idle if s.tail_streams == MANY_STREAMS else _idle_streams(rig, MANY_STREAMS, False)
    return {"companion": {"idle": idle, "many": many, "snapshot": _large_snapshot(rig)},
            "streams": s.tail_streams, "many_streams": MANY_STREAMS, "seconds": s.tail_seconds}
