#!/usr/bin/env python3
"""Benchmark driver: serves each data set from each server in turn and prints
the figures.

For every data set it generates the data, starts all servers (each on its own
free port on 127.0.0.1, one worker, pinned to the same server core), checks
that each answers a sample of the data as Corvane's rules say, then runs
dnsperf with the same query file against each in turn (A B C A B C ...) for a
fixed time and prints per server: median, min and max queries per second,
lost queries, average latency, the server's CPU use during its runs, its
resident memory, its start-up time, the queries lost in a paced run at 80 %
of its own median rate, and the ratios Corvane / Knot, Corvane / NSD and
server / fixed responder, each taken round by round.

Normally started by bench/run, which installs and builds what is needed.
"""

import argparse
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dnsclient  # noqa: E402
import gen_data  # noqa: E402
import servers  # noqa: E402

ALL_SERVERS = ["fixed", "nsd", "knot", "corvane"]
ALL_SETS = ["small", "large"]
LOSS_CHECK_SHARE = 0.8  # a paced run at this share of the server's own median rate


# ---------------------------------------------------------------------------
# dnsperf.

class Run:
    """One dnsperf run against one server."""

    def __init__(self, qps, sent, lost, latency, rcodes, cpu_percent):
        self.qps = qps
        self.sent = sent
        self.lost = lost
        self.latency = latency  # seconds
        self.rcodes = rcodes
        self.cpu_percent = cpu_percent


def _figure(pattern, text, convert=float):
    match = re.search(pattern, text)
    if not match:
        raise RuntimeError("dnsperf output lacks %r:\n%s" % (pattern, text))
    return convert(match.group(1))


def run_dnsperf(options, server, query_file, seconds, max_qps=None):
    argv = ["dnsperf", "-s", servers.ADDRESS, "-p", str(server.port), "-d", query_file,
            "-l", str(seconds), "-q", str(options.outstanding),
            "-c", str(options.clients), "-T", str(options.threads)]
    if max_qps:
        argv += ["-Q", str(int(max_qps))]
    if options.client_cpus:
        argv = ["taskset", "-c", ",".join(map(str, options.client_cpus))] + argv
    ticks_before = server.cpu_ticks()
    started = time.monotonic()
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            preexec_fn=servers.die_with_parent)
    wall = time.monotonic() - started
    ticks = server.cpu_ticks() - ticks_before
    out = result.stdout
    if result.returncode != 0:
        raise RuntimeError("dnsperf failed against %s:\n%s" % (server.name, out))
    rcodes = re.search(r"Response codes:\s*(.*)", out)
    return Run(qps=_figure(r"Queries per second:\s*([\d.]+)", out),
               sent=_figure(r"Queries sent:\s*(\d+)", out, int),
               lost=_figure(r"Queries lost:\s*(\d+)", out, int),
               latency=_figure(r"Average Latency \(s\):\s*([\d.]+)", out),
               rcodes=rcodes.group(1).strip() if rcodes else "",
               cpu_percent=100.0 * ticks / servers.CLOCK_TICKS / wall)


# ---------------------------------------------------------------------------
# Checking the answers.

def read_expectations(data_dir):
    with open(os.path.join(data_dir, "expect.tsv")) as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]


def readiness_probe(expectations, kind_name):
    """The query that tells a server is serving the data: the first expected
    answer (the fixed responder answers anything)."""
    if kind_name == "fixed":
        return (expectations[0][0], expectations[0][1], None)
    return expectations[0]


def check_answers(server, expectations):
    """Mismatches between the server's first answer and the expected one.
    Unserved names ("-") only need a reply without an answer record."""
    wrong = []
    for qname, qtype, expected in expectations:
        reply = dnsclient.ask(servers.ADDRESS, server.port, qname, qtype)
        if reply is None:
            got = "no reply"
        elif reply.answer_count == 0:
            got = "-"
        else:
            got = reply.first_answer
        if got != expected:
            wrong.append("%s %s: expected %s, got %s" % (qname, qtype, expected, got))
    return wrong


# ---------------------------------------------------------------------------
# Printing.

def fmt_qps(value):
    return "{:,.0f}".format(value)


def fmt_ratio(values):
    if not values:
        return "n/a"
    return "%s -> median %.2f" % (" ".join("%.2f" % v for v in values), statistics.median(values))


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def machine_description():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d CPUs, Linux %s" % (model, os.cpu_count() or 0, platform.release())


def tool_versions():
    versions = []
    for argv, pattern in ((["nsd", "-v"], r"NSD version (\S+)"),
                          (["knotd", "-V"], r"version (\S+)"),
                          (["dnsperf", "-h"], r"Version (\S+)")):
        try:
            out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True).stdout
            match = re.search(pattern, out)
            versions.append("%s %s" % (argv[0], match.group(1) if match else "?"))
        except OSError:
            pass
    return ", ".join(versions)


class SetResult:
    def __init__(self, name):
        self.name = name
        self.runs = {}      # server -> [Run per round]
        self.startup = {}   # server -> seconds
        self.memory = {}    # server -> (rss KiB, pss KiB)
        self.checks = {}    # server -> text
        self.paced = {}     # server -> Run at LOSS_CHECK_SHARE of its median rate


def print_set(result, server_names):
    measured = [s for s in server_names if result.runs.get(s)]
    print()
    print("%-8s %10s %10s %10s %8s %9s %6s %9s %9s %9s %9s %9s" % (
        "server", "median qps", "min", "max", "lost", "latency", "cpu", "rss", "pss",
        "start-up", "of fixed", "lost@80%"))
    fixed = result.runs.get("fixed")
    for name in measured:
        runs = result.runs[name]
        qps = [r.qps for r in runs]
        sent = sum(r.sent for r in runs)
        lost = sum(r.lost for r in runs)
        share = ""
        if fixed and name != "fixed":
            share = "%.0f %%" % (100 * statistics.median(
                [r.qps / f.qps for r, f in zip(runs, fixed)]))
        rss, pss = result.memory.get(name, (0, 0))
        startup = result.startup.get(name)
        paced = result.paced.get(name)
        print("%-8s %10s %10s %10s %8s %6.0f us %4.0f %% %5.1f MiB %5.1f MiB %6.0f ms %9s %9s" % (
            name, fmt_qps(statistics.median(qps)), fmt_qps(min(qps)), fmt_qps(max(qps)),
            "%d" % lost if lost == 0 else "%d (%.3f %%)" % (lost, 100.0 * lost / sent),
            1e6 * statistics.median(r.latency for r in runs),
            statistics.median(r.cpu_percent for r in runs),
            rss / 1024, pss / 1024, 1000 * startup if startup is not None else float("nan"),
            share, "%d" % paced.lost if paced else "-"))
    print()
    print("ratios, round by round:")

    def ratios(a, b):
        if not (result.runs.get(a) and result.runs.get(b)):
            return []
        return [x.qps / y.qps for x, y in zip(result.runs[a], result.runs[b])]

    for a, b in (("corvane", "knot"), ("corvane", "nsd")):
        missing = [s for s in (a, b) if not result.runs.get(s)]
        text = ("n/a (%s not measured)" % " and ".join(missing) if missing
                else fmt_ratio(ratios(a, b)))
        print("  %-16s %s" % ("%s / %s" % (a, b), text))
    for name in measured:
        if name != "fixed" and fixed:
            print("  %-16s %s" % ("%s / fixed" % name, fmt_ratio(ratios(name, "fixed"))))
    busy_elsewhere = [name for name in measured
                      if statistics.median(r.cpu_percent for r in result.runs[name]) < 90]
    if busy_elsewhere:
        print("note: %s used less than 90 %% of a core: the rate was limited by dnsperf or "
              "by other load on the machine, not by the server (load average now %s)"
              % (", ".join(busy_elsewhere), load_average()))
    print("response codes (last round):")
    for name in measured:
        print("  %-8s %s" % (name, result.runs[name][-1].rcodes))


def print_summary(results, server_names):
    if len(results) < 2:
        return
    small = next((r for r in results if r.name == "small"), None)
    large = next((r for r in results if r.name == "large"), None)
    if not (small and large):
        return
    print()
    print("== large / small, median qps ==")
    for name in server_names:
        if small.runs.get(name) and large.runs.get(name):
            ratio = (statistics.median(r.qps for r in large.runs[name])
                     / statistics.median(r.qps for r in small.runs[name]))
            print("  %-8s %.2f" % (name, ratio))


# ---------------------------------------------------------------------------
# The benchmark.

def server_kinds(options):
    kinds = {"fixed": lambda: servers.Fixed(options.fixed),
             "nsd": servers.Nsd, "knot": servers.Knot,
             "corvane": lambda: servers.Corvane(options.corvaned)}
    return [kinds[name]() for name in options.servers]


def benchmark_set(options, set_name, work_dir):
    data_dir = os.path.join(work_dir, set_name)
    gen_args = [set_name, data_dir, "--records", str(options.records)]
    if gen_data.main(gen_args) != 0:
        raise RuntimeError("data generation failed")
    print("%s: load average before the runs: %s" % (set_name, load_average()), flush=True)
    expectations = read_expectations(data_dir)
    query_file = os.path.join(data_dir, "queries.txt")
    result = SetResult(set_name)

    running = []
    try:
        for kind in server_kinds(options):
            server = servers.RunningServer(kind, os.path.join(data_dir, "run-" + kind.name),
                                           data_dir, options.server_cpu)
            running.append(server)
            if not server.wait_until_answering(readiness_probe(expectations, kind.name)):
                raise RuntimeError("%s did not start answering; its output:\n%s"
                                   % (kind.name, server.log_tail()))
            result.startup[kind.name] = server.startup_seconds
            print("%s: %s serving on %s:%d, answering after %.0f ms" % (
                set_name, kind.name, servers.ADDRESS, server.port,
                1000 * server.startup_seconds), flush=True)

        for server in running:
            if server.name == "fixed":
                continue
            wrong = check_answers(server, expectations)
            if wrong:
                result.checks[server.name] = "%d of %d wrong" % (len(wrong), len(expectations))
                print("%s: %s answers %d of %d checked queries wrongly, e.g.:\n    %s" % (
                    set_name, server.name, len(wrong), len(expectations),
                    "\n    ".join(wrong[:5])), flush=True)
            else:
                result.checks[server.name] = "ok"
        print("%s: answers checked (%d queries): %s" % (
            set_name, len(expectations),
            ", ".join("%s %s" % item for item in result.checks.items())), flush=True)

        if options.warmup > 0:
            for server in running:
                run_dnsperf(options, server, query_file, options.warmup)

        for round_number in range(1, options.rounds + 1):
            figures = []
            for server in running:
                run = run_dnsperf(options, server, query_file, options.seconds)
                result.runs.setdefault(server.name, []).append(run)
                figures.append("%s %s" % (server.name, fmt_qps(run.qps)))
            print("%s: round %d: %s" % (set_name, round_number, ", ".join(figures)), flush=True)

        if options.loss_check:
            for server in running:
                peak = statistics.median(r.qps for r in result.runs[server.name])
                run = run_dnsperf(options, server, query_file, options.seconds,
                                  max_qps=LOSS_CHECK_SHARE * peak)
                result.paced[server.name] = run
            print("%s: at %.0f %% of each server's median rate: %s" % (
                set_name, 100 * LOSS_CHECK_SHARE,
                ", ".join("%s %s qps, %d lost" % (name, fmt_qps(run.qps), run.lost)
                          for name, run in result.paced.items())), flush=True)

        for server in running:
            result.memory[server.name] = server.memory_kib()
            if server.process.poll() is not None:
                print("%s: %s has exited during the runs" % (set_name, server.name))
    finally:
        for server in running:
            server.stop()
    return result


def parse_options(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--servers", default=",".join(ALL_SERVERS),
                        help="comma-separated subset of %s" % ",".join(ALL_SERVERS))
    parser.add_argument("--sets", default=",".join(ALL_SETS),
                        help="comma-separated subset of %s" % ",".join(ALL_SETS))
    parser.add_argument("--seconds", type=float, default=10, help="length of one run")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warmup", type=float, default=1, help="seconds per server, 0 for none")
    parser.add_argument("--records", type=int, default=100000, help="rows of the large zone")
    parser.add_argument("--outstanding", type=int, default=100,
                        help="dnsperf -q; much above 100 overflows default socket buffers")
    parser.add_argument("--clients", type=int, default=2, help="dnsperf -c")
    parser.add_argument("--threads", type=int, default=2, help="dnsperf -T")
    parser.add_argument("--server-cpu", type=int, default=None,
                        help="core for the servers (default: the second usable core)")
    parser.add_argument("--client-cpus", default=None,
                        help="cores for dnsperf, e.g. 2-5 (default: the next four)")
    parser.add_argument("--no-pin", action="store_true", help="do not pin anything")
    parser.add_argument("--no-loss-check", dest="loss_check", action="store_false",
                        help="skip the paced run at 80 %% of each server's median rate")
    parser.add_argument("--fixed", default="", help="fixed responder binary")
    parser.add_argument("--corvaned", default="", help="corvaned binary")
    parser.add_argument("--work-dir", default=None,
                        help="keep data, configurations and logs here (default: a temporary "
                             "directory, removed at the end)")
    options = parser.parse_args(argv)

    options.servers = [s for s in options.servers.split(",") if s]
    options.sets = [s for s in options.sets.split(",") if s]
    for name in options.servers:
        if name not in ALL_SERVERS:
            parser.error("unknown server %r" % name)
    for name in options.sets:
        if name not in ALL_SETS:
            parser.error("unknown data set %r" % name)
    # The servers run in their own directories.
    options.fixed = os.path.abspath(options.fixed) if options.fixed else ""
    options.corvaned = os.path.abspath(options.corvaned) if options.corvaned else ""
    for name, path in (("fixed", options.fixed), ("corvane", options.corvaned)):
        if name in options.servers and not os.access(path, os.X_OK):
            parser.error("%s needs its binary (--%s)" % (name, "fixed" if name == "fixed"
                                                         else "corvaned"))
    choose_cpus(options)
    return options


def parse_cpu_list(text):
    cpus = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus += range(int(low), int(high or low) + 1)
    return cpus


def choose_cpus(options):
    """The servers share one core, dnsperf gets others; without cores to
    spare nothing is pinned.  The first core is left alone: it tends to take
    the interrupts."""
    usable = sorted(os.sched_getaffinity(0))
    options.client_cpus = parse_cpu_list(options.client_cpus) if options.client_cpus else None
    if options.no_pin:
        options.server_cpu, options.client_cpus = None, None
        return
    if options.server_cpu is None:
        if len(usable) < 3:
            options.client_cpus = None
            return
        spare = [c for c in usable if c not in core_siblings(usable[0])]
        if not spare:
            options.client_cpus = None
            return
        options.server_cpu = spare[0]
    if options.client_cpus is None:
        # Not the server's core nor its hyperthread siblings, which share
        # its execution units.
        taken = {usable[0]} | core_siblings(options.server_cpu)
        others = [c for c in usable if c not in taken]
        options.client_cpus = others[:4] or None


def core_siblings(cpu):
    """The CPUs that share cpu's physical core, cpu included."""
    try:
        with open("/sys/devices/system/cpu/cpu%d/topology/thread_siblings_list" % cpu) as f:
            return set(parse_cpu_list(f.read().strip())) | {cpu}
    except (OSError, ValueError):
        return {cpu}


def main(argv):
    # Stopped from outside (bench/run's trap): unwind, so that every server
    # started is stopped on the way out.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    options = parse_options(argv)
    work_dir = options.work_dir or tempfile.mkdtemp(prefix="corvane-bench-")
    os.makedirs(work_dir, exist_ok=True)

    print("machine: %s" % machine_description())
    print("tools: %s" % tool_versions())
    print("servers: %s; data sets: %s; %d rounds of %g s (warm-up %g s); dnsperf -q %d -c %d -T %d"
          % (", ".join(options.servers), ", ".join(options.sets), options.rounds,
             options.seconds, options.warmup, options.outstanding, options.clients,
             options.threads))
    if options.server_cpu is None:
        print("pinning: none (too few cores, or --no-pin)")
    else:
        print("pinning: every server on CPU %d, dnsperf on CPUs %s" % (
            options.server_cpu, ",".join(map(str, options.client_cpus or [])) or "any"))
    print("work directory: %s" % work_dir, flush=True)

    results = []
    try:
        for set_name in options.sets:
            result = benchmark_set(options, set_name, work_dir)
            results.append(result)
            print()
            print("== data set %s ==" % set_name, end="")
            print_set(result, options.servers)
            print(flush=True)
        print_summary(results, options.servers)
    finally:
        if not options.work_dir:
            shutil.rmtree(work_dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
