"""handoff: a second start handing its path to a running companion (exec to exit) beside the
floor, a C client that sends the same request and reads the reply, the two taking turns; and the
start-up probe with nothing listening (the program's own app::alreadyRunning)."""

from . import measure
from .lab import BenchError
from .servers import COMPANION_PORT, HOST, refuse_taken_port

HANDED = "handed the requested file(s) off"


def _exit_times(rig, name, programs, env=None):
    """exit_timer's lines, one per program: us MEDIAN MEAN MIN MAX; the programs take turns."""
    s = rig.s
    argv = [rig.helper("exit_timer"), str(s.handoff_runs), str(s.handoff_warmup)]
    for i, program in enumerate(programs):
        argv += (["--"] if i else []) + program
    status = rig.lab.run(argv, env=env, check=False, stdout=f"{name}.txt", stderr=f"{name}.err")
    if status != 0:
        return None
    lines = rig.lab.read(f"{name}.txt").strip().splitlines()[-len(programs):]
    return [dict(zip(("median", "mean", "min", "max"), (float(w) for w in line.split()[1:5])))
            for line in lines]


def _probe(rig, runs):
    """probe_timer's line: first_us F probe_us MED MIN MAX connect_us MED MIN MAX, then the
    program's probe_timeout_us P handoff_timeout_us H."""
    words = rig.lab.output([rig.helper("probe_timer"), str(runs), HOST, str(COMPANION_PORT)],
                           what="the probe timer").split()
    return [int(w) for w in words if w.isdigit()]


def run(rig):
    s = rig.s
    rig.start_companion(rig.sample)
    before = rig.log_count(HANDED)
    print(f"bench: hand-off: {s.handoff_warmup} warm-up + {s.handoff_runs} rounds of a second "
          "start with one path, the C client sending the same request, and /bin/true, taking turns",
          flush=True)
    # The second starts share the companion's environment: its log, and the stand-in xdg-open.
    times = _exit_times(rig, "handoff", [[rig.companion_bin, rig.sample],
                                         [rig.helper("floor_handoff"), str(COMPANION_PORT),
                                          rig.sample],
                                         ["/bin/true"]], rig.companion_env)
    if times is None:
        rig.must_run("during the hand-off runs")
        raise BenchError("exit_timer failed: " + rig.lab.read("handoff.err")[-2000:])
    second, floor, true = times
    handed = rig.log_count(HANDED) - before
    if handed < s.handoff_warmup + s.handoff_runs:
        raise BenchError(f"only {handed} of {s.handoff_warmup + s.handoff_runs} second starts "
                         "handed their path off")
    rig.must_answer("after the hand-off runs")

    rig.stop_companion()
    refuse_taken_port(COMPANION_PORT, "the probe timing")
    print(f"bench: start-up probe with nothing listening: {s.probe_processes} fresh processes, "
          f"then {s.probe_runs} warm calls", flush=True)
    cold = [_probe(rig, 1)[0] for _ in range(s.probe_processes)]
    warm = _probe(rig, s.probe_runs)
    return {"floor": {"second_start_us": floor},
            "companion": {"second_start_us": second, "true_us": true,
                          "probe_cold_us": measure.spread(cold),
                          "probe_warm_us": warm[1], "connect_us": warm[4],
                          "timeouts_us": {"probe": warm[7], "handoff": warm[8]}},
            "runs": s.handoff_runs, "warmup": s.handoff_warmup,
            "probe_processes": s.probe_processes, "probe_runs": s.probe_runs}
