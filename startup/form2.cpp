#include "startup/form2.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "admin/dialog_parts.h"
#include "admin/message_box.h"
#include "startup/twips.h"

namespace corvane::startup {

namespace {

// The layout: the prompt across the top, the address list and the OK button centred below it.
constexpr int kWidth = Pixels(3555);
constexpr int kHeight = Pixels(3045);
constexpr int kListWidth = Pixels(1575);
constexpr int kListHeight = Pixels(1230);
constexpr int kButtonWidth = Pixels(855);
constexpr int kButtonHeight = Pixels(375);

}  // namespace

Form2::Form2(const std::vector<std::string>& addresses, OpenMainWindow openMainWindow,
             QWidget* parent)
    : QWidget(parent),
      openMainWindow_(std::move(openMainWindow)),
      label1_(new QLabel("Select The IP Address To Bind To And Hit OK", this)),
      list1_(new QListWidget(this)),
      command1_(new QPushButton("OK", this)) {
    setObjectName("Form2");
    setWindowTitle("Which Ip To Bind To");
    label1_->setObjectName("Label1");
    list1_->setObjectName("List1");
    command1_->setObjectName("Command1");

    label1_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    list1_->setSelectionMode(QAbstractItemView::SingleSelection);
    label1_->setBuddy(list1_);
    list1_->setAccessibleName("IP Address To Bind To");
    admin::ShowFocus(*list1_);
    for (const std::string& address : addresses) list1_->addItem(QString::fromStdString(address));
    admin::LeaveNoEntryCurrent(*list1_);
    // Wide enough for the longest address listed, and any IPv4 one (255.255.255.255), with room
    // for a scroll bar.
    int addressWidth = list1_->fontMetrics().horizontalAdvance("255.255.255.255");
    for (const std::string& address : addresses) {
        addressWidth = std::max(addressWidth, list1_->fontMetrics().horizontalAdvance(
                                                  QString::fromStdString(address)));
    }
    list1_->setFixedSize(std::max(kListWidth, addressWidth + 2 * list1_->frameWidth() + 24),
                         kListHeight);

    command1_->setFixedSize(std::max(kButtonWidth, command1_->sizeHint().width()),
                            std::max(kButtonHeight, command1_->sizeHint().height()));
    connect(command1_, &QPushButton::clicked, this, &Form2::Confirm);
    // Double-clicking an address picks it, as in any list to choose from.
    connect(list1_, &QListWidget::itemDoubleClicked, this, &Form2::Confirm);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Pixels(120), Pixels(60), Pixels(120), Pixels(120));
    layout->setSpacing(0);
    layout->addWidget(label1_);
    layout->addSpacing(Pixels(720 - 495));
    layout->addWidget(list1_, 0, Qt::AlignHCenter);
    layout->addSpacing(Pixels(2280 - 720 - 1230));
    layout->addWidget(command1_, 0, Qt::AlignHCenter);
    layout->addStretch();
    // The window grows when the prompt needs more room than the layout gives it at this font.
    resize(std::max(kWidth, sizeHint().width()), std::max(kHeight, sizeHint().height()));
}

void Form2::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        command1_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Form2::Confirm() {
    const QList<QListWidgetItem*> selected = list1_->selectedItems();
    if (selected.isEmpty()) {
        admin::ShowMessage(this, kSelectAddressMessage);
        return;
    }
    if (openMainWindow_(selected.front()->text())) close();
}

}  // namespace corvane::startup
