// The administration dialogs that the main window's Domains menu opens.
#pragma once

#include <cstdint>
#include <optional>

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

// Shows the dialog modally over `parent` and returns when it has closed.
void ShowDialog(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones);

}  // namespace corvane::admin
