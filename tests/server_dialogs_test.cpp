// The Server menu's dialogs on a real database file, driven through their controls: rows added,
// changed and deleted, each change one transaction, bad input refused with one message, and a
// key's secret never shown beyond its first characters.
#include "admin/server_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>

#include "store/transfer_tables.h"
#include "tests/support/dialog_driver.h"
#include "tsig/key.h"

namespace corvane {
namespace {

using testing::Choose;
using testing::Click;
using testing::Entries;
using testing::Type;
using Strings = std::vector<std::string>;

// Drives the secondaries and keys dialogs as a user would: fill the boxes, press a button, then
// compare the messages shown and the rows stored. The fixture supplies a database with one zone
// and one key, for the combo boxes to offer and the key tests to rename or clash with. Pick
// chooses a combo box entry by its text and fails when the entry is absent. Results are read back
// through the store, so a dialog that shows a change without saving it does not pass.
void Pick(QWidget& dialog, const char* box, const QString& entry) {
    auto* choice = dialog.findChild<QComboBox*>(box);
    // An ASSERT here returns from Pick alone. The calling test is marked failed but goes on with
    // the box as it was.
    ASSERT_NE(choice, nullptr) << box;
    const int index = choice->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    choice->setCurrentIndex(index);
}

class ServerDialogs : public ::testing::Test {
  protected:
    // The zone and key exist before any dialog is built, so the boxes can list them when it opens.
    ServerDialogs() {
        com = bench.db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
        store::SaveTsigKey(bench.db->connection(), {"k1", "hmac-sha256", kSecret});
    }

    std::vector<store::SecondaryRow> Rows() {
        return store::ReadSecondaries(bench.db->connection());
    }

    // The list shows the first four characters of this text, so changing it means changing the
    // "c2Vj..." expected in the keys test.
    static constexpr const char* kSecret = "c2HxodA8QD2pPJZeTA7edLDxcL6kSCxpOKVwLBP8Gpe=";
    testing::DialogBench bench;
    std::int64_t com = 0;
};

TEST_F(ServerDialogs, SecondariesAreAddedChangedAndDeleted) {
    // The callback gives the last transfer by the secondary's row ID. The row added below is the
    // first in the table and so gets ID 1, which puts this text in its list entry.
    admin::SecondariesDialog dialog(&bench.window, *bench.db, [] {
        return std::map<std::int64_t, QString>{{1, "IXFR of example.com from serial 7 at now"}};
    });
    testing::Open(dialog);
    Type(dialog, "Address", "2001:db8::53");
    Type(dialog, "Port", "5353");
    Pick(dialog, "KeyName", "k1");
    Pick(dialog, "Zone", "example.com");
    dialog.findChild<QCheckBox*>("Notify")->setChecked(false);
    Click(dialog, "Add");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    ASSERT_EQ(Rows().size(), 1u);
    // Copied out, because Rows reads the table anew at each call.
    const store::SecondaryRow added = Rows()[0];
    EXPECT_EQ(added.address, "2001:db8::53");
    EXPECT_EQ(added.port, 5353);
    EXPECT_EQ(added.keyName, "k1");
    EXPECT_EQ(added.zoneId, com);
    EXPECT_FALSE(added.notify);
    EXPECT_EQ(Entries(dialog, "SecondaryList"),
              Strings{"2001:db8::53#5353   example.com   key k1\n      last: IXFR of "
                      "example.com from serial 7 at now"});

    // Chosen, its values come back into the boxes; changed, every zone, unsigned.
    Type(dialog, "Address", "");
    Choose(dialog, "SecondaryList", 0);
    // The box was blanked before the row was chosen, so this text can come only from the stored
    // row and not from what was typed earlier.
    EXPECT_EQ(testing::TextOf(dialog, "Address"), "2001:db8::53");
    Type(dialog, "Address", "192.0.2.53");
    Pick(dialog, "KeyName", "(none: unsigned)");
    Pick(dialog, "Zone", "Every zone and the catalog");
    Click(dialog, "Change");
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].address, "192.0.2.53");
    // The two entries that mean "no choice" are stored as no value, not as their text: no key
    // means unsigned, and no zone means every zone.
    EXPECT_EQ(Rows()[0].keyName, std::nullopt);
    EXPECT_EQ(Rows()[0].zoneId, std::nullopt);

    Choose(dialog, "SecondaryList", 0);
    Click(dialog, "Delete");
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(bench.TakeMessages(), Strings{});
}

TEST_F(ServerDialogs, SecondariesRefuseWhatCannotBeUsedAndWriteNothing) {
    struct Case {
        QString address, port;
        std::string message;
    };
    const std::string badAddress =
        "Address must be an IPv4 address such as 192.0.2.53 or an IPv6 address such as "
        "2001:db8::53";
    // Each case has one fault. A host name is not an address, 300 is above the 255 an IPv4 part
    // can hold, and "::" may stand once in an IPv6 address. Ports 0 and 65536 lie just outside the
    // range, and 53a must not be read as 53.
    const Case cases[] = {
        {"", "53", "Address is Blank"},
        {"secondary.example.com", "53", badAddress},
        {"192.0.2.300", "53", badAddress},
        {"2001:db8::1::2", "53", badAddress},
        {"192.0.2.53", "0", "Port must be a whole number from 1 to 65535"},
        {"192.0.2.53", "65536", "Port must be a whole number from 1 to 65535"},
        {"192.0.2.53", "53a", "Port must be a whole number from 1 to 65535"},
    };
    // Taken before the first refused input and compared after the last, so a write by any of the
    // cases or by the two buttons without a selection shows up.
    const std::string before = bench.Dump();
    for (const Case& c : cases) {
        // A new dialog for each case, so nothing typed for the one before is left in the boxes.
        admin::SecondariesDialog dialog(&bench.window, *bench.db);
        testing::Open(dialog);
        Type(dialog, "Address", c.address);
        Type(dialog, "Port", c.port);
        Click(dialog, "Add");
        EXPECT_EQ(bench.TakeMessages(), Strings{c.message}) << c.address.toStdString();
    }
    admin::SecondariesDialog dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    // Nothing is chosen in the list, so Change and Delete must each refuse with their own message,
    // two in all.
    Click(dialog, "Change");
    Click(dialog, "Delete");
    EXPECT_EQ(bench.TakeMessages(),
              (Strings{"Please select a secondary", "Please select a secondary"}));
    EXPECT_EQ(bench.Dump(), before);
}

TEST_F(ServerDialogs, KeysShowOnlyTheFirstCharactersOfTheirSecrets) {
    admin::KeysDialog dialog(&bench.window, *bench.db);
    testing::Open(dialog);
    EXPECT_EQ(Entries(dialog, "KeyList"), Strings{"k1   hmac-sha256   secret c2Vj..."});
    // A generated secret of the algorithm's length, stored and never shown.
    Type(dialog, "KeyName", "transfer.key");
    Pick(dialog, "Algorithm", "hmac-sha512");
    // Generate follows the choice of algorithm, since that sets the length: HMAC-SHA512 gives 512
    // bits, the 64 bytes checked after decoding. The secret reaches the test through the store, as
    // the box masks it.
    Click(dialog, "Generate");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("Secret")->echoMode(), QLineEdit::Password);
    Click(dialog, "Add");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    const auto keys = store::ReadTsigKeys(bench.db->connection());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].name, "transfer.key");
    EXPECT_EQ(keys[1].algorithm, "hmac-sha512");
    EXPECT_EQ(tsig::DecodeBase64(keys[1].secret)->size(), 64u);
    for (const std::string& entry : Entries(dialog, "KeyList")) {
        // Looks for the whole secret, so the four characters an entry shows do not count as a
        // leak.
        EXPECT_EQ(entry.find(keys[1].secret), std::string::npos);
        EXPECT_EQ(entry.find(kSecret), std::string::npos);
    }
    // Copied, the secret goes to the clipboard only.
    Choose(dialog, "KeyList", 1);
    // Choosing a key leaves the Secret box empty instead of filling it. CopySecret must therefore
    // work from the chosen key, and the Change further down must take an empty box as "keep the
    // secret".
    EXPECT_EQ(testing::TextOf(dialog, "Secret"), "");
    Click(dialog, "CopySecret");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), keys[1].secret);

    // Renamed with its secret kept, a secondary signed with it follows.
    store::AddSecondary(bench.db->connection(), {0, "192.0.2.53", 53, "k1", std::nullopt, true});
    Choose(dialog, "KeyList", 0);
    Type(dialog, "KeyName", "k2");
    Click(dialog, "Change");
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    const auto renamed = store::ReadTsigKeys(bench.db->connection());
    ASSERT_EQ(renamed.size(), 2u);
    EXPECT_EQ(renamed[0].name, "k2");
    EXPECT_EQ(renamed[0].secret, kSecret);
    // The secondary refers to the key by name. If the rename did not reach its row, it would name
    // a key that no longer exists.
    EXPECT_EQ(Rows()[0].keyName, "k2");

    Choose(dialog, "KeyList", 0);
    Click(dialog, "Delete");
    EXPECT_EQ(store::ReadTsigKeys(bench.db->connection()).size(), 1u);
}

TEST_F(ServerDialogs, KeysRefuseWhatCannotSign) {
    struct Case {
        QString name, secret;
        std::string message;
    };
    // The messages are beginnings, since some go on with a detail from the name check or the
    // database. The last case is well formed and passes the dialog's own checks; the name k1 is
    // already in the table, so the refusal comes from the database.
    const Case cases[] = {
        {"", "c2VjcmV0", "Name is Blank"},
        {"key", "", "Secret is Blank: type one or press GENERATE"},
        {"bad..name", "c2VjcmV0", "The key cannot be used: its name: "},
        {"key", "not base64!",
         "The key cannot be used: its secret is not base64 text, or is empty"},
        {"k1", "c2VjcmV0", "Nothing was changed. The database reported: "},  // the name is taken
    };
    for (const Case& c : cases) {
        admin::KeysDialog dialog(&bench.window, *bench.db);
        testing::Open(dialog);
        Type(dialog, "KeyName", c.name);
        Type(dialog, "Secret", c.secret);
        Click(dialog, "Add");
        const Strings shown = bench.TakeMessages();
        // Must end the test on failure, because the next lines read shown[0], which an empty list
        // does not have.
        ASSERT_EQ(shown.size(), 1u) << c.name.toStdString();
        // With a start of 0, rfind tries that position alone, which makes this a "starts with"
        // test.
        EXPECT_EQ(shown[0].rfind(c.message, 0), 0u) << shown[0];
        // The quotation mark is needed for the case with a blank secret: an empty string is found
        // in any text, so searching for the secret alone would fail there.
        EXPECT_EQ(shown[0].find(c.secret.toStdString() + "\""), std::string::npos);
    }
    // The one left is the fixture's k1, so none of the refused keys was stored.
    EXPECT_EQ(store::ReadTsigKeys(bench.db->connection()).size(), 1u);
}

}  // namespace
}  // namespace corvane
