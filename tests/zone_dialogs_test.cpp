// The whole-zone dialogs on a real database file, driven through their controls.
#include <gtest/gtest.h>

#include <QListWidget>

#include "admin/add_w.h"
#include "admin/del_w.h"
#include "tests/support/dialog_driver.h"
#include "tests/support/process.h"
#include "tests/support/sql_lookups.h"

namespace corvane {
namespace {

using testing::Choose;
using testing::Click;
using testing::Entries;
using testing::kBadAddress;
using testing::kBadName;
using testing::Type;
using Strings = std::vector<std::string>;

// Fills AddW's three boxes: zone name, name server and its address.
void TypeZone(QWidget& dialog, const QString& zone, const QString& nameServer,
              const QString& address) {
    Type(dialog, "dom", zone);
    Type(dialog, "ns", nameServer);
    Type(dialog, "ip", address);
}

// GoogleTest builds a new fixture for each test, so the bench with its window, database and
// collected messages is constructed anew and no test sees another's zones.
class ZoneDialogs : public ::testing::Test {
protected:
    // Adds a zone through AddW and expects it to close without a message.
    void AddZone(const QString& zone, const QString& nameServer, const QString& address) {
        admin::AddW dialog(&bench.window, *bench.db);
        testing::Open(dialog);
        TypeZone(dialog, zone, nameServer, address);
        Click(dialog, "Command1");
        // An empty list means no message was shown. The tests rely on taking the messages also
        // clearing them: the loops below expect just the message of the current case.
        EXPECT_EQ(bench.TakeMessages(), Strings{});
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }

    testing::DialogBench bench;
};

// Shared by the four cases whose address is malformed.
const std::string kBadNameServerAddress = "IP Address of Name Server " + kBadAddress;

// What goes into the three boxes and the single message expected in return; both tables of
// refusals use it.
struct AddWCase {
    QString dom, ns, ip;
    std::string message;
};

// Emptiness is checked for all three boxes before the form of any, and the first failure ends the
// checks. So "bad..name" with an empty name server reports the name server, and three malformed
// values at once report only the zone name. A box holding just blanks is not empty: it fails on
// its form.
TEST_F(ZoneDialogs, AddWRefusesWithOneMessageInOrderAndWritesNothing) {
    const AddWCase cases[] = {
        // The emptiness tests, in their order, each shown alone.
        {"", "", "", "Domain Name is Blank"},
        {"", "ns1.example.com", "192.0.2.1", "Domain Name is Blank"},
        {"example.com", "", "", "Name Server is Blank"},
        {"example.com", "", "192.0.2.1", "Name Server is Blank"},
        {"example.com", "ns1.example.com", "", "IP of Name Server is Blank"},
        {"bad..name", "", "bad", "Name Server is Blank"},  // emptiness comes before form
        // Then the form of what was typed.
        {"example..com", "ns1.example.com", "192.0.2.1", "Domain Name " + kBadName},
        {QString(64, 'a') + ".com", "ns1.example.com", "192.0.2.1", "Domain Name " + kBadName},
        {"   ", "ns1.example.com", "192.0.2.1", "Domain Name " + kBadName},
        {"example.com", ".ns1.example.com", "192.0.2.1", "Name Server " + kBadName},
        {"example..com", "ns1..example.com", "x", "Domain Name " + kBadName},
        {"example.com", "ns1.example.com", "192.0.2", kBadNameServerAddress},
        {"example.com", "ns1.example.com", "192.0.2.256", kBadNameServerAddress},
        {"example.com", "ns1.example.com", "   ", kBadNameServerAddress},
        {"example.com", "ns1.example.com", "ns1.example.com", kBadNameServerAddress},
    };
    // Taken once before the loop and compared once after it, so a write by any of the cases shows.
    const std::string before = bench.Dump();
    for (const auto& c : cases) {
        // The cases share the same assertions, so a failure needs the typed values to tell which
        // case it was.
        SCOPED_TRACE(c.dom.toStdString() + " | " + c.ns.toStdString() + " | " + c.ip.toStdString());
        // A new dialog for each case, so neither text nor state carries over from the one before.
        admin::AddW dialog(&bench.window, *bench.db);
        testing::Open(dialog);
        TypeZone(dialog, c.dom, c.ns, c.ip);
        Click(dialog, "Command1");
        EXPECT_EQ(bench.TakeMessages(), Strings{c.message});
        EXPECT_TRUE(dialog.isVisible());
        // The boxes keep what was typed.
        EXPECT_EQ(testing::TextOf(dialog, "dom"), c.dom);
        EXPECT_EQ(testing::TextOf(dialog, "ip"), c.ip);
    }
    EXPECT_EQ(bench.Dump(), before);
}

TEST_F(ZoneDialogs, AddWWritesTheZoneItsTableAndItsNameServerRow) {
    AddZone("example.com", "ns1.example.com", "192.0.2.1");
    const auto zones = bench.db->ListZones();
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].name, "example.com");
    // The columns are type, name, IP and Additional. Type 1 is an address record, which has
    // nothing to put in Additional, so that stays NULL rather than becoming an empty string.
    EXPECT_EQ(bench.Rows(zones[0].id), Strings{"1|ns1.example.com|192.0.2.1|NULL"});
    std::string ip;
    // No row is named any.example.com; the lookup still finds an address because the name falls
    // back to the one the zone was added with.
    EXPECT_EQ(testing::SqlLookups(*bench.db).LookupAddress("example.com", "any.example.com", ip),
              responder::Lookup::Found);
    EXPECT_EQ(ip, "192.0.2.1");
}

// Blanks after the zone name and around the other two values pass the checks and are stored
// unchanged. Blanks before or inside the zone name are another matter:
// AddWRefusesAZoneThatWouldNeverBeAnswered covers them.
TEST_F(ZoneDialogs, AddWStoresBlanksAsTyped) {
    AddZone("example.com  ", " ns1.example.com ", " 192.0.2.1 ");
    const auto zones = bench.db->ListZones();
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].name, "example.com  ");
    EXPECT_EQ(bench.Rows(zones[0].id), Strings{"1| ns1.example.com | 192.0.2.1 |NULL"});
    // Stored names compare without their trailing blanks, so the zone is served.
    EXPECT_EQ(testing::SqlLookups(*bench.db).ZoneExists("example.com"), responder::Lookup::Found);
}

TEST_F(ZoneDialogs, BoxesTakeAtMost255Characters) {
    admin::AddW dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    for (const char* box : {"dom", "ns", "ip"}) {
        // Of the 300 characters 255 stay. The box itself cuts the rest, before any button is
        // pressed.
        Type(dialog, box, QString(300, 'a'));
        EXPECT_EQ(testing::TextOf(dialog, box).size(), 255) << box;
    }
}

// A name listed already, in any letter case, with a final dot or blanks after it, and a name with
// a blank before its end, would never be answered: each is refused. Zones of one label and of
// several are fine.
TEST_F(ZoneDialogs, AddWRefusesAZoneThatWouldNeverBeAnswered) {
    // Zones of two, one and four labels. The third lies inside the first, so being nested in a
    // listed zone is no ground for refusal.
    AddZone("example.com", "ns1.example.com", "192.0.2.1");
    AddZone("lan", "ns.lan", "192.0.2.2");
    AddZone("a.b.example.com", "ns.a.b.example.com", "192.0.2.3");
    // The message names the zone in its compared form, not as typed: "EXAMPLE.Com", "example.com."
    // and "example.com  " are all reported as example.com.
    const std::string listed = " is listed already: a second zone of that name would never be "
                               "answered";
    const std::string blanks = "Domain Name must not contain blanks (blanks after the name are "
                               "ignored)";
    // The last case fixes where the comparison with the zone list comes: example.com is listed,
    // yet the malformed name server is reported, so the list is consulted only after the boxes
    // have passed their form checks. In "example.org ." the blank stands before the final dot, so
    // it does not count as a trailing one.
    const AddWCase cases[] = {
        {"example.com", "ns2.example.com", "192.0.2.9", "Domain Name example.com" + listed},
        {"EXAMPLE.Com", "ns2.example.com", "192.0.2.9", "Domain Name example.com" + listed},
        {"example.com.", "ns2.example.com", "192.0.2.9", "Domain Name example.com" + listed},
        {"example.com  ", "ns2.example.com", "192.0.2.9", "Domain Name example.com" + listed},
        {"LAN", "ns.lan", "192.0.2.9", "Domain Name lan" + listed},
        {"a.b.example.com", "ns.a.b.example.com", "192.0.2.9",
         "Domain Name a.b.example.com" + listed},
        {"exa mple.com", "ns1.example.com", "192.0.2.9", blanks},
        {" example.org", "ns1.example.org", "192.0.2.9", blanks},
        {"example.org .", "ns1.example.org", "192.0.2.9", blanks},
        // The shape of the name is told first, then its blanks, then the other boxes.
        {"exa mple..org", "ns1.example.org", "192.0.2.9", "Domain Name " + kBadName},
        {"exa mple.org", "ns1..example.org", "x", blanks},
        {"example.com", "ns1..example.org", "x", "Name Server " + kBadName},
    };
    const std::string before = bench.Dump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dom.toStdString());
        admin::AddW dialog(&bench.window, *bench.db);
        testing::Open(dialog);
        TypeZone(dialog, c.dom, c.ns, c.ip);
        Click(dialog, "Command1");
        EXPECT_EQ(bench.TakeMessages(), Strings{c.message});
        EXPECT_TRUE(dialog.isVisible());
    }
    EXPECT_EQ(bench.Dump(), before);
    // A zone inside a listed one, and one the listed one is inside, are zones of their own.
    AddZone("b.example.com", "ns.b.example.com", "192.0.2.4");
    AddZone("x.a.b.example.com", "ns.x.a.b.example.com", "192.0.2.5");
    AddZone("com", "ns.com", "192.0.2.6");
    // Three zones from the start of the test and three added just now; the refused cases
    // contributed none.
    EXPECT_EQ(bench.db->ListZones().size(), 6u);
}

// Another program may still list a name twice; the two zones are independent.
TEST_F(ZoneDialogs, ASecondZoneOfTheSameNameIsIndependent) {
    AddZone("example.com", "ns1.example.com", "192.0.2.1");
    // Goes straight to the store because AddW would refuse the name. The store itself accepts a
    // name that is listed already.
    bench.db->AddZone("EXAMPLE.com", "ns2.example.com", "192.0.2.2");
    // Read before the deletion, so that the ID of the later zone is still at hand when its rows
    // are checked afterwards.
    const auto zones = bench.db->ListZones();
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_NE(zones[0].id, zones[1].id);
    EXPECT_EQ(bench.Rows(zones[0].id), Strings{"1|ns1.example.com|192.0.2.1|NULL"});
    EXPECT_EQ(bench.Rows(zones[1].id), Strings{"1|ns2.example.com|192.0.2.2|NULL"});

    // The earlier zone answers; deleting it leaves the later one whole, and that answers next.
    std::string ip;
    // Letter case is ignored, so both zones match this name and the order in the zone list
    // decides.
    testing::SqlLookups(*bench.db).LookupAddress("example.com", "example.com", ip);
    EXPECT_EQ(ip, "192.0.2.1");
    admin::DelW dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    // The names appear in the letter case they were stored in, which is the only thing that tells
    // the two entries apart here.
    EXPECT_EQ(Entries(dialog, "List1"), (Strings{"example.com", "EXAMPLE.com"}));
    // Chosen by position. A deletion that went by the name without regard to case would take both
    // zones, and the checks below would fail.
    Choose(dialog, "List1", 0);
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    ASSERT_EQ(bench.db->ListZones().size(), 1u);
    EXPECT_EQ(bench.Rows(zones[1].id), Strings{"1|ns2.example.com|192.0.2.2|NULL"});
    testing::SqlLookups(*bench.db).LookupAddress("example.com", "example.com", ip);
    EXPECT_EQ(ip, "192.0.2.2");
}

// The names are added as b, a, c so that a list sorted by name would not pass for one in the order
// added.
TEST_F(ZoneDialogs, DelWListsTheZonesInTheOrderAddedWithTheirIdsHidden) {
    AddZone("b.test", "ns.b.test", "192.0.2.2");
    AddZone("a.test", "ns.a.test", "192.0.2.1");
    AddZone("c.test", "ns.c.test", "192.0.2.3");
    Strings ids;
    for (const auto& zone : bench.db->ListZones()) ids.push_back(std::to_string(zone.id));

    admin::DelW dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    EXPECT_EQ(Entries(dialog, "List1"), (Strings{"b.test", "a.test", "c.test"}));
    // The two lists run in parallel: an entry of List2 is the ID of the zone at the same position
    // in List1. Sorting or filtering one without the other would pair names with the wrong IDs.
    EXPECT_EQ(Entries(dialog, "List2"), ids);
    // In Qt a child counts as visible only when its parents are. This check shows the dialog is on
    // screen, so that the next one proves List2 itself is hidden.
    EXPECT_TRUE(dialog.findChild<QListWidget*>("List1")->isVisible());
    EXPECT_FALSE(dialog.findChild<QListWidget*>("List2")->isVisible());
    // With nothing preselected, pressing the button at once cannot delete the first zone by
    // mistake.
    EXPECT_TRUE(dialog.findChild<QListWidget*>("List1")->selectedItems().isEmpty());
}

TEST_F(ZoneDialogs, DelWWithoutAChoiceAsksForOneAndDeletesNothing) {
    AddZone("example.com", "ns1.example.com", "192.0.2.1");
    const std::string before = bench.Dump();
    admin::DelW dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{"Select a Domain"});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(bench.Dump(), before);
}

// With no entries there can be no selection, so the button ends in the same message as when the
// user has not chosen yet.
TEST_F(ZoneDialogs, DelWOnAnEmptyZoneListShowsNothingToChoose) {
    admin::DelW dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    EXPECT_EQ(Entries(dialog, "List1"), Strings{});
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{"Select a Domain"});
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ZoneDialogs, DelWRemovesTheChosenZoneAndItsTableOnly) {
    AddZone("a.test", "ns.a.test", "192.0.2.1");
    AddZone("b.test", "ns.b.test", "192.0.2.2");
    const auto zones = bench.db->ListZones();
    admin::DelW dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    // Takes the second entry, so a dialog that ignored the choice and deleted the first zone would
    // fail.
    Choose(dialog, "List1", 1);
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    EXPECT_FALSE(dialog.isVisible());
    const auto left = bench.db->ListZones();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "a.test");
    // Zone tables are named after the zone's ID, so the pattern for a leading digit finds them and
    // passes over the zone list. Only the table of a.test may be left.
    const auto tables = testing::Sqlite3(
        bench.file, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name GLOB '[0-9]*';");
    EXPECT_EQ(tables.out, std::to_string(zones[0].id) + "\n");
    // Missing is the answer for a zone that is not there, as distinct from Found.
    EXPECT_EQ(testing::SqlLookups(*bench.db).ZoneExists("b.test"), responder::Lookup::Missing);
}

TEST_F(ZoneDialogs, AFailedStepOfAddWLeavesTheFileUnchanged) {
    // Another program has taken the table name the next zone would get.
    bench.Edit("CREATE TABLE \"1\" (x);");
    // Taken after the foreign table was created, so that table belongs to the expected content.
    const std::string before = bench.Dump();
    admin::AddW dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    TypeZone(dialog, "example.com", "ns1.example.com", "192.0.2.1");
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(),
              Strings{"Nothing was changed. The database reported: table \"1\" already exists"});
    EXPECT_TRUE(dialog.isVisible());
    // The ID comes from the zone list, so the new list entry exists before the table "1" is
    // attempted. The equal dumps show that this entry was undone along with the failed step.
    EXPECT_EQ(bench.Dump(), before);
}

// The table's name must be built from the ID column as it stands after the insert, not from the
// rowid. Each case makes its own database whose zone list assigns IDs in an unusual way.
TEST_F(ZoneDialogs, AddWTakesTheIdTheZoneListAssigns) {
    struct Case {
        std::string zoneList;
        std::string message;  // none when the zone is added
    };
    // In the first case the trigger gives the first row 99 + 1 = 100. In the second the ID stays
    // NULL, because SQLite fills in a primary key by itself only when its type is spelled INTEGER,
    // not INT.
    const Case cases[] = {
        // An ID that is not the row's rowid, assigned from 100 on by the zone list itself.
        {"CREATE TABLE DomainList (ID INT, \"Domain Name\" TEXT);"
         "CREATE TRIGGER number AFTER INSERT ON DomainList BEGIN "
         "UPDATE DomainList SET ID = 99 + NEW.rowid WHERE rowid = NEW.rowid; END;",
         ""},
        // A zone list that assigns no ID at all.
        {"CREATE TABLE DomainList (ID INT PRIMARY KEY, \"Domain Name\" TEXT);",
         "Nothing was changed. The database reported: the zone list assigned no ID to the new "
         "zone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoneList);
        testing::TempDir dir;
        const auto file = dir / "data.mdb";
        ASSERT_EQ(testing::Sqlite3(file, c.zoneList).exitCode, 0);
        store::ZoneDatabase db(file);
        // Taken after the store has opened the file, so that anything done on opening would not be
        // mistaken for a change by the dialog.
        const std::string before = testing::Sqlite3(file, ".dump").out;
        // Works on the case's own database; the bench lends only its window and collects the
        // messages.
        admin::AddW dialog(&bench.window, db);
        testing::Open(dialog);
        TypeZone(dialog, "example.com", "ns1.example.com", "192.0.2.1");
        Click(dialog, "Command1");
        if (c.message.empty()) {
            EXPECT_EQ(bench.TakeMessages(), Strings{});
            const auto zones = db.ListZones();
            ASSERT_EQ(zones.size(), 1u);
            // The row's rowid is 1, so a dialog that used it in place of the ID column would be
            // caught here.
            EXPECT_EQ(zones[0].id, 100);
            std::string ip;
            EXPECT_EQ(testing::SqlLookups(db).LookupAddress("example.com", "example.com", ip),
                      responder::Lookup::Found);
            EXPECT_EQ(ip, "192.0.2.1");
        } else {
            EXPECT_EQ(bench.TakeMessages(), Strings{c.message});
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(testing::Sqlite3(file, ".dump").out, before);
        }
    }
}

TEST_F(ZoneDialogs, AFailedStepOfDelWLeavesTheFileUnchanged) {
    AddZone("example.com", "ns1.example.com", "192.0.2.1");
    // The zone's table can be dropped, but its row in the zone list is kept by the trigger.
    bench.Edit("CREATE TRIGGER keep BEFORE DELETE ON DomainList "
               "BEGIN SELECT RAISE(ABORT, 'the zone list is kept'); END;");
    // The trigger is part of the expected content, so the dump follows its creation.
    const std::string before = bench.Dump();
    admin::DelW dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    Choose(dialog, "List1", 0);
    Click(dialog, "Command1");
    EXPECT_EQ(bench.TakeMessages(),
              Strings{"Nothing was changed. The database reported: the zone list is kept"});
    EXPECT_TRUE(dialog.isVisible());
    // Whatever succeeded before the trigger refused must be undone as well: a dropped zone table
    // has to be back with its rows.
    EXPECT_EQ(bench.Dump(), before);
}

TEST_F(ZoneDialogs, DelWReportsAnUnreadableZoneList) {
    bench.Edit("ALTER TABLE DomainList RENAME TO Gone;");
    admin::DelW dialog(&bench.window, *bench.db);
    // The messages are taken before the dialog is opened, so the list must have been read in the
    // constructor. A failure there is reported without throwing, and the dialog can still be
    // opened with an empty list.
    EXPECT_EQ(bench.TakeMessages(),
              Strings{"The zone list could not be read. The database reported: no such table: "
                      "DomainList"});
    testing::Open(dialog);
    EXPECT_EQ(Entries(dialog, "List1"), Strings{});
}

}  // namespace
}  // namespace corvane
