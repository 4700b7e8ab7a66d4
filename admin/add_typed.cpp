/*
 * Adds one row of whichever record type the dialog was opened for, with labels and value boxes
 * that follow from that type. Add goes from cheap checks to costly ones: blanks and the name's
 * form, then the value, then whether the zone would answer for the name at all, which needs a read
 * of the zone's NS rows. Nothing is written until all of them pass.
 */
#include "admin/add_typed.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "admin/message_box.h"
#include "records/record.h"

namespace corvane::admin {

AddTyped::AddTyped(QWidget* parent, store::ZoneDatabase& zones, std::uint16_t type)
    : TypedRecordDialog(parent, zones, type, RecordAction::Add), dom_(MakeTextBox(this, "dom")) {
    MakeValueBoxes();
    auto* ok = MakeButton(this, "Command1", "OK");
    auto* cancel = MakeButton(this, "Command2", "CANCEL");
    // The braced list is evaluated left to right, so NextLabel is called for the zone, then for
    // the owner; the value rows follow them.
    std::vector<Row> rows = {{NextLabel(form_.zoneLabel), list1_},
                             {NextLabel(form_.ownerLabel), dom_}};
    for (const Row& row : ValueRows()) rows.push_back(row);
    LayOut(this, rows, ok, cancel);
    connect(ok, &QPushButton::clicked, this, &AddTyped::Add);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void AddTyped::Add() {
    const std::string name = Typed(*dom_);
    const auto zoneId = ChosenZoneId();
    if (!PassChecks(this, {
                              {name.empty(), NameOf(*dom_) + " is Blank"},
                              {!zoneId, "Select a Domain"},
                          })) {
        return;
    }
    const std::vector<BoxText> values = ValueTexts();
    // A blank value box is reported before a malformed owner name.
    auto refusal = FirstBlank(values);
    if (!refusal) refusal = RefuseName(NameOf(*dom_), name);
    if (refusal) {
        ShowMessage(this, *refusal);
        return;
    }
    const std::string owner = StoredName(name);
    const auto value = CheckedValue(owner);
    // The tests stop at the first failure, so the NS rows are read only for a value and an owner
    // that passed the rest.
    if (!value || !AnsweredFromChosenZone(*zoneId, owner, *dom_) ||
        !OutsideDelegations(*zoneId, owner)) {
        return;
    }
    AddRecordAndClose(*zoneId, {form_.type, owner, value->ip, value->additional}, *dom_);
}

bool AddTyped::OutsideDelegations(std::int64_t zoneId, const std::string& owner) {
    std::vector<store::StoredRow> servers;
    try {
        servers = zones_.ListRowsOfType(zoneId, records::rrtype::kNs);
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The records of this zone", error);
        // Without the NS rows a delegation cannot be ruled out, so a failed read refuses the
        // record.
        return false;
    }
    const std::string apex = EntryAt(*list1_, ChosenRow(*list1_)).toStdString();
    for (const store::StoredRow& server : servers) {
        if (!server.name) continue;
        const std::string cut = StoredName(*server.name);
        if (SameName(cut, apex) || !IsInZone(owner, cut)) continue;
        if (form_.type == records::rrtype::kAaaa) continue;  // a name server's glue
        // Lets a delegation get a further name server at the same cut; an NS row deeper down is
        // refused.
        if (form_.type == records::rrtype::kNs && SameName(owner, cut)) continue;
        ShowMessage(this, NameOf(*dom_) + " " + Shown(owner) + " lies in " + Shown(cut) +
                              ", which this zone delegates to other name servers: a query for "
                              "it gets a referral there, so the record would never be answered");
        return false;
    }
    return true;
}

}  // namespace corvane::admin
