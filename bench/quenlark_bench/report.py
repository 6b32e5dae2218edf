"""Results: written as JSON, and rendered from that JSON as the side-by-side table. Given several
results files (python3 -m quenlark_bench.report A.json B.json ...) each figure shows its range
over the runs and each goal how many runs met it."""

import dataclasses
import json
import os
import sys
import textwrap

from . import goals
from .goals import figure


def write(path, doc):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    doc["goals"] = goals.evaluate(doc)
    with open(path + ".new", "w") as f:
        json.dump(doc, f, indent=2)
        f.write("\n")
    os.replace(path + ".new", path)


def load(path):
    with open(path) as f:
        return json.load(f)


# --- figures as text ----------------------------------------------------------------------------

def count(v):
    return f"{v:.0f}"


def ms(us):
    return f"{us / 1000:.2f}"


def mib(kib):
    return f"{kib / 1024:.2f}"


def mib_s(b):
    return f"{b / 1048576:.0f}"


def dec1(v):
    return f"{v:.1f}"


def dec2(v):
    return f"{v:.2f}"


def top(calls):
    return ", ".join(f"{name} {n}" for name, n in calls)


@dataclasses.dataclass(frozen=True)
class Row:
    group: str
    label: str  # may name settings: {seconds}
    c: tuple = ()  # (template, (path, format), ...) under the group's results
    n: tuple = ()
    extra: tuple = ()
    goal: str = ""  # a name in goals.GOALS
    ratio: str = ""  # a path under companion/nginx: the last column shows companion / nginx


def both(template, path, fmt):
    return {"c": (template, (f"companion.{path}", fmt)), "n": (template, (f"nginx.{path}", fmt))}


def one(template, *parts):
    return (template, *parts)


ROWS = [
    Row("handshake", "handshake req/s ({seconds}s)", **both("{}", "wrk.requests_per_s", count),
        goal="handshake"),
    Row("handshake", "  latency p99", **both("{} ms", "wrk.p99_us", ms)),
    Row("handshake", "  a new connection per request, req/s",
        **both("{}", "wrk_close.requests_per_s", count), ratio="wrk_close.requests_per_s"),
    Row("handshake", "  reply headers (bytes)", **both("{}", "head_bytes", count),
        extra=one("body {} bytes both", ("body_bytes", count))),
    Row("handshake", "RSS idle, one file", **both("{} MiB", "rss_idle_kib", mib), goal="idle_rss"),
    Row("handshake", "RSS after handshake load", **both("{} MiB", "rss_after_kib", mib)),
    Row("handshake", "RSS peak (VmHWM)", c=one("{} MiB", ("companion.rss_peak_kib", mib))),
    Row("start", "start to listening, median", **both("{} ms", "listen_us.median", ms),
        goal="start"),
    Row("start", "  floor: C bind, listen, accept",
        c=one("{} ms (min {})", ("floor.listen_us.median", ms), ("floor.listen_us.min", ms)),
        goal="start_floor"),
    Row("start", "  min, max ({start_runs} runs)",
        c=one("min {}, max {} ms", ("companion.listen_us.min", ms),
              ("companion.listen_us.max", ms)),
        n=one("min {}, max {} ms", ("nginx.listen_us.min", ms), ("nginx.listen_us.max", ms))),
    Row("start", "SIGTERM to exit, median", **both("{} ms", "stop_us.median", ms)),
    Row("file", "1 MiB file req/s (-c{file_connections})", **both("{}", "wrk.requests_per_s",
                                                                  count), goal="small_file"),
    Row("file", "  transfer/s, latency p99",
        c=one("{} MiB/s, {} ms", ("companion.wrk.bytes_per_s", mib_s),
              ("companion.wrk.p99_us", ms)),
        n=one("{} MiB/s, {} ms", ("nginx.wrk.bytes_per_s", mib_s), ("nginx.wrk.p99_us", ms))),
    Row("file", "1 GiB download, best of {large_runs}",
        **both("{} MiB/s", "large.best_bytes_per_s", mib_s), goal="large_file"),
    Row("file", "  CPU ms per GiB sent", **both("{} ms", "large.cpu_ms_per_gib", count),
        goal="large_cpu"),
    Row("file", "  the same in 10 ms ticks", **both("{} ms", "large.cpu_ms_per_gib_ticks", count)),
    Row("file", "  with the client's (curl)", **both("{} ms", "large.cpu_ms_per_gib_with_client",
                                                      count)),
    Row("file", "RSS idle, two files", c=one("{} MiB", ("companion.rss_idle_kib", mib)),
        extra=one("fresh start")),
    Row("file", "RSS growth, {downloads} downloads",
        **both("{} MiB", "downloads.growth_kib", mib), goal="downloads_rss"),
    Row("file", "  per download", **both("{} KiB", "downloads.per_download_kib", dec1),
        extra=one("in flight: {} / {}", ("companion.downloads.in_flight", count),
                  ("nginx.downloads.in_flight", count))),
    Row("file", "RSS after wrk + 1 GiB reads", c=one("{} MiB", ("companion.rss_after_kib", mib)),
        extra=one("peak (VmHWM) {} MiB", ("companion.rss_peak_kib", mib))),
    Row("ranges", "{range_requests} unread, 16,000 x 0-0: RSS",
        **both("{} MiB", "overlapping.peak_kib", mib), goal="ranges_overlapping"),
    Row("ranges", "  growth; RSS after they left",
        c=one("{}; {} MiB", ("companion.overlapping.growth_kib", mib), ("companion.overlapping.after_kib", mib)),
        n=one("{}; {} MiB", ("nginx.overlapping.growth_kib", mib), ("nginx.overlapping.after_kib", mib))),
    Row("ranges", "  reply status, Content-Length",
        c=one("{}, {}", ("companion.overlapping.status", count), ("companion.overlapping.content_length", count)),
        n=one("{}, {}", ("nginx.overlapping.status", count), ("nginx.overlapping.content_length", count)),
        extra=one("{} ranges asked", ("companion.overlapping.ranges", count))),
    Row("ranges", "{range_requests} unread, disjoint: RSS",
        **both("{} MiB", "disjoint.peak_kib", mib), goal="ranges_disjoint"),
    Row("ranges", "  growth; RSS after they left",
        c=one("{}; {} MiB", ("companion.disjoint.growth_kib", mib), ("companion.disjoint.after_kib", mib)),
        n=one("{}; {} MiB", ("nginx.disjoint.growth_kib", mib), ("nginx.disjoint.after_kib", mib))),
    Row("ranges", "  reply status, Content-Length",
        c=one("{}, {}", ("companion.disjoint.status", count), ("companion.disjoint.content_length", count)),
        n=one("{}, {}", ("nginx.disjoint.status", count), ("nginx.disjoint.content_length", count)),
        extra=one("{} ranges asked", ("companion.disjoint.ranges", count))),
    Row("ranges", "{range_requests} unread, 200 disjoint: RSS",
        **both("{} MiB", "capped.peak_kib", mib), goal="ranges_capped"),
    Row("ranges", "  growth; RSS after they left",
        c=one("{}; {} MiB", ("companion.capped.growth_kib", mib), ("companion.capped.after_kib", mib)),
        n=one("{}; {} MiB", ("nginx.capped.growth_kib", mib), ("nginx.capped.after_kib", mib))),
    Row("ranges", "  reply status, Content-Length",
        c=one("{}, {}", ("companion.capped.status", count), ("companion.capped.content_length", count)),
        n=one("{}, {}", ("nginx.capped.status", count), ("nginx.capped.content_length", count))),
    Row("tail", "tail: {tail_streams} idle streams, CPU",
        c=one("{} % of a core", ("companion.idle.cpu_pct", dec2)), goal="tail_cpu"),
    Row("tail", "  RSS with them open", c=one("{} MiB", ("companion.idle.rss_open_kib", mib)),
        goal="tail_rss"),
    Row("tail", "  RSS growth over idle",
        c=one("{} MiB", ("companion.idle.growth_open_kib", mib)),
        extra=one("{} KiB per stream", ("companion.idle.per_stream_kib", dec1))),
    Row("tail", "  RSS after they left", c=one("{} MiB", ("companion.idle.rss_after_kib", mib)),
        extra=one("idle before: {} MiB", ("companion.idle.rss_idle_kib", mib))),
    Row("tail", "  syscalls per stream per poll",
        c=one("{}", ("companion.idle.strace.per_stream_poll", dec2)),
        extra=one("{} in {} s (strace -c -f)", ("companion.idle.strace.calls", count),
                  ("companion.idle.strace.seconds", dec2))),
    Row("tail", "  metadata reads per stream poll",
        c=one("{}", ("companion.idle.strace.metadata_per_stream_poll", dec2)), goal="tail_tick"),
    Row("tail", "  most frequent syscalls", extra=one("{}", ("companion.idle.strace.top", top))),
    Row("tail", "  handshake while open",
        c=one("200 in {} ms", ("companion.idle.handshake_ms", dec1))),
    Row("tail", "tail: 10,000 idle streams, CPU",
        c=one("{} % of a core", ("companion.many.cpu_pct", dec2)), goal="tail_many_cpu"),
    Row("tail", "  RSS with them open", c=one("{} MiB", ("companion.many.rss_open_kib", mib)),
        goal="tail_many_rss", extra=one("{} KiB per stream", ("companion.many.per_stream_kib", dec1))),
    Row("tail", "tail: 1 GiB snapshot, RSS growth",
        c=one("{} MiB", ("companion.snapshot.growth_kib", mib)), goal="snapshot_rss"),
    Row("tail", "  snapshot read rate",
        c=one("{} MiB/s", ("companion.snapshot.bytes_per_s", mib_s)),
        extra=one("{} s for {} bytes", ("companion.snapshot.seconds", dec1),
                  ("companion.snapshot.body_bytes", count))),
    Row("handoff", "second start hand-off, median",
        c=one("{} ms", ("companion.second_start_us.median", ms)), goal="handoff"),
    Row("handoff", "  mean, min, max ({handoff_runs} runs)",
        c=one("mean {}, min {}, max {} ms", ("companion.second_start_us.mean", ms),
              ("companion.second_start_us.min", ms), ("companion.second_start_us.max", ms)),
        goal="handoff_max", extra=one("/bin/true: {} ms median", ("companion.true_us.median", ms))),
    Row("handoff", "  floor: C client, same request",
        c=one("{} ms (min {})", ("floor.second_start_us.median", ms),
              ("floor.second_start_us.min", ms)), goal="handoff_floor"),
    Row("handoff", "probe, nothing listening, cold",
        c=one("{} ms", ("companion.probe_cold_us.median", ms)), goal="probe"),
    Row("handoff", "  warm; bare refused connect()",
        c=one("{} ms; {} ms", ("companion.probe_warm_us", ms), ("companion.connect_us", ms)),
        goal="probe_max", extra=one("cold max {} ms", ("companion.probe_cold_us.max", ms))),
]


def _spread(values, fmt):
    """One value, or the range of several, as text; None when no run has it."""
    have = [v for v in values if v is not None]
    if not have:
        return None
    if not all(isinstance(v, (int, float)) for v in have):
        return fmt(have[0])
    lo, hi = fmt(min(have)), fmt(max(have))
    return lo if lo == hi else f"{lo}..{hi}"


def _cell(docs, group, layout):
    if not layout:
        return ""
    template, *parts = layout
    texts = [_spread([figure(d, f"{group}.{path}") for d in docs], fmt) for path, fmt in parts]
    return "n/a" if None in texts else template.format(*texts)


def _verdict(docs, row):
    words = []
    if row.ratio:
        values = []
        for d in docs:
            c = figure(d, f"{row.group}.companion.{row.ratio}")
            n = figure(d, f"{row.group}.nginx.{row.ratio}")
            values.append(c / n if c is not None and n else None)
        words.append(f"{_spread(values, dec2) or 'n/a'} x nginx")
    if row.goal:
        g = goals.BY_NAME[row.goal]
        values = [goals.value(d, g) for d in docs]
        met = sum(goals.holds(g, v, d) for v, d in zip(values, docs))
        ran = sum(v is not None and goals.bound(d, g) is not None for v, d in zip(values, docs))
        if g.ratio:
            words.append(f"{_spread(values, dec2) or 'n/a'} x {g.peer}, goal {g.op} {g.shown}")
        else:
            words.append(f"goal {g.of + ' ' if g.of else ''}{g.op} {g.shown}")
        if ran == 0:
            words[-1] += ": not judged"
        elif met == ran or met == 0:
            words[-1] += ": met" if met else ": MISSED"
        else:
            words[-1] += f": MISSED in {ran - met} of {ran}"
    extra = _cell(docs, row.group, row.extra)
    if extra:
        words.append(extra)
    return "; ".join(words)


def _notes(doc):
    s, g = doc["settings"], doc["groups"]
    notes = []
    if "handshake" in g or "file" in g:
        procs = figure(doc, "handshake.nginx.processes") or figure(doc, "file.nginx.processes")
        notes.append(f"nginx RSS sums master and {(procs or 1) - 1} workers; wrk: 1 thread, "
                     f"{s['warmup_seconds']}s warm-up, then {s.get('rounds', 1)} rounds of "
                     f"{s['seconds']}s per server taking turns, the median round shown")
        if doc.get("meta", {}).get("pinned"):
            notes.append("servers on one CPU, wrk and the 1 GiB downloads' curl on another")
    if "handshake" in g:
        notes.append(f"handshake: {s['connections']} connections")
    if "start" in g:
        notes.append("start time: fork+exec to first accepted connect(), 100 us polling; floor: "
                     "bench/floor_listen.c, taking turns with the companion run by run")
    if "file" in g:
        notes += [f"1 MiB file: {s['file_connections']} connections",
                  f"1 GiB: curl to /dev/null from the page cache, the servers taking turns; CPU = "
                  f"time on a CPU of every thread (schedstat, ns), median of {s['large_runs']} "
                  f"downloads, and utime+stime over all ({g['file']['cpu_tick_ms']:.0f} ms ticks); "
                  "nginx: master+workers",
                  f"downloads: curl --limit-rate {s['limit_rate']} each, growth = highest of 6 RSS "
                  "samples over the RSS just before"]
    if "ranges" in g:
        notes.append(f"ranges: a {g['ranges']['file_bytes'] // 1000000} MB file, "
                     f"{s['range_requests']} connections each send one request and never read "
                     "(4 KiB receive buffer), RSS = highest of 6 samples while all are held, "
                     "after = 2 s after they reset; a fresh companion per kind")
    if "tail" in g:
        idle = g["tail"]["companion"]["idle"]
        snap = g["tail"]["companion"]["snapshot"]
        how = "VmHWM (reset before) and" if snap["hwm_reset"] else "highest of"
        notes += [f"tail: no nginx peer (no such route); {s['tail_streams']} streams on a 4 KiB "
                  f"file, CPU = utime+stime over {s['tail_seconds']}s of wall time "
                  f"({idle['cpu_ticks']} ticks), RSS = highest of 1 s samples; all "
                  f"{idle['held']} streams open in the companion, every snapshot checked, opened "
                  f"in {idle['ready_ms']} ms",
                  f"1 GiB snapshot: 1024-byte text lines, JSON string length checked, peak = "
                  f"{how} {snap['samples']} samples"]
    if "handoff" in g:
        notes += [f"hand-off: exit_timer, fork+exec to exit of 'quenlark-companion PATH' "
                  "with a companion running (which catalogues the file and runs a no-op xdg-open "
                  f"each time), {s['handoff_warmup']} warm-up rounds; floor: bench/floor_handoff.c "
                  "sending the same request bytes and reading the reply up to its status line, "
                  "as the second start does, against the "
                  "same companion, taking turns with it run by run",
                  "probe: the program's own app::alreadyRunning() from the release library with "
                  "nothing listening (loopback refuses the connect at once); cold = first call in "
                  f"each of {s['probe_processes']} fresh processes (median), warm = median of "
                  f"{s['probe_runs']}; a real start cannot time it alone, as it then becomes the "
                  "companion"]
    return notes


def render(docs):
    """The table of one run, or of the ranges over several."""
    first = docs[0]
    meta, settings = first["meta"], first["settings"]
    threads = _spread([d["meta"].get("companion_threads") for d in docs], count) or "?"
    lines = [f"Quenlark Companion vs nginx {meta['nginx_version']} on {meta['host']} "
             f"({meta['cores']} cores, companion {threads} threads, nginx "
             f"{settings['nginx_workers']} workers)"]
    if len(docs) > 1:
        lines.append(f"range over {len(docs)} runs, {docs[0]['meta']['when']} .. "
                     f"{docs[-1]['meta']['when']}")
    if any(d["settings"]["ignore_sigpipe"] for d in docs):
        lines.append("NOTE: the companion ran with SIGPIPE ignored (BENCH_IGNORE_SIGPIPE=1), "
                     "unlike in use")
    table = [("metric", "companion", "nginx", "ratio / goal")]
    for row in ROWS:
        if not any(row.group in d["groups"] for d in docs):
            continue
        c = _cell(docs, row.group, row.c)
        if c == "n/a" and not row.n:
            continue  # a figure this run did not take (strace off)
        if not row.c and _cell(docs, row.group, row.extra) == "n/a":
            continue
        table.append((row.label.format(**settings), c, _cell(docs, row.group, row.n),
                      _verdict(docs, row)))
    widths = [max(len(r[i]) for r in table) + 2 for i in range(3)]
    if len(table) > 1:
        for r in table:
            lines.append("".join(t.ljust(w) for t, w in zip(r, widths)) + r[3])
        lines.append(textwrap.fill(f"({'; '.join(_notes(first))})", 100))
    for d in docs:
        for group, why in d.get("failures", {}).items():
            lines.append(f"FAILED {group}: {why}")
    return "\n".join(lines)


def main(argv):
    if not argv:
        print("usage: python3 -m quenlark_bench.report RESULTS.json...", file=sys.stderr)
        return 2
    print(render([load(p) for p in argv]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
