#include "admin/message_box.h"

#include <QMessageBox>

namespace corvane::admin {

namespace {

std::function<void(const QString&)>& Sink() {
    static std::function<void(const QString&)> sink;
    return sink;
}

}  // namespace

void ShowMessage(QWidget* parent, const QString& text) {
    if (Sink()) {
        Sink()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, text, QMessageBox::Ok, parent);
    // Messages carry names and database texts, which must show as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void DivertMessages(std::function<void(const QString&)> sink) { Sink() = std::move(sink); }

}  // namespace corvane::admin
