#!/usr/bin/env python3
"""Zone transfers from corvaned, measured on loopback.

  bench/transfers.py [--rounds N] [--seconds S] [--records N] [--work-dir DIR]

- AXFR of the large zone (100,000 rows) to kdig: the first one (which reads the zone and
  makes its standard form) and the later ones, wall time from kdig's start to its end;
- IXFR of one change to kdig: a row added with the sqlite3 shell, then the IXFR from the
  serial before it, as a secondary asks after a NOTIFY;
- the UDP rate on one core (dnsperf, the large data set's queries) without transfers and
  while kdig transfers the large zone in a loop, in alternating rounds, and their ratio.

corvaned's query path runs pinned to one core and its transfer thread to another, as the
transfers never run on the query path; dnsperf and the looping kdig run on cores of their own
(--cpus). Prints figures; it
is not a test. Needs the release build (bench/run makes it, or it is made here) and the bench
packages (scripts/deps bench).
"""

import argparse
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)

import servers  # noqa: E402  (free_port, die_with_parent)

ZONE = "large.test"


def build(corvaned):
    if os.path.exists(corvaned):
        return
    release = os.path.join(ROOT, "build-release")
    subprocess.run(["cmake", "-S", ROOT, "-B", release, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DCORVANE_TESTS=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", release, "--target", "corvaned"], check=True)


def make_data(directory, records):
    subprocess.run([sys.executable, os.path.join(BENCH, "gen_data.py"), "large", directory,
                    "--records", str(records), "--queries", "200000"], check=True,
                   stdout=subprocess.DEVNULL)
    db = sqlite3.connect(os.path.join(directory, "data.mdb"))
    with db:
        db.execute("CREATE TABLE IF NOT EXISTS Secondaries (ID INTEGER PRIMARY KEY, "
                   "Address TEXT NOT NULL, Port INTEGER NOT NULL DEFAULT 53, KeyName TEXT, "
                   "ZoneID INTEGER, Notify INTEGER NOT NULL DEFAULT 1)")
        db.execute("INSERT INTO Secondaries (Address, Notify) VALUES ('127.0.0.1', 0)")
    db.close()


def pin_threads(pid, query_cpu, transfer_cpu):
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            name = f.read().strip()
        os.sched_setaffinity(int(tid), {transfer_cpu if name == "transfers" else query_cpu})


def start(corvaned, database, cpus):
    port = servers.free_port()
    process = subprocess.Popen([corvaned, "--address", "127.0.0.1", "--port", str(port),
                                "--database", database], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True,
                               preexec_fn=servers.die_with_parent)
    line = process.stdout.readline()
    if "serving on" not in line:
        raise RuntimeError("corvaned did not start: %r" % line)
    pin_threads(process.pid, cpus[0], cpus[1])
    return process, port


def kdig(port, *args, cpus):
    argv = ["taskset", "-c", cpus, "kdig", "@127.0.0.1", "-p", str(port)] + list(args)
    started = time.monotonic()
    out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    return time.monotonic() - started, out


def query_ms(out):
    """kdig's own time from its query to the last message (without its own start)."""
    match = re.search(r"in ([\d.]+) ms", out)
    return float(match.group(1)) if match else float("nan")


def records_of(out):
    match = re.search(r"\((\d+) messages, (\d+) records\)", out)
    return (int(match.group(1)), int(match.group(2))) if match else (0, 0)


def serial(port, cpus):
    _, out = kdig(port, ZONE, "SOA", "+short", cpus=cpus)
    return int(out.split()[2])


def dnsperf(port, queries, seconds, cpus):
    out = subprocess.run(["taskset", "-c", cpus, "dnsperf", "-s", "127.0.0.1", "-p", str(port),
                          "-d", queries, "-l", str(seconds), "-q", "100", "-c", "2", "-T", "2"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    match = re.search(r"Queries per second:\s*([\d.]+)", out)
    if not match:
        raise RuntimeError("dnsperf failed:\n" + out)
    return float(match.group(1))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=4)
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--corvaned", default=os.path.join(ROOT, "build-release", "bin",
                                                           "corvaned"))
    parser.add_argument("--work-dir")
    parser.add_argument("--cpus", default="1:2:3-6:7",
                        help="query path, transfer thread, dnsperf, kdig (default 1:2:3-6:7)")
    options = parser.parse_args(argv)
    query_cpu, transfer_cpu, client_cpus, kdig_cpus = options.cpus.split(":")
    build(options.corvaned)
    work = options.work_dir or tempfile.mkdtemp(prefix="corvane-transfers-")
    try:
        make_data(work, options.records)
        database = os.path.join(work, "data.mdb")
        process, port = start(options.corvaned, database, (int(query_cpu), int(transfer_cpu)))
        try:
            # AXFR: the first reads and makes the form, the later ones send it from memory.
            times, inside, counts = [], [], None
            for _ in range(options.rounds + 1):
                took, out = kdig(port, ZONE, "AXFR", cpus=client_cpus)
                times.append(took)
                inside.append(query_ms(out))
                counts = records_of(out)
            print("AXFR of %s (%d records, %d messages) to kdig, from kdig's start to its end: "
                  "first %.0f ms, then median %.0f ms (min %.0f, max %.0f) over %d; kdig's own "
                  "query time median %.0f ms" %
                  (ZONE, counts[1], counts[0], times[0] * 1000,
                   statistics.median(times[1:]) * 1000, min(times[1:]) * 1000,
                   max(times[1:]) * 1000, options.rounds, statistics.median(inside[1:])))

            # IXFR of one change, asked once corvaned serves the change.
            ixfr, ixfrInside = [], []
            for round_ in range(options.rounds):
                before = serial(port, client_cpus)
                subprocess.run(["sqlite3", database, "INSERT INTO \"1\" VALUES (1, 'bench%d.%s', "
                                "'10.9.9.9', NULL);" % (round_, ZONE)], check=True)
                while serial(port, client_cpus) == before:
                    time.sleep(0.01)
                took, out = kdig(port, ZONE, "IXFR=%d" % before, cpus=client_cpus)
                if records_of(out)[1] != 5:
                    raise RuntimeError("not an IXFR of one change:\n" + out[:2000])
                ixfr.append(took)
                ixfrInside.append(query_ms(out))
            print("IXFR of one change to kdig, from kdig's start to its end: median %.1f ms "
                  "(min %.1f, max %.1f) over %d; kdig's own query time median %.1f ms" %
                  (statistics.median(ixfr) * 1000, min(ixfr) * 1000, max(ixfr) * 1000,
                   options.rounds, statistics.median(ixfrInside)))

            # The UDP rate with and without a secondary transferring in a loop.
            queries = os.path.join(work, "queries.txt")
            looping = threading.Event()
            transfers = [0]

            def transfer_loop():
                while looping.is_set():
                    kdig(port, ZONE, "AXFR", cpus=kdig_cpus)
                    transfers[0] += 1

            quiet, busy = [], []
            for _ in range(options.rounds):
                quiet.append(dnsperf(port, queries, options.seconds, client_cpus))
                looping.set()
                loop = threading.Thread(target=transfer_loop)
                loop.start()
                busy.append(dnsperf(port, queries, options.seconds, client_cpus))
                looping.clear()
                loop.join()
            ratios = [b / q for q, b in zip(quiet, busy)]
            print("UDP queries/s on one core: without transfers median %.0f, while kdig "
                  "transfers the zone in a loop (%d transfers) median %.0f; ratio round by "
                  "round median %.3f (min %.3f, max %.3f)" %
                  (statistics.median(quiet), transfers[0], statistics.median(busy),
                   statistics.median(ratios), min(ratios), max(ratios)))
        finally:
            process.terminate()
            process.wait()
    finally:
        if not options.work_dir:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
