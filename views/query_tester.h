// Tools > Test a Query: a name and a type, and what a client gets for them, as dig prints it,
// from the same responder and the same zones as the service, without sending a packet.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace corvane::index {
class ZoneIndex;
}

namespace corvane::views {

class QueryTester final : public QDialog {
    Q_OBJECT

public:
    QueryTester(QWidget* parent, index::ZoneIndex& zones);

    // Asks with what the boxes hold and shows the reply; says what is wrong with them instead.
    void Ask();
    // Puts the reply shown on the clipboard.
    void Copy();

    // The text shown for the reply: what dig prints of it, and its size.
    static QString ReplyText(const std::vector<std::uint8_t>& reply);

private:
    index::ZoneIndex& zones_;
    QLineEdit* name_;
    QComboBox* type_;
    QComboBox* transport_;
    QPlainTextEdit* reply_;
    QPushButton* copy_;
    std::uint16_t nextId_;
};

}  // namespace corvane::views
