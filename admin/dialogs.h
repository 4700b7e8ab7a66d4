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
    // The record types with rows of their own: AddTyped, EditTyped and DelTyped of each.
    AddAaaaRecord,
    EditAaaaRecord,
    DeleteAaaaRecord,
    AddCnameRecord,
    EditCnameRecord,
    DeleteCnameRecord,
    AddTxtRecord,
    EditTxtRecord,
    DeleteTxtRecord,
    AddSrvRecord,
    EditSrvRecord,
    DeleteSrvRecord,
    AddCaaRecord,
    EditCaaRecord,
    DeleteCaaRecord,
    AddPtrRecord,
    EditPtrRecord,
    DeletePtrRecord,
    AddNsRecord,
    EditNsRecord,
    DeleteNsRecord,
};

// The three dialogs of each record type with rows of its own.
enum class RecordAction { Add, Edit, Delete };

// The dialog of one action on one of the record types with rows of their own (record_forms.h).
DialogKind TypedDialogKind(RecordAction action, std::uint16_t type);
// The same, or none for a type without dialogs of its own.
std::optional<DialogKind> FindTypedDialogKind(RecordAction action, std::uint16_t type);

// Shows the dialog modally over `parent` and returns when it has closed.
void ShowDialog(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones);

// What a dialog opens on: a zone chosen in its zone list and, in its list of the zone's records,
// the row of this rowid where the dialog lists rows one by one (the record types with rows of
// their own), and otherwise the first entry of this name as stored (none: a row whose name is
// NULL).
struct DialogTarget {
    std::int64_t zoneId = 0;
    std::optional<std::string> rowName;
    std::int64_t rowid = 0;
};

// The same, with the target chosen in the dialog's lists as the operator would choose it; an
// entry not listed (gone meanwhile) is left unchosen.
void ShowDialogOn(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones,
                  const DialogTarget& target);

}  // namespace corvane::admin
