"""How the benchmark starts, watches and stops each server.

Every server runs by hand from a private run directory (configuration, pid
file, databases), listens only on 127.0.0.1 at a port picked for it, and is
limited to one worker.  A server dies with the driver (PR_SET_PDEATHSIG) and
runs in its own process group so that stopping it reaches its children too.
"""

import ctypes
import os
import signal
import socket
import subprocess
import time

import dnsclient

PR_SET_PDEATHSIG = 1
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
ADDRESS = "127.0.0.1"


def free_port():
    """A port free for both UDP and TCP on 127.0.0.1 (servers listen on both)."""
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind((ADDRESS, 0))
            port = tcp.getsockname()[1]
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                try:
                    udp.bind((ADDRESS, port))
                except OSError:
                    continue
            return port
    raise RuntimeError("no free port on %s" % ADDRESS)


_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """In a child before exec: receive SIGTERM when the driver dies."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _child_setup(cpu):
    def setup():
        die_with_parent()
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
    return setup


# ---------------------------------------------------------------------------
# The servers.

class ServerKind:
    """One kind of server: writes its configuration and names its command."""
    name = ""

    def command(self, run_dir, data_dir, port):
        raise NotImplementedError


class Fixed(ServerKind):
    name = "fixed"

    def __init__(self, binary):
        self.binary = binary

    def command(self, run_dir, data_dir, port):
        return [self.binary, ADDRESS, str(port)]


class Corvane(ServerKind):
    name = "corvane"

    def __init__(self, binary):
        self.binary = binary

    def command(self, run_dir, data_dir, port):
        return [self.binary, "--address", ADDRESS, "--port", str(port),
                "--database", os.path.join(data_dir, "data.mdb")]


def zone_names(data_dir):
    with open(os.path.join(data_dir, "zones.txt")) as f:
        return [line.strip() for line in f if line.strip()]


class Nsd(ServerKind):
    name = "nsd"

    def command(self, run_dir, data_dir, port):
        zones_dir = os.path.join(data_dir, "zones")
        lines = ["server:",
                 "    server-count: 1",
                 "    ip-address: %s@%d" % (ADDRESS, port),
                 "    port: %d" % port,
                 "    do-ip6: no",
                 "    reuseport: no",
                 "    username: \"\"",
                 "    chroot: \"\"",
                 "    database: \"\"",
                 "    zonefiles-write: 0",
                 "    zonesdir: \"%s\"" % zones_dir,
                 "    zonelistfile: \"%s/zone.list\"" % run_dir,
                 "    xfrdfile: \"%s/xfrd.state\"" % run_dir,
                 "    xfrdir: \"%s\"" % run_dir,
                 "    pidfile: \"%s/nsd.pid\"" % run_dir,
                 "    logfile: \"%s/nsd.log\"" % run_dir,
                 "    verbosity: 1",
                 # Debian's build rate-limits by default; the benchmark sends
                 # everything from one address.
                 "    rrl-ratelimit: 0",
                 "    rrl-whitelist-ratelimit: 0",
                 # Only the answer, as the other servers send it.
                 "    minimal-responses: yes",
                 "remote-control:",
                 "    control-enable: no"]
        for zone in zone_names(data_dir):
            lines += ["zone:", "    name: %s" % zone, "    zonefile: %s.zone" % zone]
        config = os.path.join(run_dir, "nsd.conf")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        return ["nsd", "-d", "-c", config]


class Knot(ServerKind):
    name = "knot"

    def command(self, run_dir, data_dir, port):
        zones_dir = os.path.join(data_dir, "zones")
        os.makedirs(os.path.join(run_dir, "db"), exist_ok=True)
        lines = ["server:",
                 "    rundir: \"%s\"" % run_dir,
                 "    listen: %s@%d" % (ADDRESS, port),
                 "    udp-workers: 1",
                 "    tcp-workers: 1",
                 "    background-workers: 1",
                 "control:",
                 "    listen: \"%s/knot.sock\"" % run_dir,
                 "database:",
                 "    storage: \"%s/db\"" % run_dir,
                 "log:",
                 "  - target: stderr",
                 "    any: warning",
                 "template:",
                 "  - id: default",
                 "    storage: \"%s\"" % zones_dir,
                 "    file: \"%s.zone\"",
                 # Serve the zone files as they are: no journal, never write back.
                 "    journal-content: none",
                 "    zonefile-sync: -1",
                 "    zonefile-load: whole",
                 "zone:"]
        lines += ["  - domain: %s" % zone for zone in zone_names(data_dir)]
        config = os.path.join(run_dir, "knot.conf")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        return ["knotd", "-c", config]


# ---------------------------------------------------------------------------
# A running server.

def process_tree(pid):
    """pid and all its descendants that are alive."""
    tree, pending = [], [pid]
    while pending:
        current = pending.pop()
        tree.append(current)
        try:
            for task in os.listdir("/proc/%d/task" % current):
                with open("/proc/%d/task/%s/children" % (current, task)) as f:
                    pending += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return tree


def cpu_ticks(pids):
    """User plus system time of the processes (all their threads), in ticks."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def memory_kib(pids):
    """(RSS, PSS) in KiB summed over the processes.  RSS counts pages shared
    between a forking server's processes once per process; PSS splits them."""
    rss = pss = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss += int(line.split()[1])
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


class RunningServer:
    def __init__(self, kind, run_dir, data_dir, cpu):
        self.kind = kind
        self.name = kind.name
        self.run_dir = run_dir
        self.cpu = cpu
        self.port = free_port()
        os.makedirs(run_dir, exist_ok=True)
        self.log_path = os.path.join(run_dir, "output.log")
        argv = kind.command(run_dir, data_dir, self.port)
        self.log = open(self.log_path, "w")
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, cwd=run_dir,
                                        preexec_fn=_child_setup(cpu), start_new_session=True)
        self.startup_seconds = None

    def wait_until_answering(self, probe, timeout=120.0):
        """Poll with the probe query (qname, qtype, expected answer or None for
        any reply) until the server gives that answer; records the time from
        exec to that answer.  False when the server died or never answered."""
        qname, qtype, expected = probe
        deadline = self.started_at + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            reply = dnsclient.ask(ADDRESS, self.port, qname, qtype, timeout=0.002)
            if reply is not None and (expected is None or reply.first_answer == expected):
                self.startup_seconds = time.monotonic() - self.started_at
                self.pin()
                return True
        return False

    def pin(self):
        """Put every thread of every process of the server on its core: some
        servers set their workers' affinity themselves once started."""
        if self.cpu is None:
            return
        for pid in self.pids():
            try:
                for task in os.listdir("/proc/%d/task" % pid):
                    os.sched_setaffinity(int(task), {self.cpu})
            except OSError:
                pass

    def pids(self):
        return process_tree(self.process.pid)

    def cpu_ticks(self):
        return cpu_ticks(self.pids())

    def memory_kib(self):
        return memory_kib(self.pids())

    def log_tail(self, lines=10):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])

    def stop(self):
        """Ends the server's process group (it may have children left even
        when its first process is gone)."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.process.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.process.wait(timeout=10)
                break
            except subprocess.TimeoutExpired:
                continue
        self.log.close()
