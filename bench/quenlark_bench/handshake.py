"""handshake: idle memory with one file, and handshake throughput against nginx serving a static
file that holds the very same body: on kept-alive connections, and with a new connection for
each request (what the companion does once per connection, such as looking up who made it,
shows there)."""

import filecmp
import os

from . import measure
from .lab import BenchError


def run(rig):
    lab = rig.lab
    pid = rig.start_companion(rig.sample)
    c = {"rss_idle_kib": measure.rss_kib(pid), "threads": measure.threads(pid)}

    body = lab.path("www", "plix", "handshake")
    code, c["head_bytes"], body_bytes = rig.fetch(rig.url("/plix/handshake"), out=body)
    with open(body, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if code != 200 or '"fileName":"sample.txt"' not in text:
        raise BenchError(f"the handshake answered {code} with {text!r}")
    os.chmod(body, 0o644)

    nginx_pid = rig.start_nginx()
    code, head_bytes, _ = rig.fetch(rig.nginx_url("/plix/handshake"), out=lab.path("nginx.txt"))
    if code != 200 or not filecmp.cmp(body, lab.path("nginx.txt"), shallow=False):
        raise BenchError(f"nginx answered {code}, or other bytes than the companion's body")
    n = {"rss_idle_kib": measure.family_rss_kib(nginx_pid), "head_bytes": head_bytes,
         "processes": len(measure.family(nginx_pid))}

    print(f"bench: handshake: wrk -t1 -c{rig.s.connections}, {rig.s.warmup_seconds}s warm-up, "
          f"then {rig.s.rounds} rounds of {rig.s.seconds}s, companion and nginx taking turns",
          flush=True)
    before = rig.log_count("handshake from Origin")
    turns = rig.wrk_turns({"companion": (rig.url("/plix/handshake"), rig.s.connections),
                           "nginx": (rig.nginx_url("/plix/handshake"), rig.s.connections)},
                          rig.s.rounds)
    wrk_c, wrk_n = turns["companion"], turns["nginx"]
    # While the companion logs each handshake, every reply wrk counted (warm-up aside) must
    # have come from the handshake handler. Once the log has rotated, the lines before the
    # rotation are gone from it, and nothing can be counted.
    handled = rig.log_count("handshake from Origin") - before
    if before > 0 and not rig.log_rotated() and handled < wrk_c["requests_all_rounds"]:
        raise BenchError(f"the companion logged {handled} handshakes but wrk counted "
                         f"{wrk_c['requests_all_rounds']} replies")
    close = ["Connection: close"]
    wrk_close_c = rig.wrk("companion-close", rig.url("/plix/handshake"), rig.s.connections, close)
    wrk_close_n = rig.wrk("nginx-close", rig.nginx_url("/plix/handshake"), rig.s.connections,
                          close)
    rig.must_answer("after the handshake load")
    c.update(wrk=wrk_c, wrk_close=wrk_close_c, rss_after_kib=measure.rss_kib(pid),
             rss_peak_kib=measure.hwm_kib(pid))
    n.update(wrk=wrk_n, wrk_close=wrk_close_n, rss_after_kib=measure.family_rss_kib(nginx_pid))
    return {"companion": c, "nginx": n, "body_bytes": body_bytes,
            "connections": rig.s.connections}
