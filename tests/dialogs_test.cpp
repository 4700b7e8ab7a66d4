// Every dialog as the main window's menu opens it: its caption, controls and texts, and that
// leaving it without the action button writes nothing.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "admin/dialog_parts.h"
#include "admin/dialogs.h"
#include "admin/message_box.h"
#include "tests/support/dialog_driver.h"

namespace corvane {
namespace {

using admin::DialogKind;
using Strings = std::vector<std::string>;

struct Layout {
    DialogKind kind;
    std::string object;
    std::string caption;
    Strings labels;  // Label1, Label2, ... in order
    Strings names;   // the names of the fields beside them, as messages and screen readers say
    std::string command1;
    Strings boxes;
    Strings lists;   // shown
    Strings hidden;  // never shown
    Strings wideBoxes = {};  // boxes that take 510 characters, not 255: a TXT row's two columns
};

const Layout kLayouts[] = {
    {DialogKind::AddWholeDomain,
     "AddW",
     "Add Whole Domain",
     {"Domain Name:       (such as example.com)   ",
      "Name Server:       (such as ns1.example.com)   ", "IP Address of Name Server: "},
     {"Domain Name", "Name Server", "IP Address of Name Server"},
     "OK",
     {"dom", "ns", "ip"},
     {},
     {}},
    {DialogKind::DeleteWholeDomain,
     "DelW",
     "Delete Whole Domain",
     {"Domain Name:       (such as example.com)   "},
     {"Domain Name"},
     "DELETE",
     {},
     {"List1"},
     {"List2"}},
    {DialogKind::AddAddressRecord,
     "AddA",
     "Add A-Record/ Sub-Domain",
     {"Domain Name:       (such as example.com)   ",
      "Full Domain:       (such as host.office.example.com)   ", "IP Address of Sub Domain: "},
     {"Domain Name", "Full Domain", "IP Address of Sub Domain"},
     "OK",
     {"dom", "ip"},
     {"List1"},
     {"List2"}},
    {DialogKind::EditAddressRecord,
     "EditA",
     "Edit A-Record/ Sub-Domain",
     {"Domain Name:       (such as example.com)   ",
      "Full Domain:       (such as host.office.example.com)   ", "IP Address of Sub Domain: "},
     {"Domain Name", "Full Domain", "IP Address of Sub Domain"},
     "OK",
     {"ip"},
     {"List1", "List4"},
     {"List2", "List3"}},
    {DialogKind::DeleteRecord,
     "DelA",
     "Delete A-Record/ Sub-Domain",
     {"Domain Name:       (such as example.com)   ",
      "Full Domain:       (such as host.office.example.com)   "},
     {"Domain Name", "Full Domain"},
     "DELETE",
     {},
     {"List1", "List4"},
     {"List2"}},
    {DialogKind::AddMailExchanger,
     "AddMX",
     "Add MX Domain",
     {"Domain Name:       (such as example.com)   ", "Mail Exchange Domain: (mail.example.com)",
      "IP Address of MX Domain: ", "Preference"},
     {"Domain Name", "Mail Exchange Domain", "IP Address of MX Domain", "Preference"},
     "OK",
     {"dom", "ip", "Pref"},
     {"List1"},
     {"List2"}},
    {DialogKind::EditMailExchanger,
     "EditMX",
     "Edit MX-Record",
     {"Domain Name:       (such as example.com)   ",
      "MX Domain:       (such as mail.example.com)   ", "IP Address of MX Domain: ",
      "Preference: "},
     {"Domain Name", "MX Domain", "IP Address of MX Domain", "Preference"},
     "OK",
     {"ip", "pref"},
     {"List1", "List4"},
     {"List2", "List3", "List5"}},
};

// The dialogs of the record types with rows of their own: for each type its Add dialog (the
// record's name, then its value), its Edit dialog (a list of the zone's records of the type, then
// the value) and its Delete dialog (the list alone).
struct TypedTexts {
    std::string type;
    DialogKind add, edit, remove;
    std::string zoneLabel;
    std::string ownerLabel, ownerName;
    std::vector<std::pair<std::string, std::string>> values;  // label, name
    Strings boxes;
    Strings wideBoxes = {};
};

const std::string kZoneLabel = "Domain Name:       (such as example.com)   ";
const TypedTexts kTyped[] = {
    {"AAAA", DialogKind::AddAaaaRecord, DialogKind::EditAaaaRecord, DialogKind::DeleteAaaaRecord,
     kZoneLabel, "Full Domain:       (such as host.office.example.com)   ", "Full Domain",
     {{"IPv6 Address:       (such as 2001:db8::1)   ", "IPv6 Address"}}, {"ip"}},
    {"CNAME", DialogKind::AddCnameRecord, DialogKind::EditCnameRecord,
     DialogKind::DeleteCnameRecord, kZoneLabel, "Alias:       (such as www.example.com)   ", "Alias",
     {{"Canonical Name:       (such as host.example.net)   ", "Canonical Name"}}, {"target"}},
    {"TXT", DialogKind::AddTxtRecord, DialogKind::EditTxtRecord, DialogKind::DeleteTxtRecord,
     kZoneLabel, "Full Domain:       (such as example.com or _dmarc.example.com)   ", "Full Domain",
     {{"Text:       (such as v=spf1 mx -all)   ", "Text"}}, {"txt"}, {"txt"}},
    {"SRV", DialogKind::AddSrvRecord, DialogKind::EditSrvRecord, DialogKind::DeleteSrvRecord,
     kZoneLabel, "Service:       (such as _sip._tcp.example.com)   ", "Service",
     {{"Priority:       (such as 10)   ", "Priority"},
      {"Weight:       (such as 60)   ", "Weight"},
      {"Port:       (such as 5060)   ", "Port"},
      {"Target Host:       (such as sip.example.com)   ", "Target Host"}},
     {"priority", "weight", "port", "target"}},
    {"CAA", DialogKind::AddCaaRecord, DialogKind::EditCaaRecord, DialogKind::DeleteCaaRecord,
     kZoneLabel, "Full Domain:       (such as example.com)   ", "Full Domain",
     {{"Flags:       (0, or 128 for critical)   ", "Flags"},
      {"Tag:       (issue, issuewild or iodef)   ", "Tag"},
      {"Value:       (such as letsencrypt.org)   ", "Value"}},
     {"flags", "tag", "value"}},
    {"PTR", DialogKind::AddPtrRecord, DialogKind::EditPtrRecord, DialogKind::DeletePtrRecord,
     "Domain Name:       (such as 2.0.192.in-addr.arpa)   ",
     "Full Domain:       (such as 1.2.0.192.in-addr.arpa)   ", "Full Domain",
     {{"Host Name:       (such as host.example.com)   ", "Host Name"}}, {"target"}},
    {"NS", DialogKind::AddNsRecord, DialogKind::EditNsRecord, DialogKind::DeleteNsRecord,
     kZoneLabel, "Zone or Sub-Domain:       (such as branch.example.com)   ",
     "Zone or Sub-Domain",
     {{"Name Server:       (such as ns1.branch.example.com)   ", "Name Server"}}, {"ns"}},
};

std::vector<Layout> AllLayouts() {
    std::vector<Layout> layouts(std::begin(kLayouts), std::end(kLayouts));
    const std::string recordLabel = "Record:       (name \u2192 value)   ";
    for (const TypedTexts& t : kTyped) {
        Strings valueLabels, valueNames;
        for (const auto& [label, name] : t.values) {
            valueLabels.push_back(label);
            valueNames.push_back(name);
        }
        auto join = [](Strings front, const Strings& back) {
            front.insert(front.end(), back.begin(), back.end());
            return front;
        };
        Strings addBoxes = join({"dom"}, t.boxes);
        layouts.push_back({t.add, "Add" + t.type, "Add " + t.type + "-Record",
                           join({t.zoneLabel, t.ownerLabel}, valueLabels),
                           join({"Domain Name", t.ownerName}, valueNames), "OK", addBoxes,
                           {"List1"}, {"List2"}, t.wideBoxes});
        layouts.push_back({t.edit, "Edit" + t.type, "Edit " + t.type + "-Record",
                           join({t.zoneLabel, recordLabel}, valueLabels),
                           join({"Domain Name", "Record"}, valueNames), "OK", t.boxes,
                           {"List1", "List4"}, {"List2"}, t.wideBoxes});
        layouts.push_back({t.remove, "Del" + t.type, "Delete " + t.type + "-Record",
                           {t.zoneLabel, recordLabel}, {"Domain Name", "Record"}, "DELETE", {},
                           {"List1", "List4"}, {"List2"}});
    }
    return layouts;
}

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.object; }

// Opens the dialog through ShowDialog, runs `operate` on it from inside its modal loop and
// returns once the dialog has closed.
void WhileShown(DialogKind kind, testing::DialogBench& bench,
                const std::function<void(QDialog&)>& operate) {
    QTimer::singleShot(0, &bench.window, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal dialog is open";
            return;
        }
        operate(*dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << dialog->objectName().toStdString() << " stayed open";
            dialog->reject();
        }
    });
    admin::ShowDialog(kind, &bench.window, *bench.db);
}

// Types into every box and chooses what can be chosen, so that leaving would have much to write.
void FillEverything(QDialog& dialog) {
    for (auto* list : dialog.findChildren<QListWidget*>()) {
        if (list->isVisible() && list->count() > 0) {
            testing::Choose(dialog, qPrintable(list->objectName()), 0);
        }
    }
    for (auto* box : dialog.findChildren<QLineEdit*>()) {
        testing::Type(dialog, qPrintable(box->objectName()), "192.0.2.99");
    }
}

class EveryDialog : public ::testing::TestWithParam<Layout> {
protected:
    EveryDialog() {
        const auto zone = bench.db->AddZone("example.com", "ns1.example.com", "192.0.2.1");
        bench.db->AddRecord(zone, {store::kMailExchangerType, "mail.example.com", "192.0.2.25",
                                   "10"});
        // A row of each type with rows of its own, for their Edit and Delete dialogs to list.
        const store::Record typed[] = {
            {28, "www.example.com", "2001:db8::80", {}},
            {5, "shop.example.com", "www.example.com", {}},
            {16, "example.com", "v=spf1 mx -all", {}},
            {33, "_sip._tcp.example.com", "sip.example.com", "10 60 5060"},
            {257, "example.com", "letsencrypt.org", "0 issue"},
            {12, "80.example.com", "www.example.com", {}},
            {2, "branch.example.com", "ns1.branch.example.com", {}},
        };
        for (const store::Record& record : typed) bench.db->AddRecord(zone, record);
    }
    testing::DialogBench bench;
};

TEST_P(EveryDialog, OpensWithItsCaptionControlsAndTexts) {
    const Layout& layout = GetParam();
    WhileShown(layout.kind, bench, [&](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName().toStdString(), layout.object);
        EXPECT_EQ(dialog.windowTitle().toStdString(), layout.caption);
        EXPECT_EQ(dialog.parentWidget(), &bench.window);
        EXPECT_TRUE(dialog.isModal());
        Strings labels;
        for (std::size_t i = 1; auto* label = dialog.findChild<QLabel*>(
                                    "Label" + QString::number(i), Qt::FindDirectChildrenOnly);
             ++i) {
            labels.push_back(label->text().toStdString());
        }
        EXPECT_EQ(labels, layout.labels);
        auto* command1 = dialog.findChild<QPushButton*>("Command1");
        auto* command2 = dialog.findChild<QPushButton*>("Command2");
        ASSERT_TRUE(command1 && command2);
        EXPECT_EQ(command1->text().toStdString(), layout.command1);
        EXPECT_EQ(command2->text().toStdString(), "CANCEL");
        EXPECT_LT(command1->geometry().right(), command2->geometry().left());
        EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 2);

        Strings boxes;
        for (auto* box : dialog.findChildren<QLineEdit*>()) {
            boxes.push_back(box->objectName().toStdString());
            EXPECT_TRUE(box->isVisible());
            EXPECT_TRUE(box->text().isEmpty());
            const bool wide = std::ranges::count(layout.wideBoxes, box->objectName().toStdString());
            EXPECT_EQ(box->maxLength(), wide ? 510 : 255) << box->objectName().toStdString();
        }
        EXPECT_EQ(boxes, layout.boxes);
        Strings lists, hidden;
        for (auto* list : dialog.findChildren<QListWidget*>()) {
            (list->isVisible() ? lists : hidden).push_back(list->objectName().toStdString());
        }
        EXPECT_EQ(lists, layout.lists);
        EXPECT_EQ(hidden, layout.hidden);
        if (!layout.lists.empty()) {
            EXPECT_EQ(testing::Entries(dialog, "List1"), Strings{"example.com"});
        }
        testing::Click(dialog, "Command2");
    });
}

TEST_P(EveryDialog, CancelAndTheCloseBoxWriteNothing) {
    const std::string before = bench.Dump();
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "CANCEL");
        WhileShown(GetParam().kind, bench, [&](QDialog& dialog) {
            FillEverything(dialog);
            if (closeBox) {
                dialog.close();
            } else {
                testing::Click(dialog, "Command2");
            }
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        });
    }
    EXPECT_EQ(bench.TakeMessages(), Strings{});
    EXPECT_EQ(bench.Dump(), before);
}

// In every list, with the focus, the first Down chooses the first entry, in a list of one entry
// too; the record lists are filled once the zone is chosen.
TEST_P(EveryDialog, TheFirstDownInAListChoosesItsFirstEntry) {
    WhileShown(GetParam().kind, bench, [&](QDialog& dialog) {
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        for (auto* list : dialog.findChildren<QListWidget*>()) {
            if (!list->isVisible() || list->count() == 0) continue;
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Down);
            EXPECT_EQ(admin::ChosenRow(*list), 0) << list->objectName().toStdString();
        }
        testing::Click(dialog, "Command2");
    });
}

// Enter, with the focus in the dialog's first list or box, presses the action button, except in
// the two Delete dialogs: there it presses CANCEL, so that a delete is never set off by Enter.
TEST_P(EveryDialog, EnterPressesTheActionExceptWhereItDeletes) {
    const Layout& layout = GetParam();
    const bool deletes = layout.command1 == "DELETE";
    const std::string before = bench.Dump();
    WhileShown(layout.kind, bench, [&](QDialog& dialog) {
        auto* command1 = dialog.findChild<QPushButton*>("Command1");
        auto* command2 = dialog.findChild<QPushButton*>("Command2");
        EXPECT_EQ(command1->isDefault(), !deletes);
        EXPECT_EQ(command2->isDefault(), deletes);
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        if (!layout.lists.empty()) testing::Choose(dialog, "List1", 0);  // the focus goes there
        QWidget* first = layout.lists.empty()
                             ? static_cast<QWidget*>(dialog.findChild<QLineEdit*>("dom"))
                             : dialog.findChild<QListWidget*>("List1");
        first->setFocus();
        QTest::keyClick(first, Qt::Key_Return);
        if (deletes) {
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        } else {
            EXPECT_TRUE(dialog.isVisible());  // refused: the boxes are empty
            testing::Click(dialog, "Command2");
        }
    });
    EXPECT_EQ(bench.TakeMessages().size(), deletes ? 0u : 1u);
    EXPECT_EQ(bench.Dump(), before);
}

// Every dialog opens centred on the window it belongs to, at a place of the program's own (which a
// window manager keeps), and inside the screen when the window is too near its edge for that.
TEST_P(EveryDialog, OpensCentredOnItsWindow) {
    const QRect screen = bench.window.screen()->availableGeometry();
    const QPoint places[] = {screen.center() - QPoint(120, 35), screen.topLeft()};
    for (const QPoint& place : places) {
        SCOPED_TRACE(place.x());
        bench.window.resize(243, 70);  // the main window's size
        bench.window.move(place);
        bench.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bench.window));
        WhileShown(GetParam().kind, bench, [&](QDialog& dialog) {
            EXPECT_TRUE(dialog.testAttribute(Qt::WA_Moved));
            const QRect frame = dialog.frameGeometry();
            EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y();
            const QPoint centre = bench.window.frameGeometry().center();
            QRect centred(QPoint(), frame.size());
            centred.moveCenter(centre);
            if (screen.contains(centred)) {
                EXPECT_LE((frame.center() - centre).manhattanLength(), 2)
                    << frame.center().x() << "," << frame.center().y();
            }
            testing::Click(dialog, "Command2");
        });
    }
}

// The controls an operator can use, in the order they stand on screen: top to bottom, then left to
// right.
std::vector<QWidget*> ControlsOnScreen(QWidget& window) {
    std::vector<QWidget*> controls;
    for (QWidget* child : window.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QListWidget*>(child) ||
                             qobject_cast<QLineEdit*>(child) || qobject_cast<QPushButton*>(child);
        if (control && child->isVisible()) controls.push_back(child);
    }
    std::sort(controls.begin(), controls.end(), [&](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(&window, QPoint()), pb = b->mapTo(&window, QPoint());
        return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
    });
    return controls;
}

Strings NamesOf(const std::vector<QWidget*>& widgets) {
    Strings names;
    for (QWidget* widget : widgets) names.push_back(widget->objectName().toStdString());
    return names;
}

// Tab goes through every control once, in the order they stand on screen, and back to the first.
TEST_P(EveryDialog, TabReachesEveryControlInTheOrderOnScreen) {
    WhileShown(GetParam().kind, bench, [&](QDialog& dialog) {
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        const std::vector<QWidget*> controls = ControlsOnScreen(dialog);
        ASSERT_FALSE(controls.empty());
        controls.front()->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> reached;
        for (std::size_t i = 0; i <= controls.size(); ++i) {
            reached.push_back(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        std::vector<QWidget*> expected = controls;
        expected.push_back(controls.front());
        EXPECT_EQ(NamesOf(reached), NamesOf(expected));
        testing::Click(dialog, "Command2");
    });
}

// A list shows when it has the focus, also before anything in it is chosen or current.
TEST_P(EveryDialog, AListShowsThatItHasTheFocus) {
    WhileShown(GetParam().kind, bench, [&](QDialog& dialog) {
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        for (auto* list : dialog.findChildren<QListWidget*>()) {
            if (!list->isVisible()) continue;
            SCOPED_TRACE(list->objectName().toStdString());
            dialog.findChild<QPushButton*>("Command2")->setFocus(Qt::TabFocusReason);
            const QImage without = list->grab().toImage();
            list->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(list->hasFocus());
            EXPECT_FALSE(list->currentItem());
            EXPECT_TRUE(list->grab().toImage() != without) << "the same with the focus as without";
        }
        testing::Click(dialog, "Command2");
    });
}

// Each list and box is named by the words of its label, without its example: the messages about
// it use that name, and assistive technology says it (the label is its buddy too).
TEST_P(EveryDialog, EachFieldIsNamedByItsLabel) {
    const Layout& layout = GetParam();
    WhileShown(layout.kind, bench, [&](QDialog& dialog) {
        Strings names;
        for (std::size_t i = 1; auto* label = dialog.findChild<QLabel*>(
                                    "Label" + QString::number(i), Qt::FindDirectChildrenOnly);
             ++i) {
            QWidget* field = label->buddy();
            if (!field) {
                ADD_FAILURE() << label->objectName().toStdString() << " names no field";
                continue;
            }
            EXPECT_TRUE(field->isVisible()) << field->objectName().toStdString();
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
            ASSERT_NE(accessible, nullptr);
            names.push_back(accessible->text(QAccessible::Name).toStdString());
        }
        EXPECT_EQ(names, layout.names);
        testing::Click(dialog, "Command2");
    });
}

INSTANTIATE_TEST_SUITE_P(Dialogs, EveryDialog, ::testing::ValuesIn(AllLayouts()),
                         [](const auto& test) { return test.param.object; });

// The one message box: modal, titled "Corvane", OK only, and its text shown as it is, since it may
// carry names and database texts that look like markup.
TEST(MessageBox, ShowsItsTextAsPlainTextUnderTheProgramsTitle) {
    const QString text = "<b>mail</b>";  // short: the box would be narrower than its title
    QMessageBox* shown = nullptr;
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box && box->isVisible()) shown = box;
        }
        if (!shown) return;
        EXPECT_EQ(QApplication::activeModalWidget(), shown);
        EXPECT_EQ(shown->windowTitle(), admin::kApplicationTitle);
        EXPECT_EQ(shown->text(), text);
        EXPECT_EQ(shown->textFormat(), Qt::PlainText);
        EXPECT_EQ(shown->standardButtons(), QMessageBox::Ok);
        // Wide enough for a title bar to show the title beside an icon and three buttons.
        const QFontMetrics metrics = shown->fontMetrics();
        EXPECT_GE(shown->width(),
                  metrics.horizontalAdvance(admin::kApplicationTitle) + 6 * metrics.height());
        shown->accept();
    });
    admin::ShowMessage(nullptr, text);
    EXPECT_NE(shown, nullptr) << "no modal message box";
}

// A message box opens centred on the dialog or window it is shown over.
TEST(MessageBox, OpensCentredOnTheWindowItIsShownOver) {
    QWidget window;
    window.resize(500, 300);
    window.move(window.screen()->availableGeometry().center() - QPoint(250, 150));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QRect frame;
    bool moved = false;
    QTimer::singleShot(0, &window, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            frame = box->frameGeometry();
            moved = box->testAttribute(Qt::WA_Moved);
            box->accept();
        }
    });
    admin::ShowMessage(&window, "Select a Domain");
    EXPECT_TRUE(moved);
    EXPECT_LE((frame.center() - window.frameGeometry().center()).manhattanLength(), 2)
        << frame.x() << "," << frame.y();
}

}  // namespace
}  // namespace corvane
