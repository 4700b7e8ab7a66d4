/*
 * Lets the user pick a zone and removes it with a single DeleteZone call. There is no further
 * question after DELETE, so the one guard against a slip is that Enter presses CANCEL; a database
 * error is shown and leaves the dialog open.
 */
#include "admin/del_w.h"

#include <QListWidget>
#include <QPushButton>

#include "admin/dialog_parts.h"

namespace corvane::admin {

DelW::DelW(QWidget* parent, store::ZoneDatabase& zones)
    : ZoneListDialog(parent, zones, "DelW", "Delete Whole Domain") {
    auto* remove = MakeButton(this, "Command1", "DELETE");
    auto* cancel = MakeButton(this, "Command2", "CANCEL");
    LayOut(this,
           {{MakeLabel(this, "Label1", "Domain Name:       (such as example.com)   "), list1_}},
           remove, cancel, EnterPresses::Command2);
    connect(remove, &QPushButton::clicked, this, &DelW::Delete);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void DelW::Delete() {
    const auto zoneId = ChosenZoneId();
    // Keeps an empty zoneId from being dereferenced below.
    if (!PassChecks(this, {{!zoneId, "Select a Domain"}})) return;
    try {
        zones_.DeleteZone(*zoneId);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    accept();
}

}  // namespace corvane::admin
