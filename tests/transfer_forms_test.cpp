// What transfers are made of, against a real SQLite file: every earlier state of a zone rebuilt
// from the change journal exactly as it was (its rows' order too, which decides the SOA's name
// server, the fallback address and the first mail exchanger), the journal's trimming, the
// condensed differences, and who the Secondaries rows let in.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "records/record.h"
#include "store/sqlite.h"
#include "store/transfer_tables.h"
#include "store/zone_database.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "transfer/access.h"
#include "transfer/zone_forms.h"
#include "transfer/zone_rows.h"

namespace corvane {
namespace {

// Keeps the records in the form's own order and in a vector, so comparing two results also catches
// rows that came back in a different order. Names are presented relative to the form's apex.
std::vector<std::string> Lines(const records::StandardForm& form) {
    std::vector<std::string> lines;
    for (const auto& record : form.records)
        lines.push_back(records::PresentRecord(record, form.apex));
    return lines;
}

// One state of the zone as it was read live, kept as the expected value for a later rebuild at the
// same serial.
struct Seen {
    std::uint32_t serial;
    std::vector<std::string> form;
};

class JournalStates : public ::testing::Test {
  protected:
    // Changes go through db_ while states are read through reader_, a second connection to the
    // same file, so the tests see just what has been committed. Create has to come first, because
    // both connections open an existing file.
    void SetUp() override {
        file_ = dir_ / "data.mdb";
        store::ZoneDatabase::Create(file_);
        db_ = std::make_unique<store::ZoneDatabase>(file_);
        zone_ = db_->AddZone("example.com", "ns1.example.com", "192.0.2.1");
        reader_ = std::make_unique<store::Connection>(file_, store::Connection::Mode::OpenExisting);
    }

    // The read transaction makes the serial and the rows come from one snapshot. It ends on
    // return, so the result is a copy that later changes don't touch. The zone must exist, as the
    // result is dereferenced unchecked.
    transfer::ZoneState Now() {
        store::ReadTransaction transaction(*reader_);
        return *transfer::ReadZoneState(*reader_, zone_);
    }

    // Call it after a change and before the next one: a state that is not noted here is never
    // compared.
    void Note() {
        const auto state = Now();
        const auto form = transfer::MakeForm(state.name, state.serial, state.rows);
        seen_.push_back({state.serial, Lines(*form)});
    }

    // Runs plain SQL on the file instead of going through db_. A failed ASSERT leaves just this
    // function, not the test that called it.
    void Shell(const std::string& sql) {
        ASSERT_EQ(testing::Sqlite3(file_, sql).exitCode, 0) << sql;
    }

    // Declared first and so destroyed last, after both connections to the file inside it are
    // closed.
    testing::TempDir dir_;
    std::filesystem::path file_;
    std::unique_ptr<store::ZoneDatabase> db_;
    std::unique_ptr<store::Connection> reader_;
    // The raw SQL in the tests names the zone's table as "1", so it relies on this first zone
    // getting the id 1.
    std::int64_t zone_ = 0;
    // Oldest first: front() is the earliest state noted and back() the latest.
    std::vector<Seen> seen_;
};

TEST_F(JournalStates, EveryEarlierStateIsRebuiltAsItWas) {
    db_->AddRecord(zone_, {1, "www.example.com", "192.0.2.2", {}});
    Note();
    db_->AddRecord(zone_, {15, "mail.example.com", "192.0.2.3", "10"});
    db_->AddRecord(zone_, {15, "mail2.example.com", "192.0.2.4", "20"});
    // Two rows were added since the last Note, so stepping back from here to the state before has
    // to undo both.
    Note();
    // The first row's name changes (the SOA's name server with it), in place.
    Shell("UPDATE \"1\" SET name = 'ns0.example.com' WHERE name = 'ns1.example.com';");
    Note();
    // The first mail exchanger goes: the second becomes the zone's.
    db_->DeleteRecordsNamed(zone_, "mail.example.com");
    Note();
    // Several rows in one transaction, the www fallback among them.
    Shell(
        "BEGIN; DELETE FROM \"1\" WHERE name = 'www.example.com'; "
        "INSERT INTO \"1\" VALUES (28, 'v6.example.com', '2001:db8::1', NULL); "
        "INSERT INTO \"1\" VALUES (1, 'www.example.com', '192.0.2.9', NULL); COMMIT;");
    // The www row returns with a new rowid, behind the v6 row. Stepping back must therefore
    // restore its old place among the rows as well as its old address.
    Note();
    // The first row itself goes: the next old-type row names the name server.
    Shell("DELETE FROM \"1\" WHERE rowid = (SELECT min(rowid) FROM \"1\");");
    Note();

    const auto now = Now();
    // The rebuild starts from the current rows and works back, so the last noted state has to be
    // the current one.
    ASSERT_EQ(now.serial, seen_.back().serial);
    store::ReadTransaction transaction(*reader_);
    // The last entry is the current serial itself, so the case with nothing to undo is covered
    // too.
    for (const Seen& earlier : seen_) {
        const auto rows = transfer::RowsAtSerial(*reader_, now, earlier.serial);
        ASSERT_TRUE(rows) << earlier.serial;
        const auto form = transfer::MakeForm(now.name, earlier.serial, *rows);
        EXPECT_EQ(Lines(*form), earlier.form) << "at serial " << earlier.serial;
    }
    // A serial the zone never had is not rebuilt.
    EXPECT_FALSE(transfer::RowsAtSerial(*reader_, now, seen_.front().serial - 5000));
}

TEST_F(JournalStates, AChangeBehindTheTriggersIsNotPassedOffAsTheJournals) {
    db_->AddRecord(zone_, {1, "www.example.com", "192.0.2.2", {}});
    Note();
    // This is the change a rebuild of the noted serial has to undo, by taking the ftp row out
    // again.
    db_->AddRecord(zone_, {1, "ftp.example.com", "192.0.2.3", {}});
    // A writer without the triggers: the row the journal says was added is not there.
    Shell(
        "DROP TRIGGER \"zone 1 serial on delete\"; DELETE FROM \"1\" WHERE name = "
        "'ftp.example.com';");
    const auto now = Now();
    store::ReadTransaction transaction(*reader_);
    // Refusing is the right result: rows that disagree with the journal would otherwise give a
    // state the zone may never have had.
    EXPECT_FALSE(transfer::RowsAtSerial(*reader_, now, seen_.front().serial));
}

TEST_F(JournalStates, TrimmingKeepsTheNewestAndWhatAReaderHasNotTakenIn) {
    // After this loop seen_[i] holds the hosts h0 to hi, so going from the current state back to
    // seen_[8] undoes one add, that of h9.
    for (int i = 0; i < 10; ++i) {
        db_->AddRecord(zone_, {1, "h" + std::to_string(i) + ".example.com", "192.0.2.9", {}});
        Note();
    }
    store::Connection& writer = db_->connection();
    {
        // The block ends this transaction before TrimJournal is called on the same connection.
        store::Transaction transaction(writer);
        writer.exec("INSERT INTO Settings (Name, Value) VALUES ('JournalRows', '3')");
        transaction.commit();
    }
    // Entries whose Change is 0 are left out, so the exact numbers below speak for the others
    // alone. The statement is prepared anew on each call and so sees the latest trimming.
    const auto count = [&] {
        store::Statement rows(writer, "SELECT count(*) FROM ZoneChanges WHERE Change != 0");
        rows.step();
        return rows.integer(0);
    };
    const std::int64_t before = count();
    // A reader that has taken in nothing: nothing goes.
    EXPECT_EQ(store::TrimJournal(writer, 0, std::time(nullptr)), 0);
    EXPECT_EQ(count(), before);
    // Once it has taken in everything, the newest three stay, and the zone list's newest change.
    EXPECT_GT(store::TrimJournal(writer, 1'000'000, std::time(nullptr)), 0);
    // The position passed, 1,000,000, lies far beyond the few entries written here, so it holds
    // nothing back and the row limit of 3 decides.
    EXPECT_EQ(count(), 3);
    EXPECT_GT(store::NewestListChange(writer), 0);
    {
        // Three entries are left. Reaching seen_[8] takes the undoing of h9 alone, but seen_[2]
        // would need the seven adds from h3 to h9.
        const auto now = Now();
        store::ReadTransaction transaction(*reader_);
        EXPECT_FALSE(transfer::RowsAtSerial(*reader_, now, seen_[2].serial));  // trimmed away
        const auto rows = transfer::RowsAtSerial(*reader_, now, seen_[8].serial);
        ASSERT_TRUE(rows);
        EXPECT_EQ(Lines(*transfer::MakeForm(now.name, seen_[8].serial, *rows)), seen_[8].form);
    }
    // Entries older than the age bound go whatever their number.
    EXPECT_GT(store::TrimJournal(writer, 1'000'000, std::time(nullptr) + 31 * 86400), 0);
    // The time passed was 31 days ahead (31 * 86400 = 2,678,400 seconds), so entries written
    // moments ago counted as too old, although three of them were within the row limit.
    EXPECT_EQ(count(), 0);
    const auto now = Now();
    store::ReadTransaction transaction(*reader_);
    EXPECT_FALSE(transfer::RowsAtSerial(*reader_, now, seen_[8].serial));  // trimmed away
}

// A set, because the two ways of finding a difference need not list its records in the same order.
std::set<std::string> Presented(const std::vector<records::ResourceRecord>& records) {
    std::string problem;
    const auto origin = *records::Name::FromDotted("example.com", problem);
    std::set<std::string> lines;
    for (const auto& record : records) lines.insert(records::PresentRecord(record, origin));
    return lines;
}

// The difference the rows kept in memory find from the journal's entries alone is the one
// between the two forms of the whole zone, for changes that reach the zone-wide rows too.
TEST_F(JournalStates, TheRowsAChangeReachesGiveTheWholeZonesDifference) {
    db_->AddRecord(zone_, {1, "www.example.com", "192.0.2.2", {}});
    db_->AddRecord(zone_, {15, "mail.example.com", "192.0.2.3", "10"});
    // This delegation, the address below it and the alias further down give the later changes a
    // zone cut and a CNAME to run into.
    db_->AddRecord(zone_, {2, "sub.example.com", "ns.sub.example.com", {}});
    db_->AddRecord(zone_, {1, "ns.sub.example.com", "192.0.2.50", {}});
    db_->AddRecord(zone_, {1, "host.example.com", "192.0.2.4", {}});
    db_->AddRecord(zone_, {5, "alias.example.com", "host.example.com", {}});
    // The order matters, as each change works on what the ones before left: mx.example.com, for
    // one, arrives when mail.example.com is already gone. The last one replaces www by a name in
    // capitals with a trailing space, so the spelling of a row's name is tested as well.
    const std::vector<std::string> changes = {
        "INSERT INTO \"1\" VALUES (1, 'new.example.com', '192.0.2.9', NULL);",
        "UPDATE \"1\" SET IP = '192.0.2.22' WHERE name = 'www.example.com';",  // the fallback
        "DELETE FROM \"1\" WHERE name = 'mail.example.com';",  // the zone's mail exchanger
        "INSERT INTO \"1\" VALUES (15, 'mx.example.com', '192.0.2.5', '5');",
        "DELETE FROM \"1\" WHERE rowid = (SELECT min(rowid) FROM \"1\");",  // the name server
        "INSERT INTO \"1\" VALUES (16, 'host.sub.example.com', 'below the cut', NULL);",
        "INSERT INTO \"1\" VALUES (1, 'alias.example.com', '192.0.2.8', NULL);",  // beside a CNAME
        "BEGIN; DELETE FROM \"1\" WHERE name = 'www.example.com'; "
        "INSERT INTO \"1\" VALUES (1, 'WWW.example.com ', '192.0.2.33', NULL); COMMIT;",
    };
    // coalesce turns the NULL that max gives for an empty table into 0, the position before any
    // entry.
    auto journalEnd = [&] {
        store::Statement end(*reader_, "SELECT coalesce(max(Seq), 0) FROM ZoneChanges");
        end.step();
        return end.integer(0);
    };
    auto state = Now();
    // From here rows, state and seen must move together: the rows in memory, the whole zone they
    // should match, and the last journal entry both have taken in.
    transfer::ZoneRows rows(state.name, state.rows);
    std::int64_t seen = journalEnd();
    for (const std::string& change : changes) {
        SCOPED_TRACE(change);
        const auto before = transfer::MakeForm(state.name, state.serial, state.rows);
        Shell(change);
        const auto after = Now();
        const auto entries = store::ReadZoneJournal(*reader_, zone_, seen);
        // Moved on at once, so that the next round reads the entries of its own change and does
        // not apply these a second time.
        seen = journalEnd();
        const auto found = rows.Apply(entries, state.serial, after.serial);
        // Fatal, because after a refused change the rows in memory would lag behind and each later
        // comparison would mislead.
        ASSERT_TRUE(found);
        // The reference result: both forms are built from all rows of the zone, without using the
        // journal or the rows kept in memory.
        const auto whole =
            transfer::Compare(*before, *transfer::MakeForm(after.name, after.serial, after.rows));
        EXPECT_EQ(Presented(found->removed), Presented(whole.removed));
        EXPECT_EQ(Presented(found->added), Presented(whole.added));
        EXPECT_EQ(transfer::SerialOf(found->newSoa), after.serial);
        // A row lost or doubled in memory might not show in this difference, but would spoil a
        // later one.
        EXPECT_EQ(rows.size(), after.rows.size());
        state = after;
    }
    // A delegation added reaches every name below it: the rows cannot tell, the whole zone can.
    Shell("INSERT INTO \"1\" VALUES (2, 'other.example.com', 'ns.other.example.com', NULL);");
    // state is not moved on this time. It still has the rows from before the insert, which is why
    // its size is the one to expect after the refusal.
    const auto after = Now();
    EXPECT_FALSE(
        rows.Apply(store::ReadZoneJournal(*reader_, zone_, seen), state.serial, after.serial));
    EXPECT_EQ(rows.size(), state.rows.size());  // left as they were
}

// An A record for 192.0.2.last. The last octet tells records apart in the tests below.
records::ResourceRecord A(const std::string& owner, std::uint8_t last) {
    std::string problem;
    return {*records::Name::FromDotted(owner, problem),
            records::rrtype::kA,
            300,
            {192, 0, 2, last},
            std::nullopt};
}

// Joins the owner's key with the fourth data byte in decimal, so each record needs at least four
// bytes of data.
std::set<std::string> Keys(const std::vector<records::ResourceRecord>& records) {
    std::set<std::string> keys;
    for (const auto& record : records)
        keys.insert(record.owner.key() + std::to_string(record.rdata[3]));
    return keys;
}

TEST(Differences, TwoInARowCondenseToTheDifferenceOverBoth) {
    // Builds the smallest SOA data: two zero bytes for two root names, the serial in network byte
    // order, then zeros for the four timers. That makes 2 + 4 + 16 = 22 bytes; serial 4 gives 00
    // 00, 00 00 00 04 and sixteen zeros.
    const auto soa = [](std::uint32_t serial) {
        records::ResourceRecord record = A("example.com", 0);
        record.type = records::rrtype::kSoa;
        record.rdata = {0, 0};
        // shift is signed so that the loop can end: after 24, 16, 8 and 0 it becomes -8.
        for (int shift = 24; shift >= 0; shift -= 8)
            record.rdata.push_back(static_cast<std::uint8_t>(serial >> shift));
        record.rdata.resize(22, 0);
        return record;
    };
    // Puts the SOA first, ahead of the records given.
    auto form = [&](std::uint32_t serial, std::vector<records::ResourceRecord> records) {
        records::StandardForm made;
        made.records.push_back(soa(serial));
        for (auto& record : records) made.records.push_back(std::move(record));
        return made;
    };
    const auto s0 = form(1, {A("a.example.com", 1), A("b.example.com", 2), A("c.example.com", 3)});
    // b goes, d comes, e comes and goes, c goes and comes back.
    const auto s1 = form(2, {A("a.example.com", 1), A("c.example.com", 3), A("d.example.com", 4),
                             A("e.example.com", 5)});
    const auto s2 = form(3, {A("a.example.com", 1), A("c.example.com", 3), A("d.example.com", 4)});
    // The same records as s2 with c and d in the other order, under a new serial.
    const auto s3 = form(4, {A("a.example.com", 1), A("d.example.com", 4), A("c.example.com", 3)});
    // The first step removes b and adds d and e, and the second removes e. Condensed, e cancels
    // out, which leaves b removed and d added, the same as going from s0 to s3 directly.
    const auto condensed =
        transfer::Condense(transfer::Condense(transfer::Compare(s0, s1), transfer::Compare(s1, s2)),
                           transfer::Compare(s2, s3));
    const auto direct = transfer::Compare(s0, s3);
    EXPECT_EQ(Keys(condensed.removed), Keys(direct.removed));
    EXPECT_EQ(Keys(condensed.added), Keys(direct.added));
    // The key is the name as length-prefixed labels: 2 + 8 + 4 bytes and the closing zero make 15.
    // The length is given because a string built from the bare literal would stop before that
    // zero. The "2" after it is the last octet of b's address.
    EXPECT_EQ(Keys(direct.removed),
              (std::set<std::string>{std::string("\1b\7example\3com\0", 15) + "2"}));
    // The condensed difference runs from the first step's old SOA to the last step's new one;
    // serials 2 and 3 no longer appear.
    EXPECT_EQ(transfer::SerialOf(condensed.oldSoa), 1u);
    EXPECT_EQ(transfer::SerialOf(condensed.newSoa), 4u);
}

TEST(SecondaryAccess, AddressesCompareAsAddressesAndKeysAsRowsAsk) {
    // An IPv4 address written in its IPv6-mapped form must match a row that gives it plainly.
    EXPECT_EQ(transfer::ParseAddress("::ffff:127.0.0.1"), transfer::ParseAddress("127.0.0.1"));
    EXPECT_EQ(transfer::ParseAddress("2001:DB8::1"), transfer::ParseAddress("2001:db8:0:0::1"));
    // Parsing is strict: a trailing space is refused, and so is a host name.
    EXPECT_FALSE(transfer::ParseAddress("127.0.0.1 "));
    EXPECT_FALSE(transfer::ParseAddress("example.com"));
    EXPECT_EQ(transfer::AddressText(*transfer::ParseAddress("2001:DB8:0::1")), "2001:db8::1");

    testing::TempDir dir;
    const auto file = dir / "data.mdb";
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase db(file);
    store::SaveTsigKey(db.connection(), {"k", "hmac-sha256", "c2VjcmV0"});
    // This row asks for key k and covers zone 7 alone, while the next names neither key nor zone.
    // No zone is added to this database, so 7 is just a number to compare.
    store::AddSecondary(db.connection(), {0, "2001:db8::53", 53, "k", 7, true});
    store::AddSecondary(db.connection(), {0, "192.0.2.53", 53, std::nullopt, std::nullopt, true});
    store::AddSecondary(db.connection(),
                        {0, "not an address", 53, std::nullopt, std::nullopt, true});
    std::vector<std::string> logged;
    // A row whose address can't be parsed costs one logged line and does not stop the other rows
    // from being read.
    const auto access = transfer::Access::Read(
        db.connection(), [&](const std::string& line) { logged.push_back(line); });
    // Fatal, since the next line indexes the first entry.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("not an address"), std::string::npos);
    std::string problem;
    const auto k = *records::Name::FromDotted("k", problem);
    const auto other = *records::Name::FromDotted("other", problem);
    using Verdict = transfer::Access::Verdict;
    // Spelled differently from the row's 2001:db8::53, so a match shows that values are compared,
    // not text.
    const auto v6 = *transfer::ParseAddress("2001:0db8::0053");
    const auto v4 = *transfer::ParseAddress("192.0.2.53");
    // Address and zone are matched before the key counts: for zone 7 a missing key and a wrong one
    // get different verdicts, but for zone 8 even the right key gives Unlisted.
    EXPECT_EQ(access.Check(v6, 7, k), Verdict::Allowed);
    EXPECT_EQ(access.Check(v6, 7, std::nullopt), Verdict::NeedsKey);
    EXPECT_EQ(access.Check(v6, 7, other), Verdict::WrongKey);
    EXPECT_EQ(access.Check(v6, 8, k), Verdict::Unlisted);             // another zone
    EXPECT_EQ(access.Check(v6, std::nullopt, k), Verdict::Unlisted);  // the catalog
    EXPECT_EQ(access.Check(v4, 8, std::nullopt), Verdict::Allowed);   // every zone
    EXPECT_EQ(access.Check(v4, std::nullopt, std::nullopt), Verdict::Allowed);
    // The direct neighbour of a listed address is refused, so a row stands for one address and not
    // for a range.
    EXPECT_EQ(access.Check(*transfer::ParseAddress("192.0.2.54"), 8, std::nullopt),
              Verdict::Unlisted);
    ASSERT_NE(access.FindKey(k), nullptr);
    EXPECT_EQ(access.FindKey(other), nullptr);
}

}  // namespace
}  // namespace corvane
