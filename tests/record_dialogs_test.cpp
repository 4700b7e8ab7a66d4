// The address and mail-exchanger record dialogs on a real database file, driven through their
// controls.
#include <gtest/gtest.h>

#include <QListWidget>
#include <functional>

#include "admin/add_a.h"
#include "admin/add_mx.h"
#include "admin/del_a.h"
#include "admin/edit_a.h"
#include "admin/edit_mx.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/sql_lookups.h"

namespace corvane {
namespace {

using testing::Choose;
using testing::Click;
using testing::Entries;
using testing::kBadAddress;
using testing::kBadName;
using testing::kBadPreference;
using testing::TextOf;
using testing::Type;
using Strings = std::vector<std::string>;

// Holds the ids AddZone returned. An id is also the name of the zone's table in the file, which is
// how the tests below can edit or drop that table with plain SQL.
struct ExampleZones {
    std::int64_t com = 0;
    std::int64_t net = 0;
};

// Two zones: example.com with a host, a mail exchanger and a host row of the exchanger's name,
// and example.net with its name server only.
ExampleZones Seed(store::ZoneDatabase& db) {
    ExampleZones zones;
    zones.com = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    // The blanks around this address, and around the preference below, are deliberate: the lists
    // and the stored rows must keep them while the edit boxes show the text trimmed.
    db.AddRecord(zones.com, {store::kAddressType, "www.example.com", " 192.0.2.80  ", {}});
    db.AddRecord(zones.com, {store::kMailExchangerType, "mail.example.com", "192.0.2.25", " 10 "});
    db.AddRecord(zones.com, {store::kAddressType, "mail.example.com", "192.0.2.26", {}});
    zones.net = db.AddZone("example.net", "ns1.example.net", "198.51.100.1");
    return zones;
}

// GoogleTest constructs the fixture anew for each test, so a test may change or drop these rows
// without affecting the next one. Tests that need a clean database for each of their cases build
// another DialogBench inside their loop.
class RecordDialogs : public ::testing::Test {
protected:
    RecordDialogs() {
        const ExampleZones zones = Seed(*bench.db);
        com = zones.com;
        net = zones.net;
    }

    testing::DialogBench bench;
    std::int64_t com = 0;
    std::int64_t net = 0;
};

// What an operator does before pressing the action button, and the one message expected.
struct Refusal {
    // Names the case in the failure output, since all cases of a table fail at the same lines.
    std::string what;
    std::function<void(QWidget&)> act;
    std::string message;
};

// Runs each case on a fresh dialog: exactly its message, the dialog still open, nothing written.
template <typename Dialog>
void ExpectRefusals(testing::DialogBench& bench, const std::vector<Refusal>& cases) {
    // Taken once for the whole table of cases, so the comparison after the loop covers them all.
    // No case may therefore be one the dialog accepts.
    const std::string before = bench.Dump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dialog dialog(&bench.window, *bench.db);
        testing::Open(dialog);
        c.act(dialog);
        Click(dialog, "Command1");
        // The whole list is compared, not just its first entry, so a dialog that went on to report
        // a second fault after the first would fail here. That is what makes the cases with two
        // faults pin the order of the checks.
        EXPECT_EQ(bench.TakeMessages(), Strings{c.message});
        EXPECT_TRUE(dialog.isVisible());
    }
    EXPECT_EQ(bench.Dump(), before);
}

using Factory = std::function<std::unique_ptr<QDialog>(QWidget*, store::ZoneDatabase&)>;

// Wraps a dialog's constructor in a common signature, so that dialogs of different classes can
// stand in one table of cases. The caller owns the result and must destroy it before the window
// and the database it was given; the tests do so by declaring the bench ahead of the dialog.
template <typename Dialog>
Factory Make() {
    return [](QWidget* parent, store::ZoneDatabase& zones) {
        return std::make_unique<Dialog>(parent, zones);
    };
}

// Fills the boxes named in order; an empty text leaves a box empty.
std::function<void(QWidget&)> Fill(std::vector<std::pair<const char*, QString>> boxes,
                                   int zone = -1, int row = -1) {
    // Captures by copy, because the function runs long after Fill has returned and its parameters
    // are gone. The box names are copied as pointers only, so they have to be string literals or
    // otherwise outlive the call.
    return [=](QWidget& dialog) {
        // The zone goes first because choosing it is what fills List4. With the default of -1 the
        // choice is skipped, which is how a case leaves the zone or the row unselected.
        if (zone >= 0) Choose(dialog, "List1", zone);
        if (row >= 0) Choose(dialog, "List4", row);
        // Typing comes last: choosing a row in an editing dialog puts the stored values into the
        // boxes and would overwrite what was typed before.
        for (const auto& [box, text] : boxes) Type(dialog, box, text);
    };
}

TEST_F(RecordDialogs, AddARefusesWithOneMessageInOrder) {
    // The cases with several faults fix the order: a blank name is reported before a missing zone,
    // a missing zone before a blank address or a malformed name, and a malformed name before a
    // malformed address. An address of two blanks counts as malformed, not as blank, so only an
    // empty box gets the "is Blank" message.
    ExpectRefusals<admin::AddA>(
        bench, {
                   {"nothing", Fill({}), "Domain Name is Blank"},
                   {"no name", Fill({{"ip", "192.0.2.9"}}, 0), "Domain Name is Blank"},
                   {"no zone", Fill({{"dom", "h.example.com"}, {"ip", "192.0.2.9"}}),
                    "Select a Domain"},
                   {"no zone, bad name", Fill({{"dom", "h..example.com"}}), "Select a Domain"},
                   {"no address", Fill({{"dom", "h.example.com"}}, 0), "IP of Domain is Blank"},
                   {"bad name", Fill({{"dom", "h..example.com"}, {"ip", "192.0.2.9"}}, 0),
                    "Full Domain " + kBadName},
                   {"bad name and address", Fill({{"dom", "h.example.com.."}, {"ip", "x"}}, 0),
                    "Full Domain " + kBadName},
                   {"bad address", Fill({{"dom", "h.example.com"}, {"ip", "192.0.2.9.1"}}, 0),
                    "IP Address of Sub Domain " + kBadAddress},
                   {"blank address", Fill({{"dom", "h.example.com"}, {"ip", "  "}}, 0),
                    "IP Address of Sub Domain " + kBadAddress},
               });
}

// A host is answered from the most specific listed zone whose name ends its own, label by label:
// one outside the chosen zone, or inside another listed zone more specific than it, would never be
// answered from the row. Zones of any depth are served, "lan" and "office.example.com" too.
TEST_F(RecordDialogs, AddAOnlyAddsAHostItsZoneAnswers) {
    // Added after Seed's two zones, so List1 shows them third and fourth. The enum below depends
    // on that order, and a zone added in between would shift its values.
    bench.db->AddZone("office.example.com", "ns.office.example.com", "192.0.2.60");
    bench.db->AddZone("lan", "ns.lan", "192.0.2.61");
    enum { kCom, kNet, kOffice, kLan };  // the zones' places in List1
    // The address is a valid one in each case, so the only thing left to refuse is the pairing of
    // name and zone.
    auto host = [](const QString& name, int zone) {
        return Fill({{"dom", name}, {"ip", "192.0.2.9"}}, zone);
    };
    // The message for a name that no listed zone covers, so there is no better zone to suggest.
    auto outside = [](const std::string& name, const std::string& zone) {
        return "Full Domain " + name + " is not in the zone " + zone +
               " chosen under Domain Name, so it would never be answered";
    };
    // The message for a name that another listed zone answers. It names that zone as the one to
    // choose, whether it lies above, below or beside the chosen one.
    auto elsewhere = [](const std::string& name, const std::string& zone,
                        const std::string& chosen) {
        return "Full Domain " + name + " belongs to the zone " + zone +
               ", which answers for it, not to " + chosen + ": choose " + zone +
               " under Domain Name";
    };
    // With example.com chosen, pc.office.example.com ends in both example.com and
    // office.example.com; the longer match wins, so the row would sit in the wrong zone. By
    // contrast wwwexample.com ends in the right letters, but its last two labels are wwwexample
    // and com, so it matches nothing. "Office.Example.com." shows that case is ignored in the
    // match, while the message keeps the typed capitals and drops the final dot.
    ExpectRefusals<admin::AddA>(
        bench,
        {
            {"another domain", host("www.other.org", kCom),
             outside("www.other.org", "example.com")},
            {"a name that only ends in the zone's letters", host("wwwexample.com", kCom),
             outside("wwwexample.com", "example.com")},
            {"the zone's name inside the host's", host("example.com.other.org", kCom),
             outside("example.com.other.org", "example.com")},
            {"the parent of the zone", host("example.com", kOffice),
             elsewhere("example.com", "example.com", "office.example.com")},
            {"a host of another listed zone", host("www.example.net", kCom),
             elsewhere("www.example.net", "example.net", "example.com")},
            {"a host of a more specific zone", host("pc.office.example.com", kCom),
             elsewhere("pc.office.example.com", "office.example.com", "example.com")},
            {"the apex of a more specific zone", host("Office.Example.com.", kCom),
             elsewhere("Office.Example.com", "office.example.com", "example.com")},
            {"a host of a zone of one label", host("printer.lan", kNet),
             elsewhere("printer.lan", "lan", "example.net")},
        });

    // The counterpart of the refusals: several labels below the zone, the zone's own name, other
    // capitals, trailing blanks and one final dot all pass. The name pc.office.example.com,
    // refused above under example.com, is accepted here under office.example.com.
    const std::pair<QString, int> accepted[] = {
        {"deep.host.example.com", kCom}, {"example.com", kCom},
        {"pc.office.example.com", kOffice}, {"PC.Office.Example.COM  ", kOffice},
        {"office.example.com.", kOffice}, {"printer.lan", kLan}, {"lan", kLan},
    };
    // Each name needs a dialog of its own, since a successful add closes it. The rows pile up in
    // one database, which does no harm because an earlier row does not block a later one.
    for (const auto& [name, zone] : accepted) {
        SCOPED_TRACE(name.toStdString());
        admin::AddA dialog(&bench.window, *bench.db);
        testing::Open(dialog);
        // Calling host only builds the function that fills the dialog; the second pair of
        // parentheses runs it.
        host(name, zone)(dialog);
        Click(dialog, "Command1");
        EXPECT_EQ(bench.TakeMessages(), Strings{});
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(RecordDialogs, AddAAddsAHostRowAsTypedEvenForANameAlreadyThere) {
    admin::AddA dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    EXPECT_EQ(Entries(dialog, "List1"), (Strings{"example.com", "example.net"}));
    EXPECT_FALSE(dialog.findChild<QListWidget*>("List2")->isVisible());
    Choose(dialog, "List1", 0);
    Type(dialog, "dom", "www.example.com ");
    Type(dialog, "ip", " 192.0.2.81");
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    EXPECT_FALSE(dialog.isVisible());
    // Rows gives a row as type|name|address|preference, with NULL spelled out. The blanks after
    // the name and before the address pass the checks and are stored as typed, and the new row
    // comes last.
    EXPECT_EQ(bench.Rows(com).back(), "1|www.example.com | 192.0.2.81|NULL");
    // The earlier row of the name keeps answering.
    std::string ip;
    testing::SqlLookups(*bench.db).LookupAddress("example.com", "www.example.com", ip);
    EXPECT_EQ(ip, " 192.0.2.80  ");
}

TEST_F(RecordDialogs, EditAListsNoMailExchangersAndRefillsPerZone) {
    admin::EditA dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    // Until a zone is chosen there is nothing to list, even though the dialog is already open.
    EXPECT_EQ(Entries(dialog, "List4"), Strings{});
    Choose(dialog, "List1", 0);
    EXPECT_EQ(Entries(dialog, "List4"),
              (Strings{"ns1.example.com", "www.example.com", "mail.example.com"}));
    EXPECT_EQ(Entries(dialog, "List3"), (Strings{"192.0.2.1", " 192.0.2.80  ", "192.0.2.26"}));
    EXPECT_FALSE(dialog.findChild<QListWidget*>("List3")->isVisible());
    Choose(dialog, "List1", 1);
    EXPECT_EQ(Entries(dialog, "List4"), Strings{"ns1.example.net"});
    EXPECT_EQ(Entries(dialog, "List3"), Strings{"198.51.100.1"});
    // Choosing the same zone again lists each row once.
    dialog.ZoneChosen();
    // The handler was called directly, with the zone still chosen. Had it appended to the lists
    // without clearing them, the name would appear twice.
    EXPECT_EQ(Entries(dialog, "List4"), Strings{"ns1.example.net"});
    // A refill leaves no entry selected, so pressing the action button now is refused instead of
    // changing a row the operator did not pick.
    EXPECT_EQ(dialog.findChild<QListWidget*>("List4")->selectedItems().size(), 0);
}

TEST_F(RecordDialogs, EditAShowsTheChosenAddressTrimmedAndChangesOnlyIt) {
    admin::EditA dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    Choose(dialog, "List1", 0);
    Choose(dialog, "List4", 1);
    EXPECT_EQ(TextOf(dialog, "ip"), "192.0.2.80");
    Type(dialog, "ip", "192.0.2.88 ");
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    EXPECT_FALSE(dialog.isVisible());
    // All rows of the zone are compared, so a change to a neighbouring row would show. The typed
    // trailing blank is stored, as it is when adding.
    EXPECT_EQ(bench.Rows(com), (Strings{"1|ns1.example.com|192.0.2.1|NULL",
                                        "1|www.example.com|192.0.2.88 |NULL",
                                        "15|mail.example.com|192.0.2.25| 10 ",
                                        "1|mail.example.com|192.0.2.26|NULL"}));
}

TEST_F(RecordDialogs, EditARefusesWithOneMessageInOrder) {
    // The first two cases type a valid address, so the missing selection is the only fault. The
    // "no address" case has to empty the box explicitly, because choosing row 0 has just filled it
    // with 192.0.2.1.
    ExpectRefusals<admin::EditA>(
        bench, {
                   {"nothing", Fill({{"ip", "192.0.2.9"}}), "Please select a sub domain"},
                   {"zone only", Fill({{"ip", "192.0.2.9"}}, 0), "Please select a sub domain"},
                   {"no address", Fill({{"ip", ""}}, 0, 0), "IP of Domain is Blank"},
                   {"bad address", Fill({{"ip", "192.0.2"}}, 0, 0),
                    "IP Address of Sub Domain " + kBadAddress},
                   {"name for address", Fill({{"ip", "www.example.com"}}, 0, 0),
                    "IP Address of Sub Domain " + kBadAddress},
               });
}

// Rows are matched by name within the kind the dialog edits, ignoring case and trailing blanks,
// and the first match is changed. Choosing "DUP.example.net ", stored third among the added rows,
// therefore changes the first added row and leaves the chosen one as it was.
TEST_F(RecordDialogs, EditAAndEditMXChangeTheFirstRowOfTheNameWhicheverEntryIsChosen) {
    bench.db->AddRecord(net, {store::kAddressType, "dup.example.net", "198.51.100.7", {}});
    bench.db->AddRecord(net, {store::kMailExchangerType, "dup.example.net", "198.51.100.8", "5"});
    bench.db->AddRecord(net, {store::kAddressType, "DUP.example.net ", "198.51.100.9", {}});
    bench.db->AddRecord(net, {store::kMailExchangerType, "dup.example.net", "198.51.100.10", "6"});
    // Taken before the loop and never refreshed. Both rounds change the same two rows, so
    // replacing those two in this copy describes the table after either round.
    const Strings before = bench.Rows(net);
    for (int entry : {0, 1}) {
        SCOPED_TRACE(entry);
        {
            admin::EditA dialog(&bench.window, *bench.db);
            testing::Open(dialog);
            Choose(dialog, "List1", 1);
            ASSERT_EQ(Entries(dialog, "List4"),
                      (Strings{"ns1.example.net", "dup.example.net", "DUP.example.net "}));
            // Entry 0 of List4 is the name server's host row, so the two duplicates are entries 1
            // and 2. In EditMX below they are entries 0 and 1, as the name server is no mail
            // exchanger.
            Choose(dialog, "List4", 1 + entry);
            Type(dialog, "ip", "203.0.113." + QString::number(entry));
            Click(dialog, "Command1");
        }
        {
            admin::EditMX dialog(&bench.window, *bench.db);
            testing::Open(dialog);
            Choose(dialog, "List1", 1);
            ASSERT_EQ(Entries(dialog, "List4"), (Strings{"dup.example.net", "dup.example.net"}));
            Choose(dialog, "List4", entry);
            Type(dialog, "ip", "203.0.113.1" + QString::number(entry));
            Type(dialog, "pref", QString::number(20 + entry));
            Click(dialog, "Command1");
        }
        EXPECT_EQ(bench.TakeMessages(), Strings{});
        Strings expected = before;
        // Index 0 is the name server, 1 the first address row and 2 the first mail exchanger row.
        // The name keeps its stored spelling whichever entry was chosen.
        expected[1] = "1|dup.example.net|203.0.113." + std::to_string(entry) + "|NULL";
        expected[2] = "15|dup.example.net|203.0.113.1" + std::to_string(entry) + "|" +
                      std::to_string(20 + entry);
        EXPECT_EQ(bench.Rows(net), expected);
    }
}

TEST_F(RecordDialogs, EditAndDeleteSayWhenTheRowHasGoneMeanwhile) {
    struct Case {
        std::string dialog;
        Factory make;
        int row;
    };
    const Case cases[] = {
        {"EditA", Make<admin::EditA>(), 1},
        {"EditMX", Make<admin::EditMX>(), 0},
        {"DelA", Make<admin::DelA>(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        // Each case deletes rows behind the dialog, so each gets its own seeded database and
        // leaves the fixture's alone.
        testing::DialogBench fresh;
        const auto zone = Seed(*fresh.db).com;
        auto dialog = c.make(&fresh.window, *fresh.db);
        testing::Open(*dialog);
        Choose(*dialog, "List1", 0);
        Choose(*dialog, "List4", c.row);
        // Read while the list still holds it. The name goes unescaped into the SQL below, which
        // works because the seeded names contain no quote.
        const std::string name = Entries(*dialog, "List4")[static_cast<std::size_t>(c.row)];
        // Another program removes the rows of that name while the dialog is open.
        fresh.Edit("DELETE FROM \"" + std::to_string(zone) + "\" WHERE name = '" + name + "';");
        // Taken after the outside deletion, so the comparison below measures what the dialog did
        // and not what the other program did.
        const std::string before = fresh.Dump();
        Click(*dialog, "Command1");
        EXPECT_EQ(fresh.TakeMessages(),
                  Strings{"The zone no longer has a row named " + name + "; nothing was changed"});
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(fresh.Dump(), before);
    }
}

// What an operator does in an editing dialog before its action button, and the zone's rows after.
struct Change {
    std::string dialog;
    Factory make;
    std::function<void(QWidget&)> act;
    // The complete table in stored order, including the rows that must stay as they were.
    Strings rows;
};

// Runs each change on a fresh database: example.com with its name server, then what `seed` adds.
// Each closes its dialog without a message and leaves exactly its rows.
void ExpectChanges(const std::function<void(testing::DialogBench&, std::int64_t)>& seed,
                   const std::vector<Change>& changes) {
    for (const auto& c : changes) {
        SCOPED_TRACE(c.dialog);
        testing::DialogBench fresh;
        // AddZone writes the name server's row itself, so the first address row that seed adds is
        // entry 1 in EditA and DelA, while its first mail exchanger is entry 0 in EditMX.
        const auto zone = fresh.db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
        seed(fresh, zone);
        auto dialog = c.make(&fresh.window, *fresh.db);
        testing::Open(*dialog);
        c.act(*dialog);
        Click(*dialog, "Command1");
        EXPECT_EQ(fresh.TakeMessages(), Strings{});
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(fresh.Rows(zone), c.rows);
    }
}

// The row AddZone creates in ExpectChanges. It has to match the arguments given there, and it
// leads each expected table below.
const std::string kNameServerRow = "1|ns1.example.com|192.0.2.1|NULL";

TEST_F(RecordDialogs, EditAndDeleteFindARowWhoseNameIsNotUtf8) {
    // Another tool may store any bytes; the list shows them as best it can, and the change
    // still reaches the rows of exactly those bytes.
    const std::string latin1 = "caf\xe9.example.com";
    // The byte E9 followed by a dot is not valid UTF-8, so decoding the name as UTF-8 for display
    // replaces that byte and the shown text no longer leads back to the row. The match has to use
    // the stored bytes. DelA then removes both rows of the name, whatever their type, and leaves
    // the name server's row alone.
    ExpectChanges(
        [&](testing::DialogBench& fresh, std::int64_t zone) {
            fresh.db->AddRecord(zone, {store::kAddressType, latin1, "192.0.2.9", {}});
            fresh.db->AddRecord(zone, {store::kMailExchangerType, latin1, "192.0.2.25", "10"});
        },
        {
            {"EditA", Make<admin::EditA>(), Fill({{"ip", "192.0.2.8"}}, 0, 1),
             {kNameServerRow, "1|" + latin1 + "|192.0.2.8|NULL",
              "15|" + latin1 + "|192.0.2.25|10"}},
            {"EditMX", Make<admin::EditMX>(), Fill({{"ip", "192.0.2.26"}, {"pref", "20"}}, 0, 0),
             {kNameServerRow, "1|" + latin1 + "|192.0.2.9|NULL",
              "15|" + latin1 + "|192.0.2.26|20"}},
            {"DelA", Make<admin::DelA>(), Fill({}, 0, 1), {kNameServerRow}},
        });
}

TEST_F(RecordDialogs, EditAndDeleteReachARowWithNoNameAndNoOther) {
    // Another tool may leave a row's name NULL. Its entry shows empty, like the entry of a row
    // named with blanks, but choosing it changes that row and not the other.
    ExpectChanges(
        [](testing::DialogBench& fresh, std::int64_t zone) {
            // A table name made of digits has to be quoted to be read as an identifier in SQL.
            const std::string table = "\"" + std::to_string(zone) + "\"";
            // The values are type, name, address and preference. In SQL a comparison with = is
            // never true for NULL, so a row without a name needs a test of its own. DelA shows
            // both sides of this: choosing the NULL entry removes the NULL rows of types 1 and 15
            // but keeps the rows named with blanks and with an empty text.
            fresh.Edit("INSERT INTO " + table + " VALUES (1, NULL, '192.0.2.9', NULL);"
                       "INSERT INTO " + table + " VALUES (1, '  ', '192.0.2.10', NULL);"
                       "INSERT INTO " + table + " VALUES (15, NULL, '192.0.2.25', '10');"
                       "INSERT INTO " + table + " VALUES (15, '', '192.0.2.26', '20');");
        },
        {
            {"EditA", Make<admin::EditA>(), Fill({{"ip", "192.0.2.8"}}, 0, 1),
             {kNameServerRow, "1|NULL|192.0.2.8|NULL", "1|  |192.0.2.10|NULL",
              "15|NULL|192.0.2.25|10", "15||192.0.2.26|20"}},
            {"EditMX", Make<admin::EditMX>(), Fill({{"ip", "192.0.2.27"}, {"pref", "30"}}, 0, 0),
             {kNameServerRow, "1|NULL|192.0.2.9|NULL", "1|  |192.0.2.10|NULL",
              "15|NULL|192.0.2.27|30", "15||192.0.2.26|20"}},
            {"DelA", Make<admin::DelA>(), Fill({}, 0, 1),
             {kNameServerRow, "1|  |192.0.2.10|NULL", "15||192.0.2.26|20"}},
        });
}

TEST_F(RecordDialogs, EditAReachesTheAddressRowsOfEveryType) {
    // Another tool may store a row of type NULL or of a type Corvane does not know; it answers
    // address queries like every row that is not a mail exchanger or a record type of its own,
    // so Edit A lists it and changes it. An AAAA row is not listed: its entry would be the
    // second, where the unknown type's is.
    ExpectChanges(
        [](testing::DialogBench& fresh, std::int64_t zone) {
            const std::string table = "\"" + std::to_string(zone) + "\"";
            // In SQL a comparison such as type <> 15 yields NULL for a NULL type, so a plain
            // inequality would drop the first of these rows from the list. The edit must also
            // leave the type as it found it: NULL stays NULL and 99 stays 99.
            fresh.Edit("INSERT INTO " + table +
                       " VALUES (NULL, 'odd.example.com', '192.0.2.9', NULL);"
                       "INSERT INTO " + table +
                       " VALUES (28, 'six.example.com', '2001:db8::6', NULL);"
                       "INSERT INTO " + table +
                       " VALUES (99, 'new.example.com', '192.0.2.10', NULL);");
        },
        {
            {"EditA of the row of type NULL", Make<admin::EditA>(),
             Fill({{"ip", "192.0.2.8"}}, 0, 1),
             {kNameServerRow, "NULL|odd.example.com|192.0.2.8|NULL",
              "28|six.example.com|2001:db8::6|NULL", "99|new.example.com|192.0.2.10|NULL"}},
            {"EditA of the row of type 99", Make<admin::EditA>(), Fill({{"ip", "192.0.2.7"}}, 0, 2),
             {kNameServerRow, "NULL|odd.example.com|192.0.2.9|NULL",
              "28|six.example.com|2001:db8::6|NULL", "99|new.example.com|192.0.2.7|NULL"}},
        });
}

TEST_F(RecordDialogs, DelAListsEveryRowAndDeletesAllRowsOfTheName) {
    // Both entries must lead to the same result. The two names differ in case and a trailing blank
    // and the rows differ in type, yet choosing either one deletes both.
    for (int entry : {2, 3}) {  // the mail exchanger's row, or its host row
        SCOPED_TRACE(entry);
        testing::DialogBench fresh;
        const auto zone = fresh.db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
        fresh.db->AddRecord(zone, {store::kAddressType, "www.example.com", "192.0.2.80", {}});
        fresh.db->AddRecord(zone, {store::kMailExchangerType, "mail.example.com", "192.0.2.25",
                                   "10"});
        fresh.db->AddRecord(zone, {store::kAddressType, "MAIL.example.com ", "192.0.2.26", {}});
        admin::DelA dialog(&fresh.window, *fresh.db);
        testing::Open(dialog);
        Choose(dialog, "List1", 0);
        EXPECT_EQ(Entries(dialog, "List4"), (Strings{"ns1.example.com", "www.example.com",
                                                     "mail.example.com", "MAIL.example.com "}));
        Choose(dialog, "List4", entry);
        Click(dialog, "Command1");
        EXPECT_EQ(fresh.TakeMessages(), Strings{});
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(fresh.Rows(zone), (Strings{"1|ns1.example.com|192.0.2.1|NULL",
                                             "1|www.example.com|192.0.2.80|NULL"}));
    }
}

TEST_F(RecordDialogs, DelACanDeleteTheNameServerRowAndTheZoneStays) {
    admin::DelA dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    Choose(dialog, "List1", 1);
    Choose(dialog, "List4", 0);
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    EXPECT_EQ(bench.Rows(net), Strings{});
    // The zone outlives its last row, so ListZones does not depend on a zone having records.
    EXPECT_EQ(bench.db->ListZones().size(), 2u);

    // An empty zone lists nothing, so there is nothing to delete.
    admin::DelA again(&bench.window, *bench.db);
    testing::Open(again);
    Choose(again, "List1", 1);
    EXPECT_EQ(Entries(again, "List4"), Strings{});
    // With nothing listed there can be no selection, so the button ends in the same refusal as in
    // a dialog where no zone was chosen.
    Click(again, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{"Please select a sub domain"});
}

TEST_F(RecordDialogs, DelARefusesWithOneMessageInOrder) {
    ExpectRefusals<admin::DelA>(
        bench, {
                   {"nothing", Fill({}), "Please select a sub domain"},
                   {"zone only", Fill({}, 0), "Please select a sub domain"},
               });
}

TEST_F(RecordDialogs, AddMXRefusesWithOneMessageInOrder) {
    // A complete and valid set of boxes, from which each case below spoils one. The box is called
    // "Pref" here but "pref" in EditMX, and the tests have to use each dialog's own spelling.
    const std::vector<std::pair<const char*, QString>> good = {
        {"dom", "mx.example.com"}, {"ip", "192.0.2.30"}, {"Pref", "20"}};
    auto with = [&](const char* box, const QString& text) {
        // A copy, so that the change for one case does not carry over into the next.
        auto boxes = good;
        for (auto& [name, value] : boxes) {
            // Converted to std::string because comparing two const char* values would compare
            // addresses, not text. A box name that matches none of the three would leave the set
            // valid, and the case would fail by being accepted.
            if (std::string(name) == box) value = text;
        }
        return boxes;
    };
    // Name, zone, address and preference are asked for in that order: with name and zone given,
    // the missing address is reported although the preference is missing too. The value 65536 is
    // the first that no longer fits the 16 bits an MX record has for its preference.
    ExpectRefusals<admin::AddMX>(
        bench, {
                   {"nothing", Fill({}), "MX Domain Name is Blank"},
                   {"name only", Fill({{"dom", "mx.example.com"}}), "Select a Domain"},
                   {"name and zone", Fill({{"dom", "mx.example.com"}}, 0), "IP of MX is Blank"},
                   {"no preference", Fill(with("Pref", ""), 0), "Preference of MX is Blank"},
                   {"no name", Fill(with("dom", ""), 0), "MX Domain Name is Blank"},
                   {"no zone", Fill(good), "Select a Domain"},
                   {"bad name", Fill(with("dom", "mx..example.com"), 0),
                    "Mail Exchange Domain " + kBadName},
                   {"bad address", Fill(with("ip", "192.0.2.300"), 0),
                    "IP Address of MX Domain " + kBadAddress},
                   {"word preference", Fill(with("Pref", "ten"), 0),
                    "Preference " + kBadPreference},
                   {"large preference", Fill(with("Pref", "65536"), 0),
                    "Preference " + kBadPreference},
                   {"negative preference", Fill(with("Pref", "-1"), 0),
                    "Preference " + kBadPreference},
               });
}

TEST_F(RecordDialogs, AddMXAddsAMailExchangerRowAsTyped) {
    admin::AddMX dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    Choose(dialog, "List1", 1);
    Type(dialog, "dom", "mail.example.net");
    Type(dialog, "ip", "198.51.100.25");
    Type(dialog, "Pref", " 10 ");
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    EXPECT_FALSE(dialog.isVisible());
    // The preference goes into the table with its blanks, just like the text of the other boxes.
    EXPECT_EQ(bench.Rows(net), (Strings{"1|ns1.example.net|198.51.100.1|NULL",
                                        "15|mail.example.net|198.51.100.25| 10 "}));
    std::string exchanger, preference;
    // The query is for the zone's name, not the exchanger's: mail for example.net is directed to
    // mail.example.net.
    EXPECT_EQ(testing::SqlLookups(*bench.db).LookupMailExchanger("example.net", exchanger, preference),
              responder::Lookup::Found);
    EXPECT_EQ(exchanger, "mail.example.net");
    // The lookup trims the preference, though the row holds " 10 ".
    EXPECT_EQ(preference, "10");
}

TEST_F(RecordDialogs, EditMXListsOnlyMailExchangersAndShowsThemTrimmed) {
    admin::EditMX dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    Choose(dialog, "List1", 1);
    // The zone without exchangers comes first: its name server is a host row and must not be
    // offered here.
    EXPECT_EQ(Entries(dialog, "List4"), Strings{});
    Choose(dialog, "List1", 0);
    EXPECT_EQ(Entries(dialog, "List4"), Strings{"mail.example.com"});
    EXPECT_EQ(Entries(dialog, "List3"), Strings{"192.0.2.25"});
    // List3 and List5 hold the address and preference of the entry at the same index in List4,
    // untrimmed; trimming happens when the boxes are filled.
    EXPECT_EQ(Entries(dialog, "List5"), Strings{" 10 "});
    for (const char* hidden : {"List2", "List3", "List5"}) {
        EXPECT_FALSE(dialog.findChild<QListWidget*>(hidden)->isVisible()) << hidden;
    }
    dialog.ZoneChosen();
    EXPECT_EQ(Entries(dialog, "List4"), Strings{"mail.example.com"});
    Choose(dialog, "List4", 0);
    EXPECT_EQ(TextOf(dialog, "ip"), "192.0.2.25");
    EXPECT_EQ(TextOf(dialog, "pref"), "10");
    // Only the preference is typed. The address box keeps what choosing the row put there, so the
    // row below still has 192.0.2.25.
    Type(dialog, "pref", "30 ");
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(bench.Rows(com)[2], "15|mail.example.com|192.0.2.25|30 ");
}

TEST_F(RecordDialogs, EditMXRefusesWithOneMessageInOrder) {
    // Boxes a case does not mention hold the chosen row's values, so "no preference" has a valid
    // address and gets as far as the preference. With both boxes empty the address is reported
    // first. As with addresses, a preference of blanks is malformed, not blank.
    ExpectRefusals<admin::EditMX>(
        bench, {
                   {"nothing", Fill({{"ip", "192.0.2.9"}}), "Please select a sub domain"},
                   {"zone without exchangers", Fill({{"ip", "192.0.2.9"}}, 1),
                    "Please select a sub domain"},
                   {"no address", Fill({{"ip", ""}}, 0, 0), "IP of Domain is Blank"},
                   {"no address nor preference", Fill({{"ip", ""}, {"pref", ""}}, 0, 0),
                    "IP of Domain is Blank"},
                   {"bad address", Fill({{"ip", "192.0.2.x"}}, 0, 0),
                    "IP Address of MX Domain " + kBadAddress},
                   {"no preference", Fill({{"pref", ""}}, 0, 0), "Preference is Blank"},
                   {"blank preference", Fill({{"pref", "  "}}, 0, 0),
                    "Preference " + kBadPreference},
                   {"word preference", Fill({{"pref", "high"}}, 0, 0),
                    "Preference " + kBadPreference},
                   {"large preference", Fill({{"pref", "70000"}}, 0, 0),
                    "Preference " + kBadPreference},
               });
}

TEST_F(RecordDialogs, AFailedStepLeavesTheFileUnchangedAndTheDialogOpen) {
    struct Case {
        std::string dialog;
        Factory make;
        std::function<void(QWidget&)> act;
    };
    // The zone is left at -1 in these calls because the loop chooses it for all five dialogs
    // before running act.
    const Case cases[] = {
        {"AddA", Make<admin::AddA>(), Fill({{"dom", "h.example.com"}, {"ip", "192.0.2.9"}})},
        {"EditA", Make<admin::EditA>(), Fill({{"ip", "192.0.2.9"}}, -1, 0)},
        {"DelA", Make<admin::DelA>(), Fill({}, -1, 0)},
        {"AddMX", Make<admin::AddMX>(),
         Fill({{"dom", "mx.example.com"}, {"ip", "192.0.2.9"}, {"Pref", "5"}})},
        {"EditMX", Make<admin::EditMX>(), Fill({{"ip", "192.0.2.9"}, {"pref", "5"}}, -1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        testing::DialogBench fresh;
        const auto zone = Seed(*fresh.db).com;
        auto dialog = c.make(&fresh.window, *fresh.db);
        testing::Open(*dialog);
        // Choosing the zone and the row has to come before the table is dropped, since the lists
        // are read from it. This way the failure occurs in the action itself and not while filling
        // the lists.
        Choose(*dialog, "List1", 0);
        c.act(*dialog);
        // Another program drops the zone's table behind the dialog's back.
        fresh.Edit("DROP TABLE \"" + std::to_string(zone) + "\";");
        const std::string before = fresh.Dump();
        Click(*dialog, "Command1");
        // The message passes on the database's own words, which include the table name and so the
        // zone's id.
        EXPECT_EQ(fresh.TakeMessages(),
                  Strings{"Nothing was changed. The database reported: no such table: " +
                          std::to_string(zone)});
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(fresh.Dump(), before);
    }
}

TEST_F(RecordDialogs, AnUnreadableZoneTableIsReportedWhenChosen) {
    bench.Edit("DROP TABLE \"" + std::to_string(net) + "\";");
    admin::EditA dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    // Fills List4 from the readable zone first. The final check then proves that a failed read
    // clears the list, so that no row of example.com can be picked while example.net is the chosen
    // zone.
    Choose(dialog, "List1", 0);
    Choose(dialog, "List1", 1);
    EXPECT_EQ(bench.TakeMessages(),
              Strings{"The records of this zone could not be read. The database reported: no "
                      "such table: " +
                      std::to_string(net)});
    EXPECT_EQ(Entries(dialog, "List4"), Strings{});
}

}  // namespace
}  // namespace corvane
