"""Measures the companion side by side with nginx on loopback.

Usage: bench/run [GROUP...] (no GROUP: all of them, in this order). bench/run installs what is
missing (scripts/setup --bench), builds the bench preset (the release companion and the helpers
of bench/, in build/bench) and runs `python3 -m quenlark_bench` with PYTHONPATH=bench. The
results land in build/bench/results.json; the table below is rendered from that file, and
`python3 -m quenlark_bench.report FILE...` renders it again, or the range over several runs.

  start      start-to-listening time: median over several runs, measured by start_probe
             (fork+exec, then a connect() probe every 100 us), each run stopped with SIGTERM;
             the floor is bench/floor_listen.c (bind, listen, accept one), timed the same way,
             taking turns with the companion run by run so that a drifting machine weighs on
             both alike.
  handshake  idle memory (VmRSS after start with one file, before load, and again after load)
             and handshake throughput: wrk against /plix/handshake on the companion and against
             a static file holding the very same body on nginx (same worker count, access log on).
  file       the file route, against nginx serving the same files with `sendfile on`:
             - many small reads: wrk -t1 on a 1 MiB file;
             - one large read: a 1 GiB file fetched whole with curl (page cache warmed first),
               the servers taking turns: best throughput of a few runs each, and CPU time per
               GiB sent, median download (schedstat per thread; nginx: master and workers),
               the same with curl's own CPU added (loopback's receive path runs in whichever
               of the two processes gets to it first), and utime+stime in ticks;
             - memory per download: many overlapping rate-limited downloads of the 1 GiB file
               from a freshly started companion, VmRSS sampled once all are being served,
               growth over the RSS just before them.
  ranges     many-range requests never read, against nginx serving the same 50 MB file:
             BENCH_RANGE_REQUESTS connections each send one request and never read its reply,
             with 16,000 ranges "0-0" (overlapping), then with as many single bytes two apart
             as a 60,000-byte Range value holds (disjoint), then with 200 of those (capped, as
             many as the companion sends as parts); VmRSS while all are held (highest
             of 6 samples, a fresh companion for each kind) and 2 s after the clients reset;
             each reply's status and Content-Length from one request read alone.
  tail       the tail route (server-sent events), no nginx peer (it has no such route):
             - many idle streams: tail_client opens 1,000 streams at once on a 4 KiB file that
               does not change and holds them; the companion's CPU use over BENCH_TAIL_SECONDS
               (utime+stime over wall time, % of one core) and VmRSS meanwhile; the time a
               handshake takes beside them; then, when strace is there, 5 s of `strace -c -f`
               for the syscalls, and the metadata reads, one idle stream costs per poll;
               then the same CPU and RSS figures with 10,000 streams (skipped when
               BENCH_TAIL_STREAMS is 10000: that run is the figure);
             - one huge snapshot: a 1 GiB file of printable text (1024-byte lines, so the JSON
               string is 1 GiB plus one `\\n` escape per line; a file of zero bytes would be
               6 GiB of `\\u0000`), one stream read flat out until its snapshot event is whole;
               peak VmRSS (VmHWM reset just before, plus 10 ms samples) over the idle RSS.
  handoff    a second start with one path while a companion runs: exit_timer, fork+exec to
             exit, median (each run catalogues the file once more and runs the stand-in
             xdg-open); the floor is bench/floor_handoff.c, which sends the same request bytes
             to the same companion and reads the reply up to its status line, as the second
             start does; /bin/true too, for the cost of an exec alone. The three take turns
             run by run. Then the start-up probe with
             nothing listening: probe_timer calls the program's own probe (app::alreadyRunning,
             linked from the release library) once in each of several fresh processes (the cold
             call a start pays), then many times warm, then times a bare refused connect() for
             comparison. A real start cannot time its probe alone: with nothing listening it goes
             on to become the companion.

The goals, and the figure each bounds, are the table in goals.py. A figure is only taken when it
can be trusted: every wrk reply 2xx and counted by the route's own log lines, every body
compared with the file, every tail snapshot of the expected length, every stream open until the
client closes it, every second start handed off; after each load the companion must still run
and answer a handshake. Anything else ends that group (FAILED in the table, exit status 1); the
other groups still run. What the companion must do right (the origin gate, clients leaving
mid-reply, streams logged as stopped) is the test suite's business, not this one's.

Every process a run starts (companions, nginx, wrk, curl, strace, the helpers) is stopped and
reaped, and the temporary folder removed, however the run ends (Ctrl-C, SIGTERM, a failure);
the 1 GiB files are removed even with BENCH_KEEP=1. Only SIGKILL of the driver itself leaves the
folder behind; its children then get SIGTERM from the kernel.

Settings (environment; bounds in settings.py):
  BENCH_SECONDS=10          length of each measured wrk run
  BENCH_ROUNDS=3            measured wrk runs per server for the handshake and the 1 MiB file,
                            the servers taking turns (the median round counts)
  BENCH_WARMUP_SECONDS=2    length of the warm-up wrk run before each measured one
  BENCH_CONNECTIONS=64      wrk connections for the handshake (one wrk thread)
  BENCH_FILE_CONNECTIONS=16 wrk connections for the 1 MiB file (one wrk thread)
  BENCH_LARGE_RUNS=5        whole 1 GiB downloads per server, taking turns (best speed,
                            median CPU)
  BENCH_DOWNLOADS=100       overlapping downloads for the memory measurement
  BENCH_LIMIT_RATE=2M       curl --limit-rate of each of those downloads. Slow on purpose: 100
                            curls at 20M ask for 2 GB/s and starve the server of the CPU on 2
                            cores, so it would still be accepting when the samples are taken.
  BENCH_RANGE_REQUESTS=100 unread requests held at once in the ranges group
  BENCH_START_RUNS=20       start-time runs per server (plus one uncounted warm-up run)
  BENCH_TAIL_STREAMS=1000   idle tail streams held open (the open-file limit is raised to fit)
  BENCH_TAIL_SECONDS=10     window over which their CPU use is measured
  BENCH_TAIL_DRAIN_SECONDS=60  limit for reading the 1 GiB snapshot
  BENCH_STRACE=1            count the idle streams' syscalls with strace -c (0: skip)
  BENCH_HANDOFF_RUNS=200    timed rounds of the second start (after BENCH_HANDOFF_WARMUP=10)
  BENCH_PROBE_RUNS=1000     warm probe calls, and bare connect()s, in one process
  BENCH_PROBE_PROCESSES=10  fresh processes, one cold probe each (the median counts)
  BENCH_NGINX_PORT=47822    loopback port for nginx
  BENCH_NGINX_WORKERS=2     nginx worker processes: as many as the companion's service threads
                            (app::Config::serviceThreads). The table's header gives the threads
                            the companion really ran, counted in /proc/PID/task.
  BENCH_IGNORE_SIGPIPE=1    start the companion with SIGPIPE ignored (inherited through exec),
                            to measure it while a client leaving mid-reply still kills it; said
                            in the table
  BENCH_PIN=0               let the servers and their load share every CPU. By default, on a
                            machine with two CPUs or more, both servers (and every process and
                            thread they make) run on the first CPU and wrk and the 1 GiB
                            downloads' curl on the second: the client then takes no CPU from
                            the server it measures, and runs vary far less
  BENCH_ENFORCE=1           exit with status 3 when a goal is missed (default: only report)
  BENCH_COMPANION=PATH      measure this build of the companion instead of build/bench's (an
                            older one, for before-and-after figures)
  BENCH_KEEP=1              keep the temporary folder (logs, wrk output, nginx.conf) and say where
The companion's port is fixed by the program: 127.0.0.1:47821.
"""
