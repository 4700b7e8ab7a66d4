#include "admin/message_box.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "admin/placement.h"

namespace corvane::admin {

namespace {

std::function<void(const QString&)>& Sink() {
    static std::function<void(const QString&)> sink;
    return sink;
}

// A window manager fits the title into the title bar beside its buttons, and a box sized to a
// short message ("Select a Domain") leaves it too little room: its title showed as "C... e". The
// box ignores a minimum width of its own, so a spacer across its layout holds it that wide.
void LeaveRoomForTheTitle(QMessageBox& box) {
    auto* layout = qobject_cast<QGridLayout*>(box.layout());
    if (!layout) return;
    // The title and, in a usual title bar, an icon and three buttons of about a line's height
    // each, with margins.
    const QFontMetrics metrics = box.fontMetrics();
    const int width = metrics.horizontalAdvance(kApplicationTitle) + 8 * metrics.height();
    layout->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                    layout->rowCount(), 0, 1, layout->columnCount());
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, kApplicationTitle, text,
                                             QMessageBox::Ok, parent);
    // Messages carry names and database texts, which must show as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    LeaveRoomForTheTitle(*box);
    return box;
}

void ShowMessage(QWidget* parent, const QString& text) {
    if (Sink()) {
        Sink()(text);
        return;
    }
    const auto box = MakeMessageBox(parent, text);
    CentreOnWindow(*box, parent);
    box->exec();
}

void DivertMessages(std::function<void(const QString&)> sink) { Sink() = std::move(sink); }

namespace {

std::function<bool(const QString&)>& Answer() {
    static std::function<bool(const QString&)> answer;
    return answer;
}

}  // namespace

bool Ask(QWidget* parent, const QString& question) {
    if (Answer()) return Answer()(question);
    QMessageBox box(QMessageBox::Question, kApplicationTitle, question,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    LeaveRoomForTheTitle(box);
    CentreOnWindow(box, parent);
    return box.exec() == QMessageBox::Yes;
}

void DivertQuestions(std::function<bool(const QString&)> answer) { Answer() = std::move(answer); }

}  // namespace corvane::admin
