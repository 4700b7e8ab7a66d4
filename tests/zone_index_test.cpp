// The in-memory zone index against the SQL lookups on the same file: the same replies whatever it
// holds, and every committed change seen from the next batch, or, for the readings that run
// beside the answering, once they are done.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "responder/reply.h"
#include "store/sqlite.h"
#include "store/zone_database.h"
#include "index/zone_index.h"
#include "tests/support/answers.h"
#include "tests/support/dns_client.h"
#include "tests/support/hex.h"
#include "tests/support/process.h"
#include "tests/support/sql_lookups.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_churn.h"

namespace corvane {
namespace {

using testing::Bytes;
using testing::ToHex;

using testing::Reply;

// A query whose name is these labels, whatever bytes they hold (dots, blanks, zero bytes).
Bytes QueryFor(std::uint16_t id, const std::vector<std::string>& labels, std::uint16_t qtype,
               std::uint16_t qclass = 1) {
    Bytes query = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x01, 0x00,
                   0, 1, 0, 0, 0, 0, 0, 0};
    for (const auto& label : labels) {
        query.push_back(static_cast<std::uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
    }
    query.push_back(0);
    for (std::uint16_t value : {qtype, qclass}) {
        query.push_back(static_cast<std::uint8_t>(value >> 8));
        query.push_back(static_cast<std::uint8_t>(value));
    }
    return query;
}

std::vector<std::string> Labels(const std::string& dotted) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = dotted.find('.', start);
        labels.push_back(dotted.substr(start, dot - start));
        if (dot == std::string::npos) return labels;
        start = dot + 1;
    }
}

unsigned Rcode(const Bytes& reply) { return reply.size() >= 4 ? reply[3] & 0x0F : 99; }

// The last four bytes of an address answer, as dotted text.
std::string AnsweredAddress(const Bytes& reply) {
    if (reply.size() < 4 || Rcode(reply) != 0 || reply[7] != 1) return "none";
    const auto* a = reply.data() + reply.size() - 4;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// Both ways of answering over one file: the index, as corvaned and the window answer, and the
// SQL lookups through the dialogs' connection.
struct BothStores {
    explicit BothStores(const std::filesystem::path& file, index::IndexOptions options = {})
        : database(file), lookups(database), index(file, std::move(options)) {}
    store::ZoneDatabase database;
    testing::SqlLookups lookups;
    index::ZoneIndex index;

    void ExpectSameReplies(const std::vector<Bytes>& queries, const std::string& context) {
        const responder::ZoneSet& batch = index.BeginBatch();
        lookups.BeginQueries();
        for (const auto& query : queries) {
            const Bytes fromDatabase = Reply(query, lookups);
            Bytes fromIndex(responder::kMaxTcpReply);
            fromIndex.resize(responder::BuildReply(query, batch, fromIndex));
            ASSERT_EQ(ToHex(fromIndex), ToHex(fromDatabase))
                << context << ", query " << ToHex(query);
        }
        lookups.EndQueries();
        index.EndBatch();
    }
};

// ---------------------------------------------------------------------------------------------
// Random files full of awkward values, and random queries about them.

class RandomFile {
public:
    explicit RandomFile(unsigned seed) : random_(seed) {}

    // Zones under keys that collide in case and blanks, tables of several odd shapes (or none),
    // and rows with odd names, addresses, types and preferences.
    void Fill(store::Connection& connection) {
        const int zoneCount = Between(1, 6);
        for (int z = 0; z < zoneCount; ++z) AddZone(connection);
    }

    // A change to the file: rows added, changed or removed, zones added, renamed or removed,
    // tables dropped or created, as any writer could make it.
    void Change(store::Connection& connection) {
        const std::vector<std::int64_t> ids = ZoneIds(connection);
        const int what = Between(0, 6);
        if (ids.empty() || what == 0) return AddZone(connection);
        const std::int64_t id = ids[Pick(ids.size())];
        const std::string table = store::QuoteZoneTable(id);
        try {
            switch (what) {
                case 1:
                    AddRows(connection, id, Between(1, 4));
                    break;
                case 2: {
                    store::Statement update(connection, "UPDATE " + table + " SET IP = ?1 WHERE rowid = "
                                                        "(SELECT min(rowid) FROM " + table + ")");
                    update.bind(1, Address()).run();
                    break;
                }
                case 3: {
                    store::Statement remove(connection, "DELETE FROM " + table +
                                                            " WHERE rowid = (SELECT rowid FROM " +
                                                            table + " ORDER BY random() LIMIT 1)");
                    remove.run();
                    break;
                }
                case 4:
                    connection.exec("DROP TABLE IF EXISTS " + table);
                    break;
                case 5: {
                    store::Statement rename(
                        connection, "UPDATE DomainList SET \"Domain Name\" = ?1 WHERE ID = ?2");
                    rename.bind(1, ZoneName()).bind(2, id).run();
                    break;
                }
                default: {
                    store::Statement remove(connection, "DELETE FROM DomainList WHERE ID = ?1");
                    remove.bind(1, id).run();
                    break;
                }
            }
        } catch (const store::StoreError&) {
            // The table was not there or lacks a column: the change simply does not happen.
        }
    }

    // Queries for the stored names and keys in other spellings, for names without rows, for
    // zones not served, and malformed or unusual ones, of several types and classes.
    std::vector<Bytes> Queries(store::Connection& connection, int count) {
        std::vector<std::string> names;
        {
            store::Statement list(connection, "SELECT \"Domain Name\" FROM DomainList");
            while (list.step()) names.emplace_back(list.textView(0));
        }
        for (const auto& id : ZoneIds(connection)) {
            try {
                store::Statement rows(connection,
                                      "SELECT name FROM " + store::QuoteZoneTable(id));
                while (rows.step()) names.emplace_back(rows.textView(0));
            } catch (const store::StoreError&) {
            }
        }
        names.push_back(ZoneName());
        std::vector<Bytes> queries;
        for (int i = 0; i < count; ++i) {
            std::string name = names[Pick(names.size())];
            switch (Between(0, 6)) {
                case 0:
                    name = Respelled(name);
                    break;
                case 1:
                    name = "www." + Respelled(name.substr(name.find('.') + 1));
                    break;
                case 2:
                    name = "nohost" + std::to_string(Between(0, 9)) + "." + name;
                    break;
                case 3:
                    name += std::string(static_cast<std::size_t>(Between(1, 3)), ' ');
                    break;
                default:
                    break;
            }
            std::vector<std::string> labels = Labels(name);
            if (Between(0, 20) == 0) labels = {"com"};
            if (Between(0, 20) == 0) labels = {"a.b", "c"};  // a dot inside a label
            const std::array<std::uint16_t, 6> types = {1, 1, 15, 15, 16, 257};
            const std::array<std::uint16_t, 6> classes = {1, 1, 1, 1, 255, 3};
            queries.push_back(QueryFor(static_cast<std::uint16_t>(i), labels,
                                       types[Pick(types.size())], classes[Pick(classes.size())]));
        }
        return queries;
    }

private:
    static inline const std::vector<std::string> kZoneNames = {
        "example.com", "Example.COM", "example.com  ", " example.com", "test.org",
        "a.b",         "b.c",         std::string("x\0y.z", 5), "\xC3\x84rger.de"};

    int Between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    std::size_t Pick(std::size_t size) {
        return std::uniform_int_distribution<std::size_t>(0, size - 1)(random_);
    }

    std::string Respelled(std::string name) {
        for (char& c : name) {
            if (Between(0, 2) == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                c = static_cast<char>(c ^ 0x20);
            }
        }
        return name;
    }

    std::string ZoneName() { return kZoneNames[Pick(kZoneNames.size())]; }

    std::string RowName() {
        static const std::vector<std::string> labels = {
            "www", "WWW", "mail", "host", "ns1", "x y", std::string("a\0b", 3),
            std::string("a\0c", 3), "\xC3\xA4"};
        switch (Between(0, 12)) {
            case 0:
                return ZoneName();
            case 1:
                return std::string(300, 'h') + "." + ZoneName();  // longer than any query name
            case 2:
                return "  " + labels[Pick(labels.size())] + "." + ZoneName();
            default:
                return labels[Pick(labels.size())] + "." + ZoneName() +
                       std::string(static_cast<std::size_t>(Between(0, 1) * Between(1, 4)), ' ');
        }
    }

    std::string Address() {
        static const std::vector<std::string> addresses = {
            "192.0.2.1", "10.0.0.7", " 10.0.0.8 ", "10.0.0.9" + std::string(200, ' '),
            "1.2.3",     "1.2.3.4.5", "300.1.1.1", "", "a.b.c.d", "010.000.000.001"};
        return addresses[Pick(addresses.size())];
    }

    std::vector<std::int64_t> ZoneIds(store::Connection& connection) {
        std::vector<std::int64_t> ids;
        store::Statement list(connection, "SELECT ID FROM DomainList");
        while (list.step()) ids.push_back(list.integer(0));
        return ids;
    }

    void AddZone(store::Connection& connection) {
        store::Statement insert(connection, "INSERT INTO DomainList (\"Domain Name\") VALUES (?1)");
        if (Between(0, 15) == 0) {
            insert.bindNull(1);
        } else {
            insert.bind(1, ZoneName());
        }
        insert.run();
        const std::int64_t id = connection.lastInsertRowid();
        const std::string table = store::QuoteZoneTable(id);
        switch (Between(0, 9)) {
            case 0:
                return;  // listed, but its table is missing
            case 1:
                connection.exec("CREATE TABLE " + table + " (name, IP, Additional)");
                break;
            case 2:
                connection.exec("CREATE TABLE " + table + " (type int, name, Additional)");
                break;
            case 3:
                connection.exec("CREATE TABLE " + table +
                                " (type int, name text PRIMARY KEY, IP, Additional) WITHOUT ROWID");
                break;
            default:
                connection.exec("CREATE TABLE " + table +
                                " (type int, name char(255), IP char(255), Additional char(255))");
                break;
        }
        AddRows(connection, id, Between(0, 12));
    }

    void AddRows(store::Connection& connection, std::int64_t id, int count) {
        const std::string table = store::QuoteZoneTable(id);
        std::vector<std::string> columns;
        {
            store::Statement info(connection, "SELECT name FROM pragma_table_info(?1)");
            info.bind(1, std::to_string(id));
            while (info.step()) columns.emplace_back(info.textView(0));
        }
        for (int r = 0; r < count; ++r) {
            std::string names, values;
            std::vector<std::function<void(store::Statement&, int)>> binders;
            for (const auto& column : columns) {
                names += (names.empty() ? "" : ", ") + ('"' + column + '"');
                const int index = static_cast<int>(binders.size()) + 1;
                const bool blob = column == "name" && Between(0, 10) == 0;
                values += (values.empty() ? "" : ", ") +
                          (blob ? "CAST(?" + std::to_string(index) + " AS BLOB)"
                                : "?" + std::to_string(index));
                binders.push_back(Binder(column));
            }
            store::Statement insert(connection,
                                    "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")");
            for (std::size_t i = 0; i < binders.size(); ++i) {
                binders[i](insert, static_cast<int>(i) + 1);
            }
            try {
                insert.run();
            } catch (const store::StoreError&) {
                // A duplicate or NULL key of a table without rowid: that row is left out.
            }
        }
    }

    std::function<void(store::Statement&, int)> Binder(const std::string& column) {
        const int choice = Between(0, 9);
        if (column == "type") {
            const std::array<std::int64_t, 6> types = {1, 1, 1, 15, 15, 2};
            if (choice == 0) return [](store::Statement& s, int i) { s.bindNull(i); };
            if (choice == 1) return [](store::Statement& s, int i) { s.bind(i, "15"); };
            const std::int64_t type = types[Pick(types.size())];
            return [type](store::Statement& s, int i) { s.bind(i, type); };
        }
        if (choice == 0) return [](store::Statement& s, int i) { s.bindNull(i); };
        if (choice == 1) return [](store::Statement& s, int i) { s.bind(i, std::int64_t{7}); };
        std::string text;
        if (column == "name") {
            text = RowName();
        } else if (column == "IP") {
            text = Address();
        } else {
            static const std::vector<std::string> preferences = {"10", " 20 ", "5.5", "-0",
                                                                 "abc", "70000", ""};
            text = preferences[Pick(preferences.size())];
        }
        return [text](store::Statement& s, int i) { s.bind(i, text); };
    }

    std::mt19937 random_;
};

// How the index takes a change in: the whole file read again after each (as for any small file),
// or only what the journal names, with the writers that keep it, or with a writer that has its
// triggers turned off as well, whose changes the comparison after a reading catches.
struct Mode {
    const char* name;
    std::uint64_t wholeFileRows;
    bool triggersOff;
};

class RandomFiles : public ::testing::TestWithParam<Mode> {};

TEST_P(RandomFiles, AreAnsweredLikeTheSqlLookupsThroughEveryChange) {
    const Mode mode = GetParam();
    for (unsigned seed = 1; seed <= 40; ++seed) {
        testing::TempDir dir;
        const auto file = dir / "data.mdb";
        store::ZoneDatabase::Create(file);
        RandomFile random(seed);
        BothStores stores(file, {.wholeFileRows = mode.wholeFileRows,
                                 .crossCheckDelay = std::chrono::milliseconds(0),
                                 .fileCheckInterval = std::chrono::hours(1)});
        random.Fill(stores.database.connection());
        stores.database.TrackZones();
        // One to three changes between batches, each through the dialogs' connection, another
        // one, or one with its triggers off, whose changes neither raise a serial nor are
        // journaled.
        store::Connection other(file, store::Connection::Mode::OpenExisting);
        store::Connection withoutTriggers(file, store::Connection::Mode::OpenExisting);
        sqlite3_db_config(withoutTriggers.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
        std::vector<store::Connection*> writers = {&stores.database.connection(), &other};
        if (mode.triggersOff) writers.push_back(&withoutTriggers);
        std::mt19937 pick(seed);
        for (int round = 0; round < 8; ++round) {
            const auto context = std::string(mode.name) + ", seed " + std::to_string(seed) +
                                 ", round " + std::to_string(round);
            // Tables made by the changes get their triggers, as before the dialogs' changes: the
            // serial of a zone without them is the index's own.
            stores.database.TrackZones();
            stores.index.WaitUntilSettled();
            if (mode.triggersOff) stores.index.CrossCheck();
            stores.ExpectSameReplies(random.Queries(stores.database.connection(), 60), context);
            if (::testing::Test::HasFatalFailure()) return;
            for (auto changes = 1 + pick() % 3; changes > 0; --changes) {
                random.Change(*writers[pick() % writers.size()]);
            }
        }
    }
}

std::string ModeName(const ::testing::TestParamInfo<Mode>& mode) {
    const char* const kNames[] = {"WholeFile", "Journal", "JournalAndTriggersOff"};
    return kNames[mode.index];
}

INSTANTIATE_TEST_SUITE_P(ZoneIndex, RandomFiles,
                         ::testing::Values(Mode{"whole file", 20000, true},
                                           Mode{"journal", 0, false},
                                           Mode{"journal and a writer without triggers", 0, true}),
                         ModeName);

// ---------------------------------------------------------------------------------------------
// Named cases.

struct Fixture {
    testing::TempDir dir;
    std::filesystem::path file = dir / "data.mdb";
    std::unique_ptr<BothStores> stores;

    explicit Fixture(index::IndexOptions options = {}) {
        store::ZoneDatabase::Create(file);
        store::ZoneDatabase setup(file);
        const auto example = setup.AddZone("example.com", "ns1.example.com", "192.0.2.1");
        setup.AddRecord(example, {1, "www.example.com", "192.0.2.80", {}});
        setup.AddRecord(example, {15, "mail.example.com", "192.0.2.25", "10"});
        setup.AddZone("example.net", "ns1.example.net", "198.51.100.1");
        stores = std::make_unique<BothStores>(file, std::move(options));
    }

    std::string Address(const std::string& name) {
        return AnsweredAddress(
            testing::Reply(QueryFor(1, Labels(name), 1), stores->index));
    }
    unsigned RcodeOf(const std::string& name, std::uint16_t qtype) {
        const auto query = QueryFor(2, Labels(name), qtype);
        const auto fromIndex = testing::Reply(query, stores->index);
        EXPECT_EQ(ToHex(fromIndex), ToHex(Reply(query, stores->lookups))) << name;
        return Rcode(fromIndex);
    }
    void Shell(const std::string& sql) { ASSERT_EQ(testing::Sqlite3(file, sql).exitCode, 0) << sql; }
};

TEST(ZoneIndex, SeesCommitsOfOtherProcessesAndOfThisProgramsConnections) {
    Fixture f;
    EXPECT_EQ(f.Address("host.example.com"), "192.0.2.80");
    // Another process, through the sqlite3 shell.
    f.Shell("INSERT INTO \"1\" VALUES (1, 'HOST.example.com  ', '192.0.2.10', NULL);");
    EXPECT_EQ(f.Address("host.example.com"), "192.0.2.10");
    // This program's own connection, as the dialogs write.
    auto& database = f.stores->database;
    ASSERT_TRUE(database.UpdateFirstRecord(1, store::RecordKind::Host, "host.example.com",
                                           "192.0.2.11", std::nullopt));
    EXPECT_EQ(f.Address("host.example.com"), "192.0.2.11");
    database.DeleteRecordsNamed(1, "host.example.com");
    EXPECT_EQ(f.Address("host.example.com"), "192.0.2.80");
    const auto added = database.AddZone("example.org", "ns1.example.org", "203.0.113.1");
    EXPECT_EQ(f.Address("a.example.org"), "203.0.113.1");
    database.DeleteZone(added);
    EXPECT_EQ(f.RcodeOf("a.example.org", 1), 5u);
}

// Whether another process could take the byte of the log index that says it is in use, as the
// first connection to open a file does before it resets the index. Byte 128 of the "-shm" file
// is where the engine locks it.
bool AnotherProcessCouldResetTheLogIndex(const std::filesystem::path& database) {
    const std::string index = database.string() + "-shm";
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(index.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 128;
        lock.l_len = 1;
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Closing a descriptor of the log index would drop every lock the engine holds on it (locks
// belong to the process), and another process could reset the index under an open connection:
// the index reads the file through the engine alone.
TEST(ZoneIndex, LeavesTheLogIndexOfItsDatabaseInUse) {
    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase database(file);
    database.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    ASSERT_FALSE(AnotherProcessCouldResetTheLogIndex(file));
    { index::ZoneIndex index(file); }
    EXPECT_FALSE(AnotherProcessCouldResetTheLogIndex(file));
}

TEST(ZoneIndex, ReadsTheZonesOnlyWhenTheFileChanged) {
    Fixture f;
    auto& index = f.stores->index;
    const auto readings = index.readings();
    for (int i = 0; i < 5; ++i) index.BeginBatch();
    // Reading through another connection commits nothing.
    EXPECT_EQ(f.stores->database.ListZones().size(), 2u);
    index.BeginBatch();
    EXPECT_EQ(index.readings(), readings);
    f.Shell("UPDATE \"1\" SET IP = '192.0.2.2' WHERE rowid = 1;");
    index.BeginBatch();
    index.BeginBatch();
    EXPECT_EQ(index.readings(), readings + 1);
}

// By the journal, a change reads again only the zones it reached, however many transactions it
// took. What the journal cannot account for reads every zone: a schema change, a change to the
// serial table alone, a writer with its triggers off, a trigger on the serial table. Zones
// whose triggers are missing or replaced are read after every change. After each, the index
// answers as the SQL lookups do; a writer with its triggers off beside a journaled change is
// caught by the comparison.
TEST(ZoneIndex, ReadsAgainOnlyTheZonesAChangeReached) {
    Fixture f({.wholeFileRows = 0, .crossCheckDelay = std::chrono::milliseconds(0)});
    auto& index = f.stores->index;
    auto& database = f.stores->database;
    struct Change {
        const char* what;
        std::function<void()> make;
        std::uint64_t tablesRead;
        bool crossCheck = false;
    };
    const Change changes[] = {
        {"a row of example.com, by another process",
         [&] { f.Shell("UPDATE \"1\" SET IP = '192.0.2.2' WHERE rowid = 1;"); }, 1},
        {"a row of example.net, by the dialogs' connection",
         [&] {
             database.AddRecord(2, {1, "host.example.net", "198.51.100.7", {}});
         }, 1},
        {"a zone added with its table: a schema change",
         [&] {
             f.Shell("INSERT INTO DomainList (\"Domain Name\") VALUES ('example.org');"
                     "CREATE TABLE \"3\" (type int, name char(255), IP char(255),"
                     " Additional char(255));"
                     "INSERT INTO \"3\" VALUES (1, 'ns1.example.org', '203.0.113.1', NULL);");
         }, 3},
        // The list's rows are journaled too; example.org, made without triggers, is read
        // after every change.
        {"example.net renamed, which changes its fallback",
         [&] { f.Shell("UPDATE DomainList SET \"Domain Name\" = 'example.info' WHERE ID = 2;"); },
         2},
        {"a zone deleted from the list", [&] { f.Shell("DELETE FROM DomainList WHERE ID = 3;"); },
         0},
        {"a row of example.com, by a writer with its triggers turned off",
         [&] {
             f.Shell(".dbconfig enable_trigger off\n"
                     "UPDATE \"1\" SET IP = '192.0.2.3' WHERE rowid = 1;");
         }, 2},
        {"rows of example.com changed in two transactions",
         [&] {
             f.Shell("UPDATE \"1\" SET IP = '192.0.2.4' WHERE rowid = 1;"
                     "UPDATE \"1\" SET IP = '192.0.2.5' WHERE rowid = 1;");
         }, 1},
        // The journal shows example.info's change alone: the comparison reads both tables and
        // reads example.com again.
        {"a row changed with triggers off, then another zone's, in two transactions",
         [&] {
             f.Shell(".dbconfig enable_trigger off\n"
                     "UPDATE \"1\" SET IP = '192.0.2.3' WHERE rowid = 1;\n"
                     ".dbconfig enable_trigger on\n"
                     "UPDATE \"2\" SET IP = '198.51.100.9' WHERE rowid = 1;");
         }, 1 + 2 + 1, true},
        // A trigger of its name that does something else leaves its zone untracked.
        {"a trigger replaced under its name: a schema change",
         [&] {
             f.Shell("DROP TRIGGER \"zone 1 serial on update\";"
                     "CREATE TRIGGER \"zone 1 serial on update\" AFTER UPDATE OF Additional"
                     " ON \"1\" BEGIN SELECT 1; END;");
         }, 2},
        {"then both zones changed in one transaction",
         [&] {
             f.Shell("BEGIN; UPDATE \"1\" SET IP = '192.0.2.6' WHERE rowid = 1;"
                     "UPDATE \"2\" SET IP = '198.51.100.11' WHERE rowid = 1; COMMIT;");
         }, 2},
        {"a serial changed alone", [&] { f.Shell("UPDATE ZoneSerial SET Serial = 7 WHERE ID = 2;"); },
         2},
        // A trigger on the serial table, however its name is spelt, may hold a serial back.
        {"a trigger on the serial table that holds example.info's serial",
         [&] {
             f.Shell("UPDATE ZoneSerial SET Serial = 1000 WHERE ID = 1;"
                     "CREATE TRIGGER hold BEFORE UPDATE ON zoneserial WHEN old.ID = 2"
                     " BEGIN SELECT RAISE(IGNORE); END;");
         }, 2},
        {"then both zones changed in one transaction, which leaves that serial",
         [&] {
             f.Shell("BEGIN; UPDATE \"1\" SET IP = '192.0.2.8' WHERE rowid = 1;"
                     "UPDATE \"2\" SET IP = '198.51.100.13' WHERE rowid = 1; COMMIT;");
         }, 2},
    };
    std::vector<Bytes> queries;
    for (const char* name : {"ns1.example.com", "host.example.com", "a.example.com",
                             "host.example.net", "b.example.net", "x.example.info",
                             "host.example.info", "ns1.example.org", "c.example.org"}) {
        // example.com loses a trigger on the way, and example.org never has them: their serials
        // are then the index's own (below), which the lookups, taking the time at each query,
        // would match only within the same second.
        const bool ownSerial = std::string_view(name).ends_with("example.com") ||
                               std::string_view(name).ends_with("example.org");
        for (std::uint16_t qtype : {std::uint16_t{1}, std::uint16_t{6}}) {
            if (qtype == 6 && ownSerial) continue;
            queries.push_back(QueryFor(3, Labels(name), qtype));
        }
    }
    const auto soaSerial = [&] {
        const auto reply = testing::Reply(QueryFor(4, Labels("example.com"), 6), index);
        return ToHex(Bytes(reply.end() - 20, reply.end() - 16));
    };
    for (const Change& change : changes) {
        const std::uint64_t before = index.tablesRead();
        const std::string serialBefore = soaSerial();
        change.make();
        index.CatchUp();
        if (change.crossCheck) index.CrossCheck();
        f.stores->ExpectSameReplies(queries, change.what);
        EXPECT_EQ(index.tablesRead() - before, change.tablesRead) << change.what;
        // Whatever happens to its triggers, example.com's serial never goes back.
        EXPECT_GE(soaSerial(), serialBefore) << change.what;
    }
    EXPECT_EQ(f.Address("ns1.example.com"), "192.0.2.8");
}

TEST(ZoneIndex, AZoneThatCannotBeReadFailsAloneAndAnUnlistedZoneIsRefused) {
    Fixture f;
    // A zone table dropped behind the server's back: that zone fails, the other answers.
    f.Shell("DROP TABLE \"1\";");
    for (std::uint16_t qtype : {std::uint16_t{1}, std::uint16_t{15}}) {
        EXPECT_EQ(f.RcodeOf("www.example.com", qtype), 2u) << qtype;
        EXPECT_EQ(f.RcodeOf("www.example.net", qtype), 0u) << qtype;
    }
    // Its row removed from the zone list: refused from the next query.
    f.Shell("DELETE FROM DomainList WHERE ID = 1;");
    EXPECT_EQ(f.RcodeOf("www.example.com", 1), 5u);
    EXPECT_EQ(f.Address("www.example.net"), "198.51.100.1");
    // Without a zone list every query fails, until there is one again.
    f.Shell("ALTER TABLE DomainList RENAME TO Kept;");
    EXPECT_EQ(f.RcodeOf("www.example.net", 1), 2u);
    f.Shell("ALTER TABLE Kept RENAME TO DomainList;");
    EXPECT_EQ(f.Address("www.example.net"), "198.51.100.1");
}


// Another process adding and dropping zones all the while: every start reads the zones, and
// serves what one committed state of the file holds.
TEST(ZoneIndex, StartsEveryTimeWhileAnotherProcessChangesTheSchema) {
    Fixture f;
    f.stores.reset();
    testing::ZoneChurn churn(f.file);
    int started = 0;
    std::string failures;
    for (int start = 0; start < 100; ++start) {
        try {
            store::ZoneDatabase database(f.file);
            index::ZoneIndex index(f.file);
            ++started;
        } catch (const std::exception& failure) {
            failures += std::string(failure.what()) + "\n";
        }
    }
    EXPECT_EQ(started, 100) << failures;
    EXPECT_EQ(churn.Stop(), 0);
    EXPECT_GT(churn.rounds(), 1);
}

// Holds the index's own thread in the listener of the next state it serves, until released: while
// it is held, no reading beside the answering can end. The index serves states on the threads
// that answer too; only the first state served on another thread than the one that made this is
// held, which the test makes sure is the index's own.
class BackgroundHold {
public:
    explicit BackgroundHold(index::ZoneIndex& index) : caller_(std::this_thread::get_id()) {
        index.OnPublished([this] {
            if (std::this_thread::get_id() == caller_) return;
            std::unique_lock lock(mutex_);
            if (!holding_ || held_) return;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding_; });
        });
    }
    // Waits until the index's thread is held; false after a bound only a failing test reaches.
    bool WaitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

private:
    const std::thread::id caller_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = true;
    bool held_ = false;
};

// A change the journal cannot account for (a writer with its triggers off) in a file larger
// than the index reads before a batch is read beside the answering. Until that reading is done,
// batches are answered at once, from the state before it, whole: never half of a transaction
// that changed two zones, not even when a journaled change to a small zone comes meanwhile.
TEST(ZoneIndex, AReadingBesideTheAnsweringLeavesTheBatchesTheWholeStateBefore) {
    Fixture f({.syncRows = 50, .wholeFileRows = 50,
               .crossCheckDelay = std::chrono::milliseconds(0)});
    f.stores.reset();
    {
        store::ZoneDatabase setup(f.file);
        setup.AddRecord(1, {1, "host.example.com", "192.0.2.10", {}});
        setup.AddRecord(2, {1, "host.example.net", "198.51.100.10", {}});
        for (int row = 0; row < 200; ++row) {
            setup.AddRecord(2, {1, "h" + std::to_string(row) + ".example.net", "198.51.100.9", {}});
        }
    }
    f.stores = std::make_unique<BothStores>(f.file, index::IndexOptions{
        .syncRows = 50, .wholeFileRows = 50,
        .crossCheckDelay = std::chrono::milliseconds(0)});
    auto& index = f.stores->index;
    const auto answers = [&] {
        // Answered on another thread, so that a batch that waited for the reading would show
        // as a failure, not as a test that never ends.
        auto batch = std::async(std::launch::async, [&] {
            return f.Address("host.example.com") + " " + f.Address("www.example.com") + " " +
                   f.Address("host.example.net");
        });
        if (batch.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "a batch waited for the reading";
            std::abort();  // the batch still runs on a thread that cannot be stopped
        }
        return batch.get();
    };
    ASSERT_EQ(answers(), "192.0.2.10 192.0.2.80 198.51.100.10");

    BackgroundHold hold(index);
    f.Shell(".dbconfig enable_trigger off\n"
            "UPDATE \"1\" SET IP = '192.0.2.20' WHERE name = 'host.example.com';");
    index.CatchUp();
    ASSERT_TRUE(hold.WaitUntilHeld());
    const std::string before = "192.0.2.20 192.0.2.80 198.51.100.10";
    EXPECT_EQ(answers(), before);

    // Both zones in one transaction, unseen by the journal: read beside the answering.
    f.Shell(".dbconfig enable_trigger off\n"
            "BEGIN; UPDATE \"1\" SET IP = '192.0.2.21' WHERE name = 'host.example.com';"
            "UPDATE \"2\" SET IP = '198.51.100.21' WHERE name = 'host.example.net'; COMMIT;");
    EXPECT_EQ(answers(), before);
    EXPECT_EQ(answers(), before);
    // A journaled change to the small zone, which alone would be read before the batch.
    f.Shell("UPDATE \"1\" SET IP = '192.0.2.82' WHERE name = 'www.example.com';");
    EXPECT_EQ(answers(), before);

    hold.Release();
    index.WaitUntilSettled();
    EXPECT_EQ(answers(), "192.0.2.21 192.0.2.82 198.51.100.21");
    f.stores->ExpectSameReplies({QueryFor(1, Labels("host.example.com"), 1),
                                 QueryFor(2, Labels("host.example.net"), 1),
                                 QueryFor(3, Labels("example.net"), 6)},
                                "settled");
}

}  // namespace
}  // namespace corvane
