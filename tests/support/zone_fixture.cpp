#include "tests/support/zone_fixture.h"

#include <string>

namespace corvane::testing {

using namespace std::string_literals;

namespace {

// An exchanger of labels of 63, 63, 63 and `last` bytes under "test": 255 bytes on the wire for
// last = 56, one too many for 57.
std::string LongExchanger(std::size_t last) {
    return std::string(63, 'a') + '.' + std::string(63, 'b') + '.' + std::string(63, 'c') + '.' +
           std::string(last, 'd') + ".test";
}

}  // namespace

std::vector<MemoryZone> HostileZoneSet() {
    return {
        {"example.com",
         {{1, "ns1.example.com", "192.0.2.1"},
          {1, "host.example.com", "192.0.2.10"},
          {1, "www.example.com", "192.0.2.80"},
          {15, "mail.example.com", "192.0.2.25", "10"},
          {1, "MiXeD.Example.COM   ", "  192.0.2.11   "},
          {1, "sp ace.example.com", "192.0.2.12"},
          {28, "v6.example.com", "2001:db8::1"}}},
        // Only the name-server row: it answers every name, and the exchanger is the default.
        {"example.net", {{1, "ns1.example.net", " 198.51.100.1 "}}},
        {"empty.org", {}},
        {"broken.org", {{1, "ns1.broken.org", "192.0.2.2"}}, true},
        {"badip.org",
         {{1, "ns.badip.org", "300.1.1.1"},
          {1, "short.badip.org", "1.2.3"},
          {1, "long.badip.org", "1.2.3.4.5"},
          {1, "word.badip.org", "a.b.c.d"},
          {1, "neg.badip.org", "-1.2.3.4"},
          {1, "empty.badip.org", ""},
          {1, "ok.badip.org", "0.0.0.0"},
          {15, "mx.badip.org", "192.0.2.3", "abc"}}},
        {"mx.test", {{1, "ns.mx.test", "192.0.2.4"}, {15, "  big.mx.test ", "192.0.2.5", " 65535 "}}},
        {"frac.test", {{15, "mail.frac.test", "", "10.9"}, {15, "second.frac.test", "", "1"}}},
        {"nopref.test", {{15, "mail.nopref.test", "192.0.2.6", std::nullopt}}},
        {"longmx.test", {{1, "ns.longmx.test", "192.0.2.7"}, {15, LongExchanger(56), "", "1"}}},
        {"over.test", {{15, LongExchanger(57), "192.0.2.8", "1"}}},
        {"wide.test", {{15, std::string(64, 'w') + ".wide.test", "192.0.2.9", "1"}}},
        {"dots.test", {{15, "mail..dots.test", "192.0.2.9", "5"}}},
        {"rootmx.test", {{15, ".", "192.0.2.9", "5"}}},
        {"final.test", {{15, "mail.final.test.", "192.0.2.9", "5"}}},
        {"upper.test", {{15, "MAIL.UPPER.TEST", "192.0.2.9", "5"}}},
        // Twins: the earlier-added zone answers.
        {"twin.com", {{1, "ns.twin.com", "192.0.2.20"}}},
        {"TWIN.COM  ", {{1, "ns.twin.com", "192.0.2.21"}}},
        // Text that would change a statement if it were ever spliced into one.
        {"o'neil.com",
         {{1, "ns.o'neil.com", "192.0.2.30"},
          {1, "x'; DROP TABLE DomainList; --.o'neil.com", "192.0.2.31"},
          {1, "[1]\"2\";--.o'neil.com", "192.0.2.32"},
          {15, "m[a]il\".o'neil.com", "192.0.2.33", "7"}}},
        // NUL bytes count like any other byte: these two names differ only after one.
        {"zo\0ne.test"s,
         {{1, "ns.zo\0ne.test"s, "192.0.2.40"},
          {1, "a\0b.zo\0ne.test"s, "192.0.2.41"},
          {1, "a\0c.zo\0ne.test"s, "192.0.2.42"}}},
        // Every record type with rows of its own, good and bad values, CNAMEs in and out of the
        // zone, beside other data and in a chain, a delegation with glue.
        {"types.test",
         {{1, "ns.types.test", "192.0.2.60"},
          {15, "mail.types.test", "192.0.2.61", "10"},
          {28, "www.types.test", "2001:db8::60"},
          {28, "bad.types.test", "not an address"},
          {16, "types.test", "v=spf1 -all"},
          {16, "long.types.test", std::string(255, 'x'), std::string(100, 'y')},
          {16, "q.types.test", "\"a\" \"b\\\"c\""},
          {16, "badq.types.test", "\"unterminated"},
          {5, "alias.types.test", "www.types.test"},
          {5, "out.types.test", "elsewhere.example"},
          {5, "self.types.test", "self.types.test"},
          {5, "chain1.types.test", "chain2.types.test"},
          {5, "chain2.types.test", "www.types.test"},
          {5, "www.types.test", "x.types.test"},
          {33, "_s._tcp.types.test", "srv.types.test", "1 2 3"},
          {33, "_bad._tcp.types.test", "srv.types.test", "1 2 99999"},
          {257, "types.test", "ca.example", "0 issue"},
          {257, "badcaa.types.test", "x", "0 is-sue"},
          {12, "1.types.test", "host.types.test"},
          {2, "types.test", "ns2.types.test"},
          {2, "deleg.types.test", "ns.deleg.types.test"},
          {1, "ns.deleg.types.test", "192.0.2.62"},
          {28, "ns.deleg.types.test", "2001:db8::62"},
          {5, "into.types.test", "a.deleg.types.test"}}},
        // Zones of one and of five labels, the second below the first's sibling.
        {"lan", {{1, "ns.lan", "10.0.0.1"}, {28, "h.lan", "fd00::1"}}},
        {"e.d.c.types.test", {{1, "ns.e.d.c.types.test", "192.0.2.63"}}},
        // Only ASCII letters fold: É and é are different names.
        {"caf\xC3\xA9.test",
         {{1, "ns.caf\xC3\xA9.test", "192.0.2.50"},
          {1, "\xC3\x89t\xC3\xA9.caf\xC3\xA9.test", "192.0.2.51"},
          {1, "\xFF\xFE.caf\xC3\xA9.test", "192.0.2.52"}}},
    };
}

}  // namespace corvane::testing
