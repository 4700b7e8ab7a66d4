/*
 * Builds the labels, boxes, lists and buttons the admin dialogs share, and holds their common
 * checks and messages. A dialog first makes its widgets, then passes them to LayOut, which also
 * gives each field the name its messages use; NameOf therefore works only after LayOut. When a
 * button is pressed, Typed and ChosenRow read the input, PassChecks reports the first fault, and
 * the Report functions show database errors.
 */
#include "admin/dialog_parts.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "admin/message_box.h"
#include "admin/validation.h"
#include "store/names.h"
#include "store/sqlite.h"

namespace corvane::admin {

namespace {

// A list shows about five entries: enough to choose from, small enough for two lists in one
// dialog. Counted in lines of the list's font, so that larger fonts get taller lists.
constexpr int kListLines = 6;
// A minimum in pixels, shared by boxes and lists so that the fields of a dialog line up.
constexpr int kFieldWidth = 300;

}  // namespace

// The dialog is the label's parent and deletes it, as with each widget made below; callers keep
// plain pointers.
QLabel* MakeLabel(QWidget* dialog, const char* name, const QString& text) {
    auto* label = new QLabel(text, dialog);
    label->setObjectName(name);
    return label;
}

QLineEdit* MakeTextBox(QWidget* dialog, const char* name) {
    auto* box = new QLineEdit(dialog);
    box->setObjectName(name);
    box->setMaxLength(kMaxBoxLength);
    box->setMinimumWidth(kFieldWidth);
    return box;
}

QListWidget* MakeList(QWidget* dialog, const char* name) {
    auto* list = new QListWidget(dialog);
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Entries stay in the order they were added, so a row number keeps pointing at the same entry.
    list->setSortingEnabled(false);
    list->setFixedHeight(list->fontMetrics().lineSpacing() * kListLines);
    list->setMinimumWidth(kFieldWidth);
    ShowFocus(*list);
    return list;
}

void ShowFocus(QListWidget& list) {
    // The same width of frame with and without the focus, so that the entries never move.
    list.setStyleSheet("QListWidget { border: 2px solid palette(mid); }"
                       "QListWidget:focus { border: 2px solid palette(highlight); }");
}

void LeaveNoEntryCurrent(QListWidget& list) {
    // The view's own setCurrentIndex, which notes that a current entry was set on purpose;
    // QListWidget::setCurrentRow does not.
    list.QAbstractItemView::setCurrentIndex(QModelIndex());
}

// Has no frame, height or focus style because it is never laid out or shown; it can only carry
// entries for the code.
QListWidget* MakeHiddenList(QWidget* dialog, const char* name) {
    auto* list = new QListWidget(dialog);
    list->setObjectName(name);
    list->setSortingEnabled(false);
    list->hide();
    return list;
}

QPushButton* MakeButton(QWidget* dialog, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, dialog);
    button->setObjectName(name);
    return button;
}

// Cuts at the first colon or bracket, whichever comes earlier: "Mail Exchange Domain:
// (mail.example.com)" gives "Mail Exchange Domain". A label with neither, such as "Preference", is
// kept whole.
QString BoxName(const QString& labelText) {
    qsizetype end = labelText.size();
    for (const QChar mark : {QChar(':'), QChar('(')}) {
        const qsizetype at = labelText.indexOf(mark);
        if (at >= 0) end = std::min(end, at);
    }
    return labelText.left(end).trimmed();
}

QString NameOf(const QWidget& field) { return field.accessibleName(); }

void LayOut(QDialog* dialog, std::span<const Row> rows, QPushButton* command1,
            QPushButton* command2, EnterPresses enter) {
    auto* grid = new QGridLayout;
    int line = 0;
    for (const Row& row : rows) {
        // The buddy lets a mnemonic in the label move the focus to the field. The accessible name
        // serves screen readers and is also what NameOf returns for messages.
        row.label->setBuddy(row.field);
        row.field->setAccessibleName(BoxName(row.label->text()));
        // A label beside a list stands at the list's top, by its first entry; a label beside a
        // box stands level with the box's text.
        const bool list = qobject_cast<QListWidget*>(row.field) != nullptr;
        grid->addWidget(row.label, line, 0,
                        Qt::AlignLeft | (list ? Qt::AlignTop : Qt::AlignVCenter));
        grid->addWidget(row.field, line, 1);
        ++line;
    }
    grid->setColumnStretch(1, 1);

    // The stretch between them pushes the two buttons to opposite edges.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(command1);
    buttons->addStretch(1);
    buttons->addWidget(command2);

    // The grid and the button row were made without a parent; addLayout hands them to this layout,
    // which the dialog owns.
    auto* whole = new QVBoxLayout(dialog);
    whole->addLayout(grid);
    whole->addSpacing(8);
    whole->addLayout(buttons);
    // The dialog keeps the size its contents ask for and cannot be resized by hand.
    whole->setSizeConstraint(QLayout::SetFixedSize);

    (enter == EnterPresses::Command1 ? command1 : command2)->setDefault(true);
}

int ChosenRow(const QListWidget& list) {
    // Goes by the selection, not the current row: a list can have a current entry, the one with
    // the focus, while nothing is selected.
    const auto chosen = list.selectedItems();
    return chosen.isEmpty() ? -1 : list.row(chosen.front());
}

QString EntryAt(const QListWidget& list, int row) {
    // item gives null for a row out of range, so the -1 of ChosenRow yields empty text.
    const QListWidgetItem* entry = list.item(row);
    return entry ? entry->text() : QString();
}

QString WithoutSurroundingBlanks(const QString& stored) {
    const std::string text = stored.toStdString();
    return QString::fromStdString(std::string(store::TrimSpaces(text)));
}

// The result is UTF-8, so a length taken from it counts bytes, while the box's own limit counts
// UTF-16 units.
std::string Typed(const QLineEdit& box) { return box.text().toStdString(); }

// Order matters to the caller: the first failing check is shown and the rest are ignored. The
// conditions and messages were worked out before the call, so none of them may rely on an earlier
// one having passed.
bool PassChecks(QWidget* dialog, std::initializer_list<Check> checks) {
    for (const Check& check : checks) {
        if (check.fails) {
            ShowMessage(dialog, check.message);
            return false;
        }
    }
    return true;
}

QString NotAName(const QString& what) {
    return what +
           " must be a DNS name: labels of 1 to 63 bytes joined by dots, at most 253 bytes in "
           "all (a character beyond ASCII takes two to four)";
}

QString NotAnAddress(const QString& what) {
    return what +
           " must be an IPv4 address such as 192.0.2.1: four whole numbers from 0 to 255 "
           "joined by dots";
}

QString NotAPreference(const QString& what) {
    return what + " must be a whole number from 0 to 65535";
}

// Takes off trailing spaces only, so leading ones stay visible; NoRowNamed trims both ends.
QString Shown(const std::string& name) {
    return QString::fromStdString(std::string(store::TrimTrailingSpaces(name)));
}

QString NoRowNamed(const std::string& name) {
    return "The zone no longer has a row named " +
           QString::fromStdString(std::string(store::TrimSpaces(name))) +
           "; nothing was changed";
}

// The text promises that nothing was changed, so use it only for a call that leaves the database
// as it was when it throws.
void ReportFailedChange(QWidget* dialog, const store::StoreError& error) {
    ShowMessage(dialog, "Nothing was changed. The database reported: " +
                            QString::fromStdString(error.what()));
}

// `what` begins the sentence, so pass it capitalised, like "The zone list".
void ReportFailedRead(QWidget* dialog, const QString& what, const store::StoreError& error) {
    ShowMessage(dialog, what + " could not be read. The database reported: " +
                            QString::fromStdString(error.what()));
}

}  // namespace corvane::admin
