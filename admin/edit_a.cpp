#include "admin/edit_a.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "admin/dialog_parts.h"
#include "admin/validation.h"

namespace corvane::admin {

EditA::EditA(QWidget* parent, store::ZoneDatabase& zones)
    : ZoneListDialog(parent, zones, "EditA", "Edit A-Record/ Sub-Domain"),
      list4_(MakeList(this, "List4")),
      list3_(MakeHiddenList(this, "List3")),
      ip_(MakeTextBox(this, "ip")) {
    auto* ok = MakeButton(this, "Command1", "OK");
    auto* cancel = MakeButton(this, "Command2", "CANCEL");
    LayOut(this,
           {{MakeLabel(this, "Label1", "Domain Name:       (such as example.com)   "), list1_},
            {MakeLabel(this, "Label2", "Full Domain:       (such as host.office.example.com)   "),
             list4_},
            {MakeLabel(this, "Label3", "IP Address of Sub Domain: "), ip_}},
           ok, cancel);
    connect(list1_, &QListWidget::itemSelectionChanged, this, &EditA::ZoneChosen);
    connect(list4_, &QListWidget::itemSelectionChanged, this, &EditA::RowChosen);
    connect(ok, &QPushButton::clicked, this, &EditA::Change);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void EditA::ZoneChosen() {
    list4_->clear();
    list3_->clear();
    const auto zoneId = ChosenZoneId();
    if (!zoneId) return;
    try {
        FillRecordLists(zones_, *zoneId, store::RecordKind::Host, *list4_, list3_, nullptr);
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The records of this zone", error);
    }
}

void EditA::RowChosen() {
    const int row = ChosenRow(*list4_);
    if (row < 0) return;
    ip_->setText(WithoutSurroundingBlanks(EntryAt(*list3_, row)));
}

void EditA::Change() {
    const int row = ChosenRow(*list4_);
    const auto zoneId = ChosenZoneId();
    const std::string address = Typed(*ip_);
    if (!PassChecks(this, {
                              {row < 0, "Please select a sub domain"},
                              {!zoneId, "Select a Domain"},
                              {address.empty(), "IP of Domain is Blank"},
                              {!IsDottedIPv4(address), NotAnAddress(NameOf(*ip_))},
                          })) {
        return;
    }
    const std::optional<std::string> name = StoredNameAt(*list4_, row);
    ChangeFirstRecordAndClose(*zoneId, store::RecordKind::Host, name, address, std::nullopt);
}

}  // namespace corvane::admin
