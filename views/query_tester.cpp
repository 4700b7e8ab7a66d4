/*
 * Builds a dialog that turns a typed name, a type and a transport into a DNS query, hands it to
 * the responder code in-process and shows the answer as text. Ask parses the boxes, stops if a
 * check fails, brings the zone index up to date, takes its current state and passes that with the
 * query to the responder. ReplyText turns the reply bytes into the text shown, and Copy takes that
 * text from the reply box. The index belongs to the caller and is held by reference, so it must
 * outlive the dialog.
 */
#include "views/query_tester.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>

#include "admin/dialog_parts.h"
#include "admin/message_box.h"
#include "dnstext/message_text.h"
#include "dnstext/mnemonics.h"
#include "dnstext/test_query.h"
#include "index/zone_index.h"
#include "records/name.h"

namespace corvane::views {

namespace {

// The types offered; any other can be typed, by mnemonic or as TYPEnnn.
const char* const kTypes[] = {"A", "AAAA", "CAA", "CNAME", "MX", "NS", "PTR", "SOA", "SRV", "TXT",
                              "ANY"};

// The buddy gets the focus when the label's Alt letter is pressed, so the & in the text works for
// boxes that have no caption of their own.
QLabel* Label(QWidget* parent, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// The first query ID is random from 0 to 65535, as bounded() leaves out its upper limit; later
// ones count up from it.
QueryTester::QueryTester(QWidget* parent, index::ZoneIndex& zones)
    : QDialog(parent),
      zones_(zones),
      name_(new QLineEdit(this)),
      type_(new QComboBox(this)),
      transport_(new QComboBox(this)),
      reply_(new QPlainTextEdit(this)),
      copy_(new QPushButton("&Copy", this)),
      nextId_(static_cast<std::uint16_t>(QRandomGenerator::global()->bounded(65536))) {
    setObjectName("TestQuery");
    setWindowTitle("Test a Query");
    name_->setObjectName("QueryName");
    name_->setAccessibleName("Name");
    name_->setPlaceholderText("such as www.example.com");
    type_->setObjectName("QueryType");
    type_->setEditable(true);
    // A type typed by hand is used for the query but not added to the list, which keeps to kTypes.
    type_->setInsertPolicy(QComboBox::NoInsert);
    for (const char* type : kTypes) type_->addItem(type);
    type_->setAccessibleName("Type");
    transport_->setObjectName("Transport");
    transport_->addItems({"UDP", "TCP"});
    transport_->setAccessibleName("Over");
    reply_->setObjectName("Reply");
    reply_->setReadOnly(true);
    reply_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    reply_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // dig's columns are tab stops eight characters apart.
    reply_->setTabStopDistance(reply_->fontMetrics().horizontalAdvance(QString(8, ' ')));
    reply_->setAccessibleName("Reply as dig prints it");
    reply_->setTabChangesFocus(true);
    // Measured from the reply box's own font, so this has to follow setFont: room for 96
    // characters across and 20 lines down.
    reply_->setMinimumSize(reply_->fontMetrics().horizontalAdvance(QString(96, 'x')),
                           reply_->fontMetrics().lineSpacing() * 20);
    auto* ask = new QPushButton("&Ask", this);
    ask->setObjectName("Ask");
    // Enter in the name box asks, without a trip to the button.
    ask->setDefault(true);
    copy_->setObjectName("Copy");
    // Stays off until Ask has put a first text in the reply box.
    copy_->setEnabled(false);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("Close");

    auto* grid = new QGridLayout(this);
    grid->addWidget(Label(this, "&Name:", name_), 0, 0);
    grid->addWidget(name_, 0, 1);
    grid->addWidget(Label(this, "&Type:", type_), 0, 2);
    grid->addWidget(type_, 0, 3);
    grid->addWidget(Label(this, "&Over:", transport_), 0, 4);
    grid->addWidget(transport_, 0, 5);
    grid->addWidget(ask, 0, 6);
    grid->addWidget(Label(this, "&Reply:", reply_), 1, 0, 1, 7);
    grid->addWidget(reply_, 2, 0, 1, 7);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(copy_);
    buttons->addWidget(close);
    grid->addLayout(buttons, 3, 0, 1, 7);
    // The name's column takes all the extra width when the dialog grows.
    grid->setColumnStretch(1, 1);
    // Each pair starts with the widget that ended the pair before; a new control has to be put
    // into this chain at its place.
    setTabOrder(name_, type_);
    setTabOrder(type_, transport_);
    setTabOrder(transport_, ask);
    setTabOrder(ask, reply_);
    setTabOrder(reply_, copy_);
    setTabOrder(copy_, close);

    connect(ask, &QPushButton::clicked, this, &QueryTester::Ask);
    connect(copy_, &QPushButton::clicked, this, &QueryTester::Copy);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

// An empty vector stands for no reply at all, and is caught before the presenter, which would have
// no message to read.
QString QueryTester::ReplyText(const std::vector<std::uint8_t>& reply) {
    if (reply.empty()) return ";; no reply: the service sends none to this query\n";
    return QString::fromStdString(dnstext::PresentMessage(reply) +
                                  dnstext::MessageSizeLine(reply.size()));
}

void QueryTester::Ask() {
    std::string problem;
    const auto name = records::Name::FromDotted(admin::Typed(*name_), problem);
    const auto type = dnstext::ParseType(type_->currentText().toStdString());
    // Both values are optional, and the code below dereferences them unchecked, so this return has
    // to stay ahead of it.
    if (!admin::PassChecks(this, {
                                     {admin::Typed(*name_).empty(), "Name is Blank"},
                                     {!name, admin::NotAName("Name")},
                                     {!type, "Type must be a type such as A or MX, or TYPE "
                                             "and its number, such as TYPE65"},
                                 })) {
        return;
    }
    // What the service would answer now: every change committed so far is taken in first.
    zones_.CatchUp();
    const auto state = zones_.Current();
    // The ID is 16 bits wide, so the query after 65535 gets 0.
    const auto query = dnstext::DigQuery(nextId_++, *name, *type);
    // Index 1 is TCP by the order in which the constructor adds the items; a change there has to
    // be made here too.
    const auto transport = transport_->currentIndex() == 1 ? responder::Transport::Tcp
                                                           : responder::Transport::Udp;
    reply_->setPlainText(ReplyText(dnstext::AskResponder(*state, query, transport)));
    copy_->setEnabled(true);
}

// Copies the whole text, whatever part of it is selected.
void QueryTester::Copy() { QApplication::clipboard()->setText(reply_->toPlainText()); }

}  // namespace corvane::views
