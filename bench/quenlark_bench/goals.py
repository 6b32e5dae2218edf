"""The goals, in one table: each names a figure of results.json, a bound and how the table
shows it. A ratio goal bounds the companion's figure over its peer's in the same run: nginx's,
or the floor's (the minimal C program of bench/ that does the same exchange)."""

import dataclasses


@dataclasses.dataclass(frozen=True)
class Goal:
    name: str
    group: str
    figure: str  # dotted path under the group's results (ratio goals: under companion/nginx)
    op: str  # "<=" or ">="
    limit: float | None  # None: the run's own figure `limit_from` is the bound
    shown: str  # the limit as the table writes it
    why: str
    ratio: bool = False
    of: str = ""  # which of the row's figures the goal bounds, when not the first
    peer: str = "nginx"  # what a ratio goal divides by: "nginx" or "floor"
    # The figure of the run that holds the bound, where the program itself says it (its own
    # timeouts, which bench/ reads from it rather than repeating them).
    limit_from: str = ""


GOALS = [
    Goal("idle_rss", "handshake", "companion.rss_idle_kib", "<=", 3072, "3 MiB",
         "resident memory of an idle companion serving one file"),
    Goal("start", "start", "companion.listen_us.median", "<=", 15000, "15 ms",
         "exec to listening, median"),
    Goal("start_floor", "start", "listen_us.median", "<=", 1.5, "1.5x",
         "exec to listening, median, over a C program that binds and listens", ratio=True,
         peer="floor"),
    Goal("handshake", "handshake", "wrk.requests_per_s", ">=", 1.2, "1.2x",
         "handshakes per second over kept-alive connections", ratio=True),
    Goal("small_file", "file", "wrk.requests_per_s", ">=", 1.1, "1.1x",
         "1 MiB file requests per second", ratio=True),
    Goal("large_file", "file", "large.best_bytes_per_s", ">=", 1.0, "1.0x",
         "1 GiB download throughput, best run", ratio=True),
    Goal("large_cpu", "file", "large.cpu_ms_per_gib", "<=", 1.0, "1.0x",
         "CPU time per GiB sent", ratio=True),
    Goal("downloads_rss", "file", "companion.downloads.growth_kib", "<=", 32768, "32 MiB",
         "RSS growth with the overlapping downloads"),
    Goal("ranges_overlapping", "ranges", "companion.overlapping.peak_kib", "<=", 65536, "64 MiB",
         "RSS with the unread requests of 16,000 overlapping ranges held"),
    Goal("ranges_disjoint", "ranges", "companion.disjoint.peak_kib", "<=", 65536, "64 MiB",
         "RSS with the unread requests of disjoint ranges held"),
    Goal("ranges_capped", "ranges", "companion.capped.peak_kib", "<=", 65536, "64 MiB",
         "RSS with the unread requests of 200 disjoint ranges held"),
    Goal("tail_cpu", "tail", "companion.idle.cpu_pct", "<=", 2, "2 %",
         "CPU with the idle tail streams open, % of one core"),
    Goal("tail_rss", "tail", "companion.idle.rss_open_kib", "<=", 24576, "24 MiB",
         "RSS in total with the idle tail streams open"),
    Goal("tail_many_cpu", "tail", "companion.many.cpu_pct", "<=", 2, "2 %",
         "CPU with 10,000 idle tail streams open on one file, % of one core"),
    Goal("tail_many_rss", "tail", "companion.many.rss_open_kib", "<=", 65536, "64 MiB",
         "RSS in total with 10,000 idle tail streams open on one file"),
    Goal("tail_tick", "tail", "companion.idle.strace.metadata_per_stream_poll", "<=", 1, "1",
         "an idle stream's poll (tailPoll) costs one metadata read of the file"),
    Goal("snapshot_rss", "tail", "companion.snapshot.growth_kib", "<=", 16384, "16 MiB",
         "RSS growth while one stream sends a 1 GiB snapshot"),
    Goal("handoff", "handoff", "companion.second_start_us.median", "<=", 10000, "10 ms",
         "second start handing its path off, exec to exit, median"),
    Goal("handoff_floor", "handoff", "second_start_us.median", "<=", 1.2, "1.2x",
         "second start, median, over a C client sending the same request", ratio=True,
         peer="floor"),
    Goal("handoff_max", "handoff", "companion.second_start_us.max", "<=", None, "handOffTimeout",
         "a hand-off of one path takes at most handOffTimeout, slowest run", of="max",
         limit_from="companion.timeouts_us.handoff"),
    Goal("probe", "handoff", "companion.probe_cold_us.median", "<=", 2000, "2 ms",
         "start-up probe with nothing listening, cold call, median"),
    Goal("probe_max", "handoff", "companion.probe_cold_us.max", "<=", None, "probeTimeout",
         "the probe delays a first start by at most probeTimeout, slowest cold call",
         of="cold max", limit_from="companion.timeouts_us.probe"),
]

BY_NAME = {g.name: g for g in GOALS}


def figure(doc, path):
    """The value at a dotted path under doc["groups"], or None."""
    value = doc.get("groups", {})
    for key in path.split("."):
        if not isinstance(value, dict) or key not in value:
            return None
        value = value[key]
    return value


def value(doc, goal):
    """The goal's figure in one run: the companion's, or companion over its peer; None if not
    run."""
    if not goal.ratio:
        return figure(doc, f"{goal.group}.{goal.figure}")
    c = figure(doc, f"{goal.group}.companion.{goal.figure}")
    n = figure(doc, f"{goal.group}.{goal.peer}.{goal.figure}")
    return c / n if c is not None and n else None


def bound(doc, goal):
    """The goal's limit in one run; None when the run did not record the figure that holds it."""
    return figure(doc, f"{goal.group}.{goal.limit_from}") if goal.limit_from else goal.limit


def holds(goal, v, doc):
    limit = bound(doc, goal)
    return v is not None and limit is not None and (v <= limit if goal.op == "<=" else v >= limit)


def evaluate(doc):
    """Every goal whose figure the run has: value, bound and verdict."""
    out = []
    for g in GOALS:
        v = value(doc, g)
        if v is not None and bound(doc, g) is not None:
            out.append({"goal": g.name, "what": g.why, "value": v, "op": g.op,
                        "limit": bound(doc, g), "met": holds(g, v, doc)})
    return out
