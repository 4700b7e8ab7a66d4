// The administration dialogs that the main window's Domains menu opens.
#pragma once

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

}  // namespace corvane::admin
