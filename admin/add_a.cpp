/*
 * Collects a zone, a host name and an IPv4 address, and stores them as one address row. The
 * constructor builds and wires the boxes; Add reads them, runs the checks, makes sure the chosen
 * zone is the one that answers for the name, and only then writes.
 */
#include "admin/add_a.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "admin/dialog_parts.h"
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
    // The first failing check gives the message, so blank boxes come before malformed ones. The
    // conditions are all evaluated before PassChecks runs, and zoneId may be dereferenced only
    // after it has passed.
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
    // Tested on the stored form of the name, the same text that goes into the row. A refusal
    // leaves the dialog open.
    if (!AnsweredFromChosenZone(*zoneId, host, *dom_)) return;
    // An address row has no preference, hence the nullopt where AddMX passes one.
    AddRecordAndClose(*zoneId, {store::kAddressType, host, address, std::nullopt}, *dom_);
}

}  // namespace corvane::admin
