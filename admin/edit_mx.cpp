#include "admin/edit_mx.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "admin/dialog_parts.h"
#include "admin/validation.h"

namespace corvane::admin {

EditMX::EditMX(QWidget* parent, store::ZoneDatabase& zones)
    : ZoneListDialog(parent, zones, "EditMX", "Edit MX-Record"),
      list4_(MakeList(this, "List4")),
      list3_(MakeHiddenList(this, "List3")),
      list5_(MakeHiddenList(this, "List5")),
      ip_(MakeTextBox(this, "ip")),
      pref_(MakeTextBox(this, "pref")) {
    auto* ok = MakeButton(this, "Command1", "OK");
    auto* cancel = MakeButton(this, "Command2", "CANCEL");
    LayOut(this,
           {{MakeLabel(this, "Label1", "Domain Name:       (such as example.com)   "), list1_},
            {MakeLabel(this, "Label2", "MX Domain:       (such as mail.example.com)   "), list4_},
            {MakeLabel(this, "Label3", "IP Address of MX Domain: "), ip_},
            {MakeLabel(this, "Label4", "Preference: "), pref_}},
           ok, cancel);
    connect(list1_, &QListWidget::itemSelectionChanged, this, &EditMX::ZoneChosen);
    connect(list4_, &QListWidget::itemSelectionChanged, this, &EditMX::RowChosen);
    connect(ok, &QPushButton::clicked, this, &EditMX::Change);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void EditMX::ZoneChosen() {
    list4_->clear();
    list3_->clear();
    list5_->clear();
    const auto zoneId = ChosenZoneId();
    if (!zoneId) return;
    try {
        FillRecordLists(zones_, *zoneId, store::RecordKind::MailExchanger, *list4_, list3_,
                        list5_);
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The records of this zone", error);
    }
}

void EditMX::RowChosen() {
    const int row = ChosenRow(*list4_);
    if (row < 0) return;
    ip_->setText(WithoutSurroundingBlanks(EntryAt(*list3_, row)));
    pref_->setText(WithoutSurroundingBlanks(EntryAt(*list5_, row)));
}

void EditMX::Change() {
    const int row = ChosenRow(*list4_);
    const auto zoneId = ChosenZoneId();
    const std::string address = Typed(*ip_);
    const std::string preference = Typed(*pref_);
    if (!PassChecks(this, {
                              {row < 0, "Please select a sub domain"},
                              {!zoneId, "Select a Domain"},
                              {address.empty(), "IP of Domain is Blank"},
                              {!IsDottedIPv4(address), NotAnAddress(NameOf(*ip_))},
                              // An empty preference could not be answered.
                              {preference.empty(), NameOf(*pref_) + " is Blank"},
                              {!IsPreference(preference), NotAPreference(NameOf(*pref_))},
                          })) {
        return;
    }
    const std::optional<std::string> name = StoredNameAt(*list4_, row);
    ChangeFirstRecordAndClose(*zoneId, store::RecordKind::MailExchanger, name, address,
                              preference);
}

}  // namespace corvane::admin
