#!/usr/bin/env python3
"""Generate one benchmark data set in two equivalent forms.

For Corvane: a SQLite file data.mdb with the DomainList table and one record
table per zone, named by the zone's ID.

For the peer servers (NSD, Knot): one zone file per zone that gives the same
answers Corvane gives for the queries in the query file.  Corvane answers an
address query by the row of that exact name, else the zone's "www." row, else
the zone's first row; a mail-exchanger query for any name of the zone gets the
zone's first type 15 row (else mx1.<zone>, preference 50).  The zone files
model those fallbacks with wildcards: "*" A carries the fallback address, "*"
MX and the apex MX carry the zone's mail exchanger.

A wildcard only answers names that do not exist in the zone, so a peer answers
an MX query for a name that has its own A record with "no data", whereas
Corvane answers it with the zone's exchanger.  Giving every owner an MX record
as well would double the peers' zone size, so the query file asks MX only for
the apex and for names without rows, where both agree.

Also written: queries.txt (dnsperf input), expect.tsv (a sample of queries
with the answer Corvane's rules give, for checking every server before it is
measured) and zones.txt (the zone names, one a line).

Usage: gen_data.py {small,large} OUTDIR [--records N] [--queries N] [--seed S]
"""

import argparse
import os
import random
import sqlite3
import sys

ADDRESS_TYPE = 1
MAIL_EXCHANGER_TYPE = 15

# Corvane's answer TTLs; the zone files use the same so that replies match.
ADDRESS_TTL = 20865
MAIL_EXCHANGER_TTL = 86401
DEFAULT_PREFERENCE = 50

# Zones that no server serves, for the unserved part of the query mix.
UNSERVED_NAMES = ["www.unserved.test", "host.nowhere.test", "mail.elsewhere.test",
                  "a.b.outside.test", "www.example.invalid"]


class Row:
    def __init__(self, rtype, name, ip, additional=None):
        self.rtype = rtype
        self.name = name
        self.ip = ip
        self.additional = additional


class Zone:
    def __init__(self, name, rows):
        self.name = name
        self.rows = rows
        # The earliest row of each name, as Corvane's lookups find it.
        self.first_row_of = {}
        for row in rows:
            self.first_row_of.setdefault(row.name.strip().lower(), row)


def zone_key(name):
    labels = name.split(".")
    if len(labels) < 2:
        return None
    return ".".join(labels[-2:]).lower()


# ---------------------------------------------------------------------------
# What Corvane answers, computed from the rows alone (independent of the
# zone files, so that the check of the peers compares two derivations).

def row_named(zone, name):
    return zone.first_row_of.get(name.lower())


def fallback_address(zone):
    www = row_named(zone, "www." + zone.name)
    if www is not None:
        return www.ip
    if zone.rows:
        return zone.rows[0].ip
    return "0.0.0.0"


def address_answer(zone, qname):
    row = row_named(zone, qname)
    return row.ip if row is not None else fallback_address(zone)


def mail_exchanger(zone):
    """(preference, host) of the zone's first type 15 row, else the default."""
    for row in zone.rows:
        if row.rtype == MAIL_EXCHANGER_TYPE:
            return int(row.additional.strip()), row.name.strip()
    return DEFAULT_PREFERENCE, "mx1." + zone.name


def expected_answer(zones_by_name, qname, qtype):
    """The answer as text: "1.2.3.4" for A, "10 mail.x.test" for MX, "-" for none."""
    zone = zones_by_name.get(zone_key(qname))
    if zone is None:
        return "-"
    if qtype == "A":
        return address_answer(zone, qname)
    preference, host = mail_exchanger(zone)
    return "%d %s" % (preference, host.lower())


# ---------------------------------------------------------------------------
# The data sets.

def small_zones():
    """A few zones covering each answer path of Corvane."""
    zones = []
    # alpha: www row, two MX rows (the first answers), hosts.
    rows = [Row(1, "ns1.alpha.test", "192.0.2.1"),
            Row(1, "www.alpha.test", "192.0.2.10"),
            Row(15, "mail.alpha.test", "192.0.2.25", "10"),
            Row(15, "mail2.alpha.test", "192.0.2.26", "20"),
            Row(1, "ftp.alpha.test", "192.0.2.11"),
            Row(1, "Intranet.Alpha.test", "192.0.2.12")]
    rows += [Row(1, "host%d.alpha.test" % i, "192.0.2.%d" % (100 + i)) for i in range(1, 21)]
    zones.append(Zone("alpha.test", rows))
    # bravo: no www row, so names without rows get the name server's address.
    rows = [Row(1, "ns1.bravo.test", "198.51.100.1"),
            Row(15, "mx.bravo.test", "198.51.100.25", "5")]
    rows += [Row(1, "pc%d.bravo.test" % i, "198.51.100.%d" % (10 + i)) for i in range(1, 16)]
    zones.append(Zone("bravo.test", rows))
    # charlie: www row, no MX rows: the default mx1.charlie.test, preference 50.
    rows = [Row(1, "ns1.charlie.test", "203.0.113.1"),
            Row(1, "www.charlie.test", "203.0.113.80")]
    rows += [Row(1, "srv%d.charlie.test" % i, "203.0.113.%d" % (100 + i)) for i in range(1, 11)]
    zones.append(Zone("charlie.test", rows))
    # delta: only the name-server row.
    zones.append(Zone("delta.test", [Row(1, "ns1.delta.test", "192.0.2.201")]))
    # echo: its mail exchanger lies in another zone.
    rows = [Row(1, "ns1.echo.test", "198.51.100.201"),
            Row(1, "www.echo.test", "198.51.100.202"),
            Row(15, "relay.alpha.test", "192.0.2.30", "15"),
            Row(1, "shop.echo.test", "198.51.100.203")]
    zones.append(Zone("echo.test", rows))
    return zones


def large_zones(record_count, rng):
    """One zone of record_count rows: name server, www, hosts and a few MX rows."""
    zone = "large.test"
    rows = [Row(1, "ns1." + zone, "10.0.0.1"),
            Row(1, "www." + zone, "10.0.0.2")]
    serial = 0
    while len(rows) < record_count:
        serial += 1
        # A realistic spread of address bytes without any pattern a server
        # could exploit; names are unique by the serial.
        ip = "10.%d.%d.%d" % (rng.randrange(1, 255), rng.randrange(0, 256), rng.randrange(1, 255))
        if serial % 1000 == 0:
            rows.append(Row(15, "mx%d.%s" % (serial // 1000, zone), ip, str(serial // 1000 % 100)))
        else:
            rows.append(Row(1, "host%06d.%s" % (serial, zone), ip))
    return [Zone(zone, rows)]


# ---------------------------------------------------------------------------
# Writers.

def write_database(path, zones):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    with db:
        db.execute('CREATE TABLE DomainList (ID INTEGER PRIMARY KEY AUTOINCREMENT, '
                   '"Domain Name" TEXT)')
        for zone in zones:
            cursor = db.execute('INSERT INTO DomainList ("Domain Name") VALUES (?)', (zone.name,))
            table = str(int(cursor.lastrowid))  # the decimal ID names the zone table
            db.execute('CREATE TABLE "%s" (type int, name char(255), IP char(255), '
                       'Additional char(255))' % table)
            db.executemany('INSERT INTO "%s" (type, name, IP, Additional) VALUES (?, ?, ?, ?)'
                           % table,
                           [(r.rtype, r.name, r.ip, r.additional) for r in zone.rows])
    db.close()


def zone_file_text(zone):
    apex = zone.name + "."
    preference, exchanger = mail_exchanger(zone)
    out = ["$ORIGIN %s" % apex,
           "$TTL %d" % ADDRESS_TTL,
           "@ 3600 IN SOA ns1.%s hostmaster.%s 1 3600 900 604800 300" % (apex, apex)]
    out.append("@ 3600 IN NS ns1.%s" % apex)
    # Only the first row of a name answers in Corvane; names of other zones
    # (an exchanger elsewhere) are never answered from this zone.
    seen = set()
    for row in zone.rows:
        owner = row.name.strip().lower()
        if owner in seen or zone_key(owner) != zone.name:
            continue
        seen.add(owner)
        out.append("%s. %d IN A %s" % (owner, ADDRESS_TTL, row.ip.strip()))
    if apex[:-1] not in seen:
        out.append("@ %d IN A %s" % (ADDRESS_TTL, fallback_address(zone)))
    out.append("* %d IN A %s" % (ADDRESS_TTL, fallback_address(zone)))
    out.append("@ %d IN MX %d %s." % (MAIL_EXCHANGER_TTL, preference, exchanger.lower()))
    out.append("* %d IN MX %d %s." % (MAIL_EXCHANGER_TTL, preference, exchanger.lower()))
    return "\n".join(out) + "\n"


def write_zone_files(directory, zones):
    os.makedirs(directory, exist_ok=True)
    for zone in zones:
        with open(os.path.join(directory, zone.name + ".zone"), "w") as f:
            f.write(zone_file_text(zone))


def served_owner_names(zone):
    return [r.name.strip() for r in zone.rows if zone_key(r.name.strip()) == zone.name]


def make_queries(zones, count, rng):
    """The query mix: 65 % A for names with rows, 15 % A answered by the
    fallbacks, 15 % MX (apex and names without rows), 5 % unserved names."""
    owners = [(zone, served_owner_names(zone)) for zone in zones]
    queries = []
    for i in range(count):
        zone, names = owners[rng.randrange(len(owners))]
        pick = rng.random()
        if pick < 0.65:
            name = names[rng.randrange(len(names))]
            if rng.random() < 0.05:
                name = name.upper()  # names match whatever their letter case
            queries.append((name, "A"))
        elif pick < 0.80:
            if rng.random() < 0.2:
                queries.append((zone.name, "A"))
            else:
                queries.append(("nohost%d.%s" % (rng.randrange(100000), zone.name), "A"))
        elif pick < 0.95:
            if rng.random() < 0.5:
                queries.append((zone.name, "MX"))
            else:
                queries.append(("nomail%d.%s" % (rng.randrange(100000), zone.name), "MX"))
        else:
            name = UNSERVED_NAMES[rng.randrange(len(UNSERVED_NAMES))]
            queries.append((name, "A" if rng.random() < 0.8 else "MX"))
    return queries


def check_sample(zones, queries, rng):
    """Queries to check every server with: each answer path of each zone, plus
    a random sample of the query file."""
    sample = []
    for zone in zones:
        for row in zone.rows[:3] + zone.rows[-2:]:
            if zone_key(row.name.strip()) == zone.name:
                sample.append((row.name.strip(), "A"))
        sample += [(zone.name, "A"), ("nohost.%s" % zone.name, "A"),
                   ("deep.no.such.%s" % zone.name, "A"), ("nohost.%s" % zone.name, "MX"),
                   (zone.name, "MX"), ("www." + zone.name, "A")]
    sample += [(name, "A") for name in UNSERVED_NAMES[:2]]
    sample += rng.sample(queries, min(200, len(queries)))
    return sample


def main(argv):
    parser = argparse.ArgumentParser(description="Generate a benchmark data set.")
    parser.add_argument("set", choices=["small", "large"])
    parser.add_argument("outdir")
    parser.add_argument("--records", type=int, default=100000,
                        help="rows of the large zone (default 100000)")
    parser.add_argument("--queries", type=int, default=0,
                        help="lines of the query file (default 20000 small, 200000 large)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)

    rng = random.Random(args.seed)
    zones = small_zones() if args.set == "small" else large_zones(args.records, rng)
    query_count = args.queries or (20000 if args.set == "small" else 200000)

    os.makedirs(args.outdir, exist_ok=True)
    write_database(os.path.join(args.outdir, "data.mdb"), zones)
    write_zone_files(os.path.join(args.outdir, "zones"), zones)
    with open(os.path.join(args.outdir, "zones.txt"), "w") as f:
        f.writelines(zone.name + "\n" for zone in zones)

    queries = make_queries(zones, query_count, rng)
    with open(os.path.join(args.outdir, "queries.txt"), "w") as f:
        f.writelines("%s %s\n" % q for q in queries)

    zones_by_name = {zone.name: zone for zone in zones}
    with open(os.path.join(args.outdir, "expect.tsv"), "w") as f:
        for qname, qtype in check_sample(zones, queries, rng):
            f.write("%s\t%s\t%s\n" % (qname, qtype, expected_answer(zones_by_name, qname, qtype)))

    records = sum(len(zone.rows) for zone in zones)
    print("gen_data: %s: %d zones, %d records, %d queries in %s"
          % (args.set, len(zones), records, len(queries), args.outdir))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
