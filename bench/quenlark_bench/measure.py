"""What /proc tells about a server: CPU time, memory, threads, children and sockets."""

import os
import resource
import statistics

CLK_TCK = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid):
    """The fields of /proc/PID/stat after the parenthesised name (state first), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2:].split()


def running(pid):
    fields = _stat_fields(pid)
    return fields is not None and fields[0] not in ("Z", "X")


def cpu_ticks(pids):
    """utime + stime of the processes, in clock ticks. A process's own line counts all its
    threads, ended ones included."""
    total = 0
    for pid in pids:
        fields = _stat_fields(pid)
        if fields:
            total += int(fields[11]) + int(fields[12])
    return total


def cpu_ns(pids):
    """Time on a CPU of every thread of the processes, user and kernel alike, in nanoseconds
    (/proc/PID/task/TID/schedstat), and the threads counted. Finer than cpu_ticks, but a thread
    that ends is no longer counted: compare the threads of two readings."""
    total, threads = 0, set()
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            threads.add(int(tid))
    return total, threads


def children_cpu_ns():
    """User and system CPU of this process's ended and reaped children, in nanoseconds."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return round((usage.ru_utime + usage.ru_stime) * 1e9)


def status_kib(pid, field):
    """A kB line of /proc/PID/status (VmRSS, VmHWM), 0 when the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_kib(pid):
    return status_kib(pid, "VmRSS")


def hwm_kib(pid):
    return status_kib(pid, "VmHWM")


def reset_hwm(pid):
    """Resets VmHWM to the current RSS, so that it holds the peak of what follows alone."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def family(pid):
    """The process and its direct children (nginx: master and workers)."""
    pids = [pid]
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                pids += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return pids


def family_rss_kib(pid):
    return sum(rss_kib(p) for p in family(pid))


def open_sockets(pid):
    """Sockets the process and its children hold, listeners included."""
    count = 0
    for p in family(pid):
        try:
            fds = os.listdir(f"/proc/{p}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                count += os.readlink(f"/proc/{p}/fd/{fd}").startswith("socket:")
            except OSError:
                pass
    return count


def spread(values):
    """median, min and max of a list of numbers."""
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}
