"""The UDP rate with the window's counters and log on, against off (bench/activity).

Starts activity_server, whose two services answer from one zone index on one pinned core,
one reporting every query to the window's activity block with the log on, and runs dnsperf
against each in turn, OFF ON OFF ON ..., for the given rounds.  Prints each round's rates and
the ratio ON / OFF of the same round, then the median ratio.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile


def dnsperf(port, queries, seconds, cpus):
    out = subprocess.run(
        ["taskset", "-c", cpus, "dnsperf", "-s", "127.0.0.1", "-p", str(port), "-d", queries,
         "-l", str(seconds), "-q", "100", "-c", "2", "-T", "2"],
        check=True, capture_output=True, text=True).stdout
    return float(re.search(r"Queries per second:\s+([\d.]+)", out).group(1))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("server")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=4)
    parser.add_argument("--server-cpu", type=int, default=1)
    parser.add_argument("--dnsperf-cpus", default="2-5")
    options = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as work:
        server = subprocess.Popen([options.server, work, str(options.server_cpu)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            _, off, on = server.stdout.readline().split()
            queries = os.path.join(work, "queries.txt")
            dnsperf(off, queries, 1, options.dnsperf_cpus)  # warm-up
            dnsperf(on, queries, 1, options.dnsperf_cpus)
            ratios = []
            print("round  off q/s     on q/s      on / off")
            for round_ in range(1, options.rounds + 1):
                rate_off = dnsperf(off, queries, options.seconds, options.dnsperf_cpus)
                rate_on = dnsperf(on, queries, options.seconds, options.dnsperf_cpus)
                ratios.append(rate_on / rate_off)
                print("%5d  %10.0f  %10.0f  %8.3f" % (round_, rate_off, rate_on, ratios[-1]))
                sys.stdout.flush()
            print("median on / off: %.3f (min %.3f, max %.3f)" %
                  (statistics.median(ratios), min(ratios), max(ratios)))
        finally:
            server.stdin.close()
            print(server.stdout.read().strip())
            server.wait(timeout=30)


if __name__ == "__main__":
    main(sys.argv[1:])
