/*
 * Creates a whole zone from three boxes: the zone's name, its name server and that server's IPv4
 * address. Add checks the text, then compares the name with the zones already listed, and only
 * then makes the single AddZone call that changes the database. Each failure shows one message and
 * leaves the dialog open with its text, so the user can correct it and press OK again.
 */
#include "admin/add_w.h"

#include <QLineEdit>
#include <QPushButton>

#include "admin/dialog_parts.h"
#include "admin/message_box.h"
#include "admin/validation.h"
#include "store/zone_database.h"

namespace corvane::admin {

namespace {

// Appended to the box's name, so it starts with a space.
constexpr const char* kHasBlanks = " must not contain blanks (blanks after the name are ignored)";

}  // namespace

AddW::AddW(QWidget* parent, store::ZoneDatabase& zones)
    : QDialog(parent),
      zones_(zones),
      dom_(MakeTextBox(this, "dom")),
      ns_(MakeTextBox(this, "ns")),
      ip_(MakeTextBox(this, "ip")) {
    setObjectName("AddW");
    setWindowTitle("Add Whole Domain");
    auto* ok = MakeButton(this, "Command1", "OK");
    auto* cancel = MakeButton(this, "Command2", "CANCEL");
    LayOut(this,
           {{MakeLabel(this, "Label1", "Domain Name:       (such as example.com)   "), dom_},
            {MakeLabel(this, "Label2", "Name Server:       (such as ns1.example.com)   "), ns_},
            {MakeLabel(this, "Label3", "IP Address of Name Server: "), ip_}},
           ok, cancel);
    connect(ok, &QPushButton::clicked, this, &AddW::Add);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void AddW::Add() {
    const std::string zone = Typed(*dom_);
    const std::string nameServer = Typed(*ns_);
    const std::string address = Typed(*ip_);
    // The blank checks come first, so an empty box is called blank and not malformed. The test for
    // inner blanks stands apart from IsWireName because its message has to explain that trailing
    // blanks do no harm; it is made for the zone's name alone.
    if (!PassChecks(this, {
                              {zone.empty(), "Domain Name is Blank"},
                              {nameServer.empty(), "Name Server is Blank"},
                              {address.empty(), "IP of Name Server is Blank"},
                              {!IsWireName(zone), NotAName(NameOf(*dom_))},
                              {HasBlankInside(zone), NameOf(*dom_) + kHasBlanks},
                              {!IsWireName(nameServer), NotAName(NameOf(*ns_))},
                              {!IsDottedIPv4(address), NotAnAddress(NameOf(*ip_))},
                          })) {
        return;
    }
    // Compared in the stored form, the one AddZone is given below. RefuseListedName has already
    // shown its message when it returns true.
    if (RefuseListedName(StoredName(zone))) return;
    try {
        zones_.AddZone(StoredName(zone), StoredName(nameServer), address);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    // Reached only when AddZone did not throw, so an accepted dialog means the zone was added.
    accept();
}

bool AddW::RefuseListedName(const std::string& zoneName) {
    std::vector<store::Zone> listed;
    try {
        listed = zones_.ListZones();
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The zone list", error);
        // True here means "do not go on": with the list unread, a duplicate cannot be ruled out.
        return true;
    }
    for (const store::Zone& zone : listed) {
        // SameName decides what counts as equal, not a plain string comparison. The message shows
        // the listed zone's spelling, which may differ from the typed one.
        if (!SameName(zone.name, zoneName)) continue;
        ShowMessage(this, NameOf(*dom_) + " " + Shown(zone.name) +
                              " is listed already: a second zone of that name would never be "
                              "answered");
        return true;
    }
    return false;
}

}  // namespace corvane::admin
