#include "admin/add_a.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "admin/dialog_parts.h"
#include "admin/message_box.h"
#include "admin/validation.h"

namespace corvane::admin {

AddA::AddA(QWidget* parent, store::ZoneDatabase& zones)
    : ZoneListDialog(parent, zones, "AddA", "Add A-Record/ Sub-Domain"),
      dom_(MakeTextBox(this, "dom")),
      ip_(MakeTextBox(this, "ip")) {
    auto* ok = MakeButton(this, "Command1", "OK");
    auto* cancel = MakeButton(this, "Command2", "CANCEL");
    LayOut(this,
           {{MakeLabel(this, "Label1", "Domain Name:       (such as example.com)   "), list1_},
            {MakeLabel(this, "Label2", "Full Domain:       (such as host.office.example.com)   "),
             dom_},
            {MakeLabel(this, "Label3", "IP Address of Sub Domain: "), ip_}},
           ok, cancel);
    connect(ok, &QPushButton::clicked, this, &AddA::Add);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void AddA::Add() {
    const std::string name = Typed(*dom_);
    const std::string address = Typed(*ip_);
    const auto zoneId = ChosenZoneId();
    if (!PassChecks(this, {
                              {name.empty(), "Domain Name is Blank"},
                              {!zoneId, "Select a Domain"},
                              {address.empty(), "IP of Domain is Blank"},
                              {!IsWireName(name), NotAName(NameOf(*dom_))},
                              {!IsDottedIPv4(address), NotAnAddress(NameOf(*ip_))},
                          })) {
        return;
    }
    const std::string host = StoredName(name);
    if (!AnsweredFromChosenZone(*zoneId, host)) return;
    AddRecordAndClose(*zoneId, {store::kAddressType, host, address, std::nullopt});
}

bool AddA::AnsweredFromChosenZone(std::int64_t zoneId, const std::string& host) {
    std::vector<store::Zone> listed;
    try {
        listed = zones_.ListZones();
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The zone list", error);
        return false;
    }
    std::vector<std::string> names;
    std::optional<std::string> chosen;
    for (const store::Zone& zone : listed) {
        names.push_back(zone.name);
        if (zone.id == zoneId) chosen = zone.name;
    }
    // A zone delisted since the list was filled: adding to it fails, or is the store's to allow.
    if (!chosen) return true;
    const auto answering = AnsweringZone(host, names);
    if (answering && SameName(names[*answering], *chosen)) return true;
    const QString hostBox = NameOf(*dom_) + " " + Shown(host);
    const QString zoneBox = NameOf(*list1_);
    if (answering) {
        const QString other = Shown(names[*answering]);
        ShowMessage(this, hostBox + " belongs to the zone " + other +
                              ", which answers for it, not to " + Shown(*chosen) + ": choose " +
                              other + " under " + zoneBox);
    } else {
        ShowMessage(this, hostBox + " is not in the zone " + Shown(*chosen) + " chosen under " +
                              zoneBox + ", so it would never be answered");
    }
    return false;
}

}  // namespace corvane::admin
