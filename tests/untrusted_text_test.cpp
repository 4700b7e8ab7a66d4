// Text from the operator's dialogs and from the network holding quotes, brackets, semicolons,
// comment marks, parameter marks, NUL and non-ASCII bytes: stored and answered literally, byte
// for byte, and never able to change a statement.
#include <gtest/gtest.h>

#include "responder/reply.h"
#include "index/zone_index.h"
#include "store/zone_database.h"
#include "tests/support/sql_lookups.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/hex.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::string_literals;
using testing::Bytes;
using testing::MakeQuery;
using testing::Sqlite3;
using testing::ToHex;

// None holds a dot, so that each is one label of a query name.
const std::vector<std::string> kHostileTexts = {
    "'",
    "\"",
    "';",
    "'; DROP TABLE DomainList; --",
    "\"; DROP TABLE \"1\"; --",
    "' OR '1'='1",
    "' OR 1=1 --",
    "x' UNION SELECT ID FROM DomainList --",
    "[DomainList]",
    "`DomainList`",
    "a--b",
    "/* comment */",
    "); DELETE FROM DomainList; (",
    "?1",
    "?2",
    ":name",
    "@name",
    "$name",
    "%_",
    "\\",
    "nul\0inside"s,
    "\0"s,
    "caf\xC3\xA9",
    "\xE2\x80\x94 \xF0\x9F\x98\x80",
    "\xFF\xFE invalid UTF-8",
};

std::string HexOf(const std::string& text) { return ToHex(testing::FromText(text)); }

// The bytes the sqlite3 shell finds in a column, in its own hex() spelling.
std::string StoredHex(const std::filesystem::path& file, const std::string& select) {
    const auto result = Sqlite3(file, select);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return ToHex(testing::FromHex(result.out.substr(0, result.out.find('\n'))));
}

// Table and trigger names, list rows and serial rows, to show that no statement changed the
// schema, the zone list or which zones have a serial.
std::string Schema(const std::filesystem::path& file) {
    return Sqlite3(file, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema "
                         "ORDER BY name); SELECT group_concat(ID, ',') FROM DomainList;"
                         "SELECT group_concat(ID, ',') FROM "
                         "(SELECT ID FROM ZoneSerial ORDER BY ID);")
        .out;
}

class UntrustedText : public ::testing::Test {
protected:
    UntrustedText() { store::ZoneDatabase::Create(file_); }
    testing::TempDir dir_;
    std::filesystem::path file_ = dir_ / "data.mdb";
};

// Every editing call the dialogs make, with hostile text in every field.
TEST_F(UntrustedText, DialogInputsAreStoredLiterally) {
    store::ZoneDatabase db(file_);
    const auto bystander = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    for (const auto& text : kHostileTexts) {
        SCOPED_TRACE(HexOf(text));
        const auto id = db.AddZone(text, "ns." + text, text);
        db.AddRecord(id, {store::kMailExchangerType, text, text + "!", text + "?"});
        db.AddRecord(id, {store::kAddressType, text + "-host", text, std::nullopt});

        EXPECT_EQ(HexOf(db.ListZones().back().name), HexOf(text));
        const auto records = db.ListRecords(id, store::RecordKind::Any);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(HexOf(records[0].name), HexOf("ns." + text));
        EXPECT_EQ(HexOf(records[0].ip), HexOf(text));
        EXPECT_EQ(HexOf(records[1].name), HexOf(text));
        EXPECT_EQ(HexOf(records[1].additional.value_or("")), HexOf(text + "?"));
        // The same bytes seen by another program.
        EXPECT_EQ(StoredHex(file_, "SELECT hex(\"Domain Name\") FROM DomainList WHERE ID = " +
                                       std::to_string(id) + ";"),
                  HexOf(text));
        EXPECT_EQ(StoredHex(file_, "SELECT hex(Additional) FROM \"" + std::to_string(id) +
                                       "\" WHERE type = 15;"),
                  HexOf(text + "?"));

        // Changes and deletions by a hostile name touch exactly the rows of that name.
        EXPECT_TRUE(db.UpdateFirstRecord(id, store::RecordKind::MailExchanger, text, text + "#",
                                         text + "%"));
        EXPECT_EQ(HexOf(db.ListRecords(id, store::RecordKind::MailExchanger)[0].ip),
                  HexOf(text + "#"));
        EXPECT_EQ(db.DeleteRecordsNamed(id, text), 1);
        EXPECT_EQ(db.ListRecords(id, store::RecordKind::Any).size(), 2u);
        EXPECT_EQ(db.ListRecords(bystander, store::RecordKind::Any).size(), 1u);
    }
    EXPECT_EQ(db.ListZones().size(), kHostileTexts.size() + 1);
    EXPECT_EQ(Sqlite3(file_, "PRAGMA integrity_check;").out, "ok\n");

    // Deleting the zones one by one leaves the bystander alone.
    for (const auto& zone : db.ListZones()) {
        if (zone.id != bystander) db.DeleteZone(zone.id);
    }
    EXPECT_EQ(db.ListZones().size(), 1u);
    EXPECT_EQ(db.ListRecords(bystander, store::RecordKind::Any).size(), 1u);
    const std::string id = std::to_string(bystander);
    const std::string triggers = "zone " + id + " serial on delete,zone " + id +
                                 " serial on insert,zone " + id + " serial on update";
    EXPECT_EQ(Schema(file_), id + ",DomainList,Secondaries,Settings,TsigKeys,ZoneChanges,"
                                 "ZoneSerial,sqlite_autoindex_Settings_1,"
                                 "sqlite_autoindex_TsigKeys_1,sqlite_sequence," +
                                 triggers +
                                 ",zone list on delete,zone list on insert,zone list on update\n" +
                                 id + "\n" + id + "\n");
}

// A zone whose hosts are named by the hostile texts: a query for each gets its own address, a
// query for a hostile name that is not stored gets the zone's fallback, hostile zone keys are
// refused, and nothing in the database changes.
class HostileQueryNames : public UntrustedText {
protected:
    HostileQueryNames() {
        store::ZoneDatabase db(file_);
        const auto id = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
        for (std::size_t i = 0; i < kHostileTexts.size(); ++i) {
            db.AddRecord(id, {1, kHostileTexts[i] + ".example.com", Address(i), std::nullopt});
        }
        db.AddZone("caf\xC3\xA9.test", "ns.caf\xC3\xA9.test", "198.51.100.1");
        schema_ = Schema(file_);
    }

    static std::string Address(std::size_t i) { return "192.0.2." + std::to_string(10 + i); }

    // Each case: a query and the reply it must get.
    std::vector<std::pair<Bytes, Bytes>> Cases() const {
        std::vector<std::pair<Bytes, Bytes>> cases;
        std::uint16_t id = 1;
        for (std::size_t i = 0; i < kHostileTexts.size(); ++i) {
            const auto own = MakeQuery(id++, kHostileTexts[i] + ".example.com", 1);
            cases.emplace_back(own, testing::AddressReply(own, Address(i)));
            const auto other = MakeQuery(id++, kHostileTexts[i] + "x.example.com", 1);
            cases.emplace_back(other, testing::AddressReply(other, "192.0.2.1"));
            const auto key = MakeQuery(id++, "host." + kHostileTexts[i], 1);
            cases.emplace_back(key, testing::RefusalReply(key, 5));
        }
        // Only ASCII letters fold: CAFÉ is not café, but CAF\xC3\xA9 is.
        const auto upper = MakeQuery(id++, "ns.CAF\xC3\x89.test", 1);
        cases.emplace_back(upper, testing::RefusalReply(upper, 5));
        const auto folded = MakeQuery(id++, "ns.CAF\xC3\xA9.TEST", 1);
        cases.emplace_back(folded, testing::AddressReply(folded, "198.51.100.1"));
        return cases;
    }

    std::string schema_;
};

TEST_F(HostileQueryNames, AreAnsweredLiterally) {
    store::ZoneDatabase db(file_);
    testing::SqlLookups lookups(db);
    index::ZoneIndex zones(file_);
    for (const auto& [query, expected] : Cases()) {
        EXPECT_EQ(ToHex(testing::Reply(query, lookups, responder::Transport::Udp, 512)),
                  ToHex(expected));
        EXPECT_EQ(ToHex(testing::Reply(query, zones, responder::Transport::Udp, 512)),
                  ToHex(expected));
    }
    EXPECT_EQ(Schema(file_), schema_);
}

TEST_F(HostileQueryNames, AreAnsweredLiterallyOverUdp) {
    testing::Daemon daemon(file_);
    testing::UdpClient client;
    for (const auto& [query, expected] : Cases()) {
        const auto reply = testing::Ask(client, daemon.port(), query);
        ASSERT_TRUE(reply);
        EXPECT_EQ(ToHex(*reply), ToHex(expected));
    }
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_EQ(Schema(file_), schema_);
}

}  // namespace
}  // namespace corvane
