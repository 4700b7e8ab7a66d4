/*
 * Collects a zone, a mail exchange name, its IPv4 address and a preference, and stores all of them
 * in a single row. Typing errors are caught here by one list of checks before the database is
 * touched; the write and the closing are left to AddRecordAndClose, which AddA and AddTyped use as
 * well.
 */
#include "admin/add_mx.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "admin/dialog_parts.h"
#include "admin/validation.h"

namespace corvane::admin {

AddMX::AddMX(QWidget* parent, store::ZoneDatabase& zones)
    : ZoneListDialog(parent, zones, "AddMX", "Add MX Domain"),
      dom_(MakeTextBox(this, "dom")),
      ip_(MakeTextBox(this, "ip")),
      pref_(MakeTextBox(this, "Pref")) {
    auto* ok = MakeButton(this, "Command1", "OK");
    auto* cancel = MakeButton(this, "Command2", "CANCEL");
    LayOut(this,
           {{MakeLabel(this, "Label1", "Domain Name:       (such as example.com)   "), list1_},
            {MakeLabel(this, "Label2", "Mail Exchange Domain: (mail.example.com)"), dom_},
            {MakeLabel(this, "Label3", "IP Address of MX Domain: "), ip_},
            {MakeLabel(this, "Label4", "Preference"), pref_}},
           ok, cancel);
    connect(ok, &QPushButton::clicked, this, &AddMX::Add);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void AddMX::Add() {
    const std::string name = Typed(*dom_);
    const std::string address = Typed(*ip_);
    const std::string preference = Typed(*pref_);
    const auto zoneId = ChosenZoneId();
    // One message is shown at a time, for the first check that fails: an empty preference is
    // reported as blank and never reaches the message about its range, because the blank checks
    // stand before the format checks.
    if (!PassChecks(this, {
                              {name.empty(), "MX Domain Name is Blank"},
                              {!zoneId, "Select a Domain"},
                              {address.empty(), "IP of MX is Blank"},
                              {preference.empty(), "Preference of MX is Blank"},
                              {!IsWireName(name), NotAName(NameOf(*dom_))},
                              {!IsDottedIPv4(address), NotAnAddress(NameOf(*ip_))},
                              {!IsPreference(preference), NotAPreference(NameOf(*pref_))},
                          })) {
        return;
    }
    // The preference is stored as the typed text, not as a number, so the IsPreference check above
    // is what keeps other text out of the row.
    AddRecordAndClose(*zoneId, {store::kMailExchangerType, StoredName(name), address, preference},
                      *dom_);
}

}  // namespace corvane::admin
