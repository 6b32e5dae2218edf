"""The BENCH_* settings, read from the environment once at the start of a run. What each one
means is in the package's header (quenlark_bench/__init__.py); this is their machine side:
default and bounds."""

import dataclasses
import os
import re

from .lab import BenchError


@dataclasses.dataclass(frozen=True)
class Setting:
    name: str  # BENCH_ and this in upper case; the attribute of Settings
    default: str
    kind: str  # "count": minimum..maximum; "rate": curl's --limit-rate; "flag": 0 or 1
    maximum: int = 1
    minimum: int = 1


SETTINGS = [
    Setting("seconds", "10", "count", 600),
    Setting("rounds", "3", "count", 20),
    Setting("warmup_seconds", "2", "count", 600),
    Setting("connections", "64", "count", 10000),
    Setting("file_connections", "16", "count", 10000),
    Setting("large_runs", "5", "count", 20),
    Setting("downloads", "100", "count", 500),
    Setting("limit_rate", "2M", "rate"),
    Setting("start_runs", "20", "count", 1000),
    Setting("range_requests", "100", "count", 1000),
    Setting("tail_streams", "1000", "count", 10000),
    Setting("tail_seconds", "10", "count", 120),
    Setting("tail_drain_seconds", "60", "count", 300),
    Setting("strace", "1", "flag"),
    Setting("handoff_runs", "200", "count", 1000),
    Setting("handoff_warmup", "10", "count", 100, minimum=0),
    Setting("probe_runs", "1000", "count", 100000),
    Setting("probe_processes", "10", "count", 100),
    Setting("nginx_port", "47822", "count", 65535),
    Setting("nginx_workers", "2", "count", 64),
    Setting("ignore_sigpipe", "0", "flag"),
    Setting("pin", "1", "flag"),
    Setting("enforce", "0", "flag"),
    Setting("keep", "0", "flag"),
]

_RATE = re.compile(r"[1-9][0-9]*[kKmMgG]?")


class Settings:
    """One attribute per setting: an int, except the rate, which stays curl's text."""

    def __init__(self, environ=None):
        environ = os.environ if environ is None else environ
        for s in SETTINGS:
            key = "BENCH_" + s.name.upper()
            setattr(self, s.name, _parse(key, environ.get(key, "").strip() or s.default, s))

    def as_dict(self):
        return {s.name: getattr(self, s.name) for s in SETTINGS}


def _parse(key, text, s):
    if s.kind == "rate":
        if not _RATE.fullmatch(text):
            raise BenchError(f"{key} must be a curl rate such as 2M, not {text!r}")
        return text
    low = 0 if s.kind == "flag" else s.minimum
    if not text.isdigit() or not low <= int(text) <= s.maximum:
        raise BenchError(f"{key} must be a whole number from {low} to {s.maximum}, not {text!r}")
    return int(text)
