// The one way every window of the program shows a message: a modal box titled "Corvane" with an
// OK button only. Tests divert it so that no test ever waits on a modal box.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace corvane::admin {

inline constexpr const char* kApplicationTitle = "Corvane";

void ShowMessage(QWidget* parent, const QString& text);

// The box ShowMessage shows, not shown yet: for looking at it.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text);

// While set, messages go to `sink` instead of a box; an empty function restores the box.
void DivertMessages(std::function<void(const QString&)> sink);

// Asks before an action that cannot be undone: a box with Yes and No, in which Enter and Escape
// press No. True when Yes was pressed.
bool Ask(QWidget* parent, const QString& question);
// While set, questions go to `answer` instead of a box; an empty function restores the box.
void DivertQuestions(std::function<bool(const QString&)> answer);

}  // namespace corvane::admin
