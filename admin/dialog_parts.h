// The pieces every administration dialog is built from: labelled rows over two buttons, text
// boxes that take no more than a record column holds, the checks run before anything is
// written, and the reports of a database step that failed.
#pragma once

#include <QString>
#include <initializer_list>
#include <span>
#include <string>

class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace corvane::store {
class StoreError;
}

namespace corvane::admin {

QLabel* MakeLabel(QWidget* dialog, const char* name, const QString& text);
QLineEdit* MakeTextBox(QWidget* dialog, const char* name);
// A visible list, unsorted, one entry chosen at a time.
QListWidget* MakeList(QWidget* dialog, const char* name);
// Makes the list show when it has the focus, by a frame in the highlight colour. The style draws
// the focus only around the current entry, and a list left with none (LeaveNoEntryCurrent) would
// show nothing at all.
void ShowFocus(QListWidget& list);
// A list that pairs values with a visible list's entries and is never shown.
QListWidget* MakeHiddenList(QWidget* dialog, const char* name);
QPushButton* MakeButton(QWidget* dialog, const char* name, const QString& caption);

struct Row {
    QLabel* label;
    QWidget* field;
};
// Which button Enter presses while no button has the focus.
enum class EnterPresses {
    Command1,  // the action
    Command2,  // CANCEL: for an action that cannot be undone, which Enter must never set off
};
// The rows top to bottom, label left and field right, and under them `command1` at the left and
// `command2` at the right. Each field is named by its label (BoxName), for the messages about it
// and for assistive technology (its accessible name), and is the label's buddy.
void LayOut(QDialog* dialog, std::span<const Row> rows, QPushButton* command1,
            QPushButton* command2, EnterPresses enter = EnterPresses::Command1);
inline void LayOut(QDialog* dialog, std::initializer_list<Row> rows, QPushButton* command1,
                   QPushButton* command2, EnterPresses enter = EnterPresses::Command1) {
    LayOut(dialog, std::span<const Row>(rows.begin(), rows.size()), command1, command2, enter);
}

// A box's name as its label shows it: the label's text before its colon or its example in
// parentheses, without the blanks around it ("Full Domain" for "Full Domain:   (such as ...)").
QString BoxName(const QString& labelText);
// The name LayOut gave the field: how every message added to the dialogs' own names the box.
QString NameOf(const QWidget& field);

// To be called once a list is filled. When a list first gets the focus, Qt makes its first entry
// current, without choosing it, unless a current entry has been set; the first arrow key then
// moves past that entry, and in a list of one entry chooses nothing. Set to none, the first Down
// chooses the first entry. Nothing is chosen either way.
void LeaveNoEntryCurrent(QListWidget& list);

// The row of the entry chosen in `list`, or -1 when none is.
int ChosenRow(const QListWidget& list);
// The entry at `row` of a list, or an empty text when there is none.
QString EntryAt(const QListWidget& list, int row);

// A stored text with the blanks at both ends removed, as the boxes show it for changing.
QString WithoutSurroundingBlanks(const QString& stored);

// The UTF-8 text of a box, exactly as typed.
std::string Typed(const QLineEdit& box);

struct Check {
    bool fails;
    QString message;
};
// Shows the message of the first check that fails and returns false; true when none fails.
bool PassChecks(QWidget* dialog, std::initializer_list<Check> checks);

// The refusals for texts the service could not answer with; `what` names the box by its label
// (NameOf).
QString NotAName(const QString& what);
QString NotAnAddress(const QString& what);
QString NotAPreference(const QString& what);

// A stored name as messages show it: without the blanks after it, which never count.
QString Shown(const std::string& name);

// The report when the row chosen from a list has gone from the zone since the list was filled.
QString NoRowNamed(const std::string& name);

// Shows that a change was refused by the database; nothing of it was written.
void ReportFailedChange(QWidget* dialog, const store::StoreError& error);
// Shows that something the dialog lists could not be read.
void ReportFailedRead(QWidget* dialog, const QString& what, const store::StoreError& error);

}  // namespace corvane::admin
