"""handoff: a second start handing its path to a running companion (hyperfine, exec to exit)
beside the floor, a C client that sends the same request and reads the reply; and the start-up
probe with nothing listening (the program's own app::alreadyRunning)."""

import json

from . import measure
from .lab import BenchError
from .servers import COMPANION_PORT, HOST, refuse_taken_port

HANDED = "handed the requested file(s) off"


def _hyperfine(rig, name, command, env=None):
    s = rig.s
    status = rig.lab.run(["hyperfine", "--shell=none", "--style", "basic", "--warmup",
                          str(s.handoff_warmup), "--runs", str(s.handoff_runs), "--export-json",
                          rig.lab.path(f"{name}.json"), command],
                         env=env, check=False, stdout=f"{name}.txt", stderr=f"{name}.err")
    if status != 0:
        return None
    with open(rig.lab.path(f"{name}.json")) as f:
        times = json.load(f)["results"][0]
    return {k: times[k] * 1e6 for k in ("median", "mean", "min", "max")}


def _probe(rig, runs):
    """probe_timer's line: first_us F probe_us MED MIN MAX connect_us MED MIN MAX."""
    words = rig.lab.output([rig.helper("probe_timer"), str(runs), HOST, str(COMPANION_PORT)],
                           what="the probe timer").split()
    return [int(w) for w in words if w.isdigit()]


def run(rig):
    s = rig.s
    rig.start_companion(rig.sample)
    before = rig.log_count(HANDED)
    print(f"bench: hand-off: hyperfine, {s.handoff_warmup} warm-up + {s.handoff_runs} runs of a "
          "second start with one path, then the C client and /bin/true", flush=True)
    # The second starts share the companion's environment: its log, and the stand-in xdg-open.
    second = _hyperfine(rig, "handoff", f"{rig.companion_bin} {rig.sample}", rig.companion_env)
    if second is None:
        rig.must_run("during the hand-off runs")
        raise BenchError("hyperfine failed: " + rig.lab.read("handoff.err")[-2000:])
    handed = rig.log_count(HANDED) - before
    if handed < s.handoff_warmup + s.handoff_runs:
        raise BenchError(f"only {handed} of {s.handoff_warmup + s.handoff_runs} second starts "
                         "handed their path off")
    rig.must_answer("after the hand-off runs")
    floor = _hyperfine(rig, "handoff-floor",
                       f"{rig.helper('floor_handoff')} {COMPANION_PORT} {rig.sample}")
    if floor is None:
        rig.must_run("during the floor's runs")
        raise BenchError("hyperfine failed on the floor client: "
                         + rig.lab.read("handoff-floor.err")[-2000:])
    true = _hyperfine(rig, "handoff-true", "/bin/true")
    if true is None:
        raise BenchError("hyperfine failed on /bin/true")

    rig.stop_companion()
    refuse_taken_port(COMPANION_PORT, "the probe timing")
    print(f"bench: start-up probe with nothing listening: {s.probe_processes} fresh processes, "
          f"then {s.probe_runs} warm calls", flush=True)
    cold = [_probe(rig, 1)[0] for _ in range(s.probe_processes)]
    warm = _probe(rig, s.probe_runs)
    return {"floor": {"second_start_us": floor},
            "companion": {"second_start_us": second, "true_us": true,
                          "probe_cold_us": measure.spread(cold),
                          "probe_warm_us": warm[1], "connect_us": warm[4]},
            "runs": s.handoff_runs, "warmup": s.handoff_warmup,
            "probe_processes": s.probe_processes, "probe_runs": s.probe_runs}
