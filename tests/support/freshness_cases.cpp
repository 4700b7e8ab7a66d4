#include "tests/support/freshness_cases.h"

#include "store/zone_database.h"
#include "tests/support/answers.h"

namespace corvane::testing {

namespace {

constexpr const char* kTriggersOff = ".dbconfig enable_trigger off\n";

std::string MakeTable(const std::string& id, const std::string& rows) {
    return "CREATE TABLE \"" + id +
           "\" (type int, name char(255), IP char(255), Additional char(255)); INSERT INTO \"" +
           id + "\" VALUES " + rows + ";";
}

}  // namespace

void MakeFreshnessZones(const std::filesystem::path& file) {
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase db(file);
    const auto com = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db.AddRecord(com, {1, "host.example.com", "192.0.2.10", {}});
    const auto net = db.AddZone("example.net", "ns1.example.net", "198.51.100.1");
    db.AddRecord(net, {1, "host.example.net", "198.51.100.10", {}});
}

std::vector<FreshnessCase> FreshnessCases() {
    std::vector<FreshnessCase> cases = {
        {"a row changed with triggers off, in the transaction that raises another zone's serial",
         std::string(kTriggersOff) +
             "BEGIN; UPDATE \"1\" SET IP = '192.0.2.99' WHERE name = 'host.example.com';"
             "UPDATE ZoneSerial SET Serial = Serial + 1 WHERE ID = 2; COMMIT;",
         {{"host.example.com", "192.0.2.99"}, {"host.example.net", "198.51.100.10"}}},
        {"a row changed with triggers off, then another zone's with them",
         std::string(kTriggersOff) +
             "UPDATE \"1\" SET IP = '192.0.2.98' WHERE name = 'host.example.com';\n"
             ".dbconfig enable_trigger on\n"
             "UPDATE \"2\" SET IP = '198.51.100.11' WHERE name = 'host.example.net';",
         {{"host.example.com", "192.0.2.98"}, {"host.example.net", "198.51.100.11"}}},
        {"a zone table dropped and made again",
         "BEGIN; DROP TABLE \"1\";" +
             MakeTable("1", "(1, 'ns1.example.com', '192.0.2.1', NULL), "
                            "(1, 'host.example.com', '192.0.2.97', NULL)") +
             "COMMIT;",
         {{"host.example.com", "192.0.2.97"}, {"host.example.net", "198.51.100.11"}}},
        {"a zone table dropped and made again with triggers off",
         std::string(kTriggersOff) + "BEGIN; DROP TABLE \"2\";" +
             MakeTable("2", "(1, 'ns1.example.net', '198.51.100.1', NULL), "
                            "(1, 'host.example.net', '198.51.100.12', NULL)") +
             "COMMIT;",
         {{"host.example.com", "192.0.2.97"}, {"host.example.net", "198.51.100.12"}}},
        {"a zone renamed",
         "UPDATE DomainList SET \"Domain Name\" = 'example.org' WHERE ID = 1;",
         {{"host.example.com", "rcode 5"}, {"host.example.org", "192.0.2.1"}}},
        {"the zone list changed with triggers off",
         std::string(kTriggersOff) +
             "UPDATE DomainList SET \"Domain Name\" = 'example.com' WHERE ID = 1;"
             "UPDATE DomainList SET \"Domain Name\" = 'example.info' WHERE ID = 2;",
         {{"host.example.com", "192.0.2.97"},
          {"host.example.net", "rcode 5"},
          {"host.example.info", "198.51.100.1"}}},
        {"a zone removed from the list with triggers off",
         std::string(kTriggersOff) + "DELETE FROM DomainList WHERE ID = 2;",
         {{"host.example.info", "rcode 5"}, {"host.example.com", "192.0.2.97"}}},
        {"a zone added with triggers off",
         std::string(kTriggersOff) +
             "BEGIN; INSERT INTO DomainList (ID, \"Domain Name\") VALUES (3, 'example.net');" +
             MakeTable("3", "(1, 'ns1.example.net', '203.0.113.1', NULL)") + "COMMIT;",
         {{"host.example.net", "203.0.113.1"}, {"host.example.com", "192.0.2.97"}}},
    };
    // The server gives a table made without its triggers their triggers, in a transaction of its
    // own: a writer beside it waits for that moment, as any writer beside another must.
    for (FreshnessCase& c : cases) c.sql = ".timeout 10000\n" + c.sql;
    return cases;
}

std::string AnswerText(const std::optional<Bytes>& reply) {
    if (!reply) return "no reply";
    if (Rcode(*reply) != 0) return "rcode " + std::to_string(Rcode(*reply));
    return AnsweredAddress(*reply);
}

}  // namespace corvane::testing
