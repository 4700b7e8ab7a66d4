// dialog_gallery DIR: shows every administration dialog over sample zones, with a zone and a row
// chosen where the dialog has lists, and saves a picture of each as DIR/<name>.png. For looking
// at the dialogs as an operator sees them (run it under a display or Xvfb); not a test.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include "admin/add_a.h"
#include "admin/add_mx.h"
#include "admin/add_typed.h"
#include "admin/add_w.h"
#include "admin/del_a.h"
#include "admin/del_typed.h"
#include "admin/del_w.h"
#include "admin/dialog_parts.h"
#include "admin/edit_a.h"
#include "admin/edit_mx.h"
#include "admin/edit_typed.h"
#include "admin/message_box.h"
#include "admin/record_forms.h"
#include "records/record.h"
#include "admin/server_dialogs.h"
#include "store/transfer_tables.h"
#include "store/zone_database.h"
#include "tests/support/temp_dir.h"

using namespace corvane;

namespace {

// Chooses the entry at `row` of the list, counted from its end when negative.
void Choose(QDialog& dialog, const char* list, int row) {
    // A dialog without a list of this name, or with an empty one, is left as it is, so the same
    // calls can be made on every dialog. A negative row is added to the count: -1 in a list of
    // four entries chooses row 3.
    if (auto* view = dialog.findChild<QListWidget*>(list); view && view->count() > 0) {
        view->setCurrentRow(row < 0 ? view->count() + row : row);
    }
}

void ChooseFirst(QDialog& dialog, const char* list) { Choose(dialog, list, 0); }

}  // namespace

int main(int argc, char** argv) {
    // Checked before QApplication is built, so a wrong command line gets its usage text without a
    // display.
    if (argc != 2) {
        std::cerr << "usage: dialog_gallery DIR\n";
        return 2;
    }
    QApplication app(argc, argv);
    // The directory is not created here. It must exist already, or the first save fails and the
    // run ends with status 1.
    const std::filesystem::path out = argv[1];
    // Declared before the database, so that it is destroyed after it.
    testing::TempDir dir;
    store::ZoneDatabase::Create(dir / "data.mdb");
    store::ZoneDatabase db(dir / "data.mdb");
    const auto zone = db.AddZone("example.com", "ns1.example.com", "192.0.2.1");
    db.AddRecord(zone, {store::kAddressType, "www.example.com", "192.0.2.80", {}});
    db.AddRecord(zone, {store::kMailExchangerType, "mail.example.com", "192.0.2.25", "10"});
    // A row of each type with rows of its own, for the Edit and Delete dialogs to list.
    namespace rrtype = records::rrtype;
    // The last field holds what the type needs beside its main value: priority, weight and port
    // for SRV ("10 60 5060"), flags and tag for CAA ("0 issue").
    const store::Record typed[] = {
        {rrtype::kAaaa, "www.example.com", "2001:db8::80", {}},
        {rrtype::kCname, "shop.example.com", "shops.hosting.example.net", {}},
        {rrtype::kTxt, "example.com", "v=spf1 mx -all", {}},
        {rrtype::kTxt, "_dmarc.example.com",
         "v=DMARC1; p=quarantine; rua=mailto:dmarc-reports@example.com; ruf=mailto:"
         "dmarc-forensics@example.com; fo=1",
         {}},
        {rrtype::kSrv, "_sip._tcp.example.com", "sip.example.com", "10 60 5060"},
        {rrtype::kCaa, "example.com", "letsencrypt.org", "0 issue"},
        {rrtype::kNs, "branch.example.com", "ns1.branch.example.com", {}},
    };
    for (const store::Record& record : typed) db.AddRecord(zone, record);
    db.AddZone("a-rather-long-zone-name-for-the-list.example.org", "ns.example.org",
               "198.51.100.1");
    db.AddZone("example.net", "ns1.example.net", "203.0.113.1");
    // Keep this the last zone added: the PTR dialogs choose the last row of the zone list, and
    // their record has to be in that zone.
    const auto reverse = db.AddZone("2.0.192.in-addr.arpa", "ns1.example.com", "192.0.2.1");
    db.AddRecord(reverse, {records::rrtype::kPtr, "80.2.0.192.in-addr.arpa", "www.example.com", {}});
    store::SaveTsigKey(db.connection(), {"transfer.key", "hmac-sha256",
                                         "c2VjcmV0LW9mLXRoZS1maXJzdC1rZXktMTIzNDU2Nzg="});
    // The two secondaries differ on purpose in what they leave out: this one names the key saved
    // above and no zone, the next one names a zone and no key.
    store::AddSecondary(db.connection(), {0, "192.0.2.53", 53, "transfer.key", std::nullopt, true});
    store::AddSecondary(db.connection(), {0, "2001:db8::53", 5353, std::nullopt, zone, false});
    // The dialog takes a function, not a map. This one returns the same single entry, under 1, at
    // every call.
    const admin::SecondaryVisits visits = [] {
        return std::map<std::int64_t, QString>{
            {1, "IXFR of example.com from serial 1766700000 at 2026-12-25 22:51:03"}};
    };

    // Parent of every dialog below. Each dialog is also held by a unique_ptr or a later local, so
    // it is destroyed first and leaves its parent's children before the window could delete it
    // again.
    QWidget window;
    window.resize(400, 300);
    window.show();
    using Make = std::function<std::unique_ptr<QDialog>()>;
    // Functions rather than dialogs, so that each dialog is built only when its turn comes and is
    // gone before the next.
    const std::pair<const char*, Make> dialogs[] = {
        {"AddW", [&] { return std::make_unique<admin::AddW>(&window, db); }},
        {"DelW", [&] { return std::make_unique<admin::DelW>(&window, db); }},
        {"AddA", [&] { return std::make_unique<admin::AddA>(&window, db); }},
        {"EditA", [&] { return std::make_unique<admin::EditA>(&window, db); }},
        {"DelA", [&] { return std::make_unique<admin::DelA>(&window, db); }},
        {"AddMX", [&] { return std::make_unique<admin::AddMX>(&window, db); }},
        {"EditMX", [&] { return std::make_unique<admin::EditMX>(&window, db); }},
        {"Secondaries",
         [&] { return std::make_unique<admin::SecondariesDialog>(&window, db, visits); }},
        {"Keys", [&] { return std::make_unique<admin::KeysDialog>(&window, db); }},
    };
    std::vector<std::pair<std::string, Make>> all(std::begin(dialogs), std::end(dialogs));
    for (const admin::RecordForm& form : admin::RecordForms()) {
        // Copied into each lambda by value: the lambdas run in the next loop, when this variable
        // no longer exists. What they take by reference lives until main returns.
        const auto type = form.type;
        // The name becomes the file name, and its ending also picks the zone below: AddPTR,
        // EditPTR and DelPTR get the reverse zone.
        all.emplace_back("Add" + std::string(form.typeName),
                         [&, type] { return std::make_unique<admin::AddTyped>(&window, db, type); });
        all.emplace_back("Edit" + std::string(form.typeName), [&, type] {
            return std::make_unique<admin::EditTyped>(&window, db, type);
        });
        all.emplace_back("Del" + std::string(form.typeName),
                         [&, type] { return std::make_unique<admin::DelTyped>(&window, db, type); });
    }
    for (const auto& [name, make] : all) {
        auto dialog = make();
        // Shown with show(), not exec(), which would not return until the dialog was closed.
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get(), 60000)) return 1;
        // The reverse zone, last listed, for the PTR dialogs.
        const bool reverseZone = name.ends_with("PTR");
        // The zone has to be chosen before List4 is touched, because the record lists are filled
        // only once a zone is chosen.
        Choose(*dialog, "List1", reverseZone ? -1 : 0);
        ChooseFirst(*dialog, "List4");
        ChooseFirst(*dialog, "SecondaryList");
        ChooseFirst(*dialog, "KeyList");
        // The first list or box has the focus, as when the dialog opens, so that it shows.
        dialog->activateWindow();
        (void)QTest::qWaitForWindowActive(dialog.get(), 5000);
        // AddA has both a List1 and a dom box, and there the list wins. A dialog with neither
        // keeps the focus it has.
        if (auto* list = dialog->findChild<QListWidget*>("List1")) {
            list->setFocus();
        } else if (auto* box = dialog->findChild<QLineEdit*>("dom")) {
            box->setFocus();
        }
        // Lets pending focus and paint events run before the picture is taken.
        QApplication::processEvents();
        const auto file = out / (name + ".png");
        // The format follows from the .png ending. One failed save ends the run, leaving the
        // pictures already written.
        if (!dialog->grab().save(QString::fromStdString(file.string()))) return 1;
        std::cout << file.string() << ' ' << dialog->width() << 'x' << dialog->height() << '\n';
    }
    // The longest refusal, a short message and what the main window says after a fault of the
    // file, in the box every message uses.
    admin::AddW dialog(&window, db);
    // Stays open through the loop below as the parent of each message box.
    dialog.show();
    const std::pair<const char*, QString> messages[] = {
        {"message", admin::NotAName("Domain Name")},
        {"short-message", "Select a Domain"},
        {"file-fault-message",
         "/home/operator/corvane/build/bin/data.mdb-wal was deleted or moved away after it was "
         "opened. Queries are answered from the file now at its path; no change can be saved "
         "until Corvane is started again."}};
    for (const auto& [name, text] : messages) {
        const auto box = admin::MakeMessageBox(&dialog, text);
        // Shown without blocking, as the dialogs are, so that the loop can take the picture
        // itself.
        box->show();
        if (!QTest::qWaitForWindowExposed(box.get(), 60000)) return 1;
        // Here the name is a plain char pointer, which has to become a string before the ending
        // can be added.
        const auto file = out / (std::string(name) + ".png");
        if (!box->grab().save(QString::fromStdString(file.string()))) return 1;
        std::cout << file.string() << ' ' << box->width() << 'x' << box->height() << '\n';
    }
    return 0;
}
