/*
 * Offers the names in a chosen zone and deletes all rows of the one picked. Choosing a zone in the
 * first list refills the second through ZoneChosen; Delete then reads both selections afresh and
 * passes the stored name, not the text shown, to the database. The dialog closes only when at
 * least one row went.
 */
#include "admin/del_a.h"

#include <QListWidget>
#include <QPushButton>

#include "admin/dialog_parts.h"
#include "admin/message_box.h"

namespace corvane::admin {

DelA::DelA(QWidget* parent, store::ZoneDatabase& zones)
    : ZoneListDialog(parent, zones, "DelA", "Delete A-Record/ Sub-Domain"),
      list4_(MakeList(this, "List4")) {
    auto* remove = MakeButton(this, "Command1", "DELETE");
    auto* cancel = MakeButton(this, "Command2", "CANCEL");
    // CANCEL is the default button, so a stray Enter deletes nothing.
    LayOut(this,
           {{MakeLabel(this, "Label1", "Domain Name:       (such as example.com)   "), list1_},
            {MakeLabel(this, "Label2", "Full Domain:       (such as host.office.example.com)   "),
             list4_}},
           remove, cancel, EnterPresses::Command2);
    connect(list1_, &QListWidget::itemSelectionChanged, this, &DelA::ZoneChosen);
    connect(remove, &QPushButton::clicked, this, &DelA::Delete);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void DelA::ZoneChosen() {
    // Cleared before anything can fail, so names of the zone chosen earlier never stand beside the
    // new one, not even when nothing is chosen or the read throws.
    list4_->clear();
    const auto zoneId = ChosenZoneId();
    if (!zoneId) return;
    try {
        FillRecordLists(zones_, *zoneId, store::RecordKind::Any, *list4_, nullptr, nullptr);
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The records of this zone", error);
    }
}

void DelA::Delete() {
    const int row = ChosenRow(*list4_);
    const auto zoneId = ChosenZoneId();
    // Both must hold before the next steps: a row of -1 names no entry, and zoneId is dereferenced
    // below.
    if (!PassChecks(this, {
                              {row < 0, "Please select a sub domain"},
                              {!zoneId, "Select a Domain"},
                          })) {
        return;
    }
    // A row may be stored without a name; that stays an empty optional for the database call and
    // becomes empty text only in the message.
    const std::optional<std::string> name = StoredNameAt(*list4_, row);
    int removed = 0;
    try {
        removed = zones_.DeleteRecordsNamed(*zoneId, name);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    // The list is as old as the last choice of zone, so the rows may have gone since; that is
    // reported, not treated as success.
    if (removed == 0) {
        ShowMessage(this, NoRowNamed(name.value_or("")));
        return;
    }
    accept();
}

}  // namespace corvane::admin
