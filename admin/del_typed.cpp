/*
 * Deletes exactly one stored row of the dialog's record type. The base dialog supplies the zone
 * list, the record list and the stored row behind the chosen entry; Delete hands that whole row to
 * the database, which is how one record goes while others of the same name stay.
 */
#include "admin/del_typed.h"

#include <QListWidget>
#include <QPushButton>

namespace corvane::admin {

DelTyped::DelTyped(QWidget* parent, store::ZoneDatabase& zones, std::uint16_t type)
    : TypedRecordDialog(parent, zones, type, RecordAction::Delete) {
    MakeRecordList();
    auto* remove = MakeButton(this, "Command1", "DELETE");
    auto* cancel = MakeButton(this, "Command2", "CANCEL");
    LayOut(this, {{NextLabel(form_.zoneLabel), list1_}, {NextLabel(kRecordListLabel), list4_}},
           remove, cancel, EnterPresses::Command2);
    connect(remove, &QPushButton::clicked, this, &DelTyped::Delete);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void DelTyped::Delete() {
    const auto zoneId = ChosenZoneId();
    // Null when no record is chosen; the checks below stop before it is dereferenced.
    const store::StoredRow* row = ChosenStoredRow();
    if (!PassChecks(this, {
                              {!zoneId, "Select a Domain"},
                              {!row, "Select a Record"},
                          })) {
        return;
    }
    bool removed = false;
    try {
        removed = zones_.DeleteRow(*zoneId, *row);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    // No exception, yet no row matched: it was gone before the button was pressed.
    if (!removed) {
        ReportRowGone();
        return;
    }
    accept();
}

}  // namespace corvane::admin
