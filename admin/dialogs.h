// The administration dialogs that the main window's Domains menu opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class QWidget;

namespace corvane::store {
class ZoneDatabase;
}

namespace corvane::admin {

enum class DialogKind {
    AddWholeDomain,     // AddW
    DeleteWholeDomain,  // DelW
    AddAddressRecord,   // AddA
    EditAddressRecord,  // EditA
    DeleteRecord,       // DelA
    AddMailExchanger,   // AddMX
    EditMailExchanger,  // EditMX
};

// Shows the dialog modally over `parent` and returns when it has closed.
void ShowDialog(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones);

// What a dialog opens on: a zone chosen in its zone list and, in its list of the zone's records,
// the first entry of this name as stored (none: a row whose name is NULL).
struct DialogTarget {
    std::int64_t zoneId = 0;
    std::optional<std::string> rowName;
};

// The same, with the target chosen in the dialog's lists as the operator would choose it; an
// entry not listed (gone meanwhile) is left unchosen.
void ShowDialogOn(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones,
                  const DialogTarget& target);

}  // namespace corvane::admin
