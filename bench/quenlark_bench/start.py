"""start: fork+exec to listening, and SIGTERM to exit, of each server, timed by start_probe; and
of the floor, a C program that only binds, listens and accepts one connection."""

import os

from .servers import COMPANION_PORT, HOST


def _time(rig, name, port, argv, env=None):
    out = rig.lab.output([rig.helper("start_probe"), str(rig.s.start_runs), HOST, str(port), *argv],
                         env=env, stderr=f"start-{name}.log", what=f"timing {name}'s start")
    # "listen_us MEDIAN MIN MAX stop_us MEDIAN MIN MAX"
    words = out.split()
    listen = [int(w) for w in words[1:4]]
    stop = [int(w) for w in words[5:8]]
    return {"listen_us": dict(zip(("median", "min", "max"), listen)),
            "stop_us": dict(zip(("median", "min", "max"), stop))}


def run(rig):
    print(f"bench: start-to-listening time, {rig.s.start_runs} runs each", flush=True)
    companion = _time(rig, "companion", COMPANION_PORT, [rig.companion_bin, rig.sample],
                      env=rig.companion_env)
    nginx = _time(rig, "nginx", rig.s.nginx_port, rig.nginx_cmd)
    floor = _time(rig, "floor", COMPANION_PORT,
                  [rig.helper("floor_listen"), str(COMPANION_PORT)])
    if os.path.exists(rig.log):
        os.remove(rig.log)
    return {"companion": companion, "nginx": nginx, "floor": floor, "runs": rig.s.start_runs}
