"""start: fork+exec to listening, and SIGTERM to exit, of each server, timed by start_probe; and
of the floor, a C program that only binds, listens and accepts one connection. The companion and
the floor take turns run by run, so that the machine's drift weighs on both alike."""

import os

from .servers import COMPANION_PORT, HOST


def _spread(words):
    # "listen_us MEDIAN MIN MAX stop_us MEDIAN MIN MAX"
    listen = [int(w) for w in words[1:4]]
    stop = [int(w) for w in words[5:8]]
    return {"listen_us": dict(zip(("median", "min", "max"), listen)),
            "stop_us": dict(zip(("median", "min", "max"), stop))}


def _time(rig, name, port, *programs, env=None):
    argv = [rig.helper("start_probe"), str(rig.s.start_runs), HOST, str(port)]
    for i, program in enumerate(programs):
        argv += (["--"] if i else []) + program
    out = rig.lab.output(argv, env=env, stderr=f"start-{name}.log", what=f"timing {name}'s start")
    lines = out.strip().splitlines()[-len(programs):]
    return [_spread(line.split()) for line in lines]


def run(rig):
    print(f"bench: start-to-listening time, {rig.s.start_runs} runs each", flush=True)
    companion, floor = _time(rig, "companion", COMPANION_PORT, [rig.companion_bin, rig.sample],
                             [rig.helper("floor_listen"), str(COMPANION_PORT)],
                             env=rig.companion_env)
    nginx, = _time(rig, "nginx", rig.s.nginx_port, rig.nginx_cmd)
    if os.path.exists(rig.log):
        os.remove(rig.log)
    return {"companion": companion, "nginx": nginx, "floor": floor, "runs": rig.s.start_runs}
