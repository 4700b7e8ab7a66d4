#include "admin/dialogs.h"

#include "admin/add_a.h"
#include "admin/add_mx.h"
#include "admin/add_w.h"
#include "admin/del_a.h"
#include "admin/del_w.h"
#include "admin/edit_a.h"
#include "admin/edit_mx.h"
#include "admin/placement.h"

namespace corvane::admin {

namespace {

// Each opening makes the dialog afresh, so its boxes start empty and its lists are read anew.
template <typename Dialog>
void Run(QWidget* parent, store::ZoneDatabase& zones) {
    Dialog dialog(parent, zones);
    CentreOnWindow(dialog, parent);
    dialog.exec();
}

}  // namespace

void ShowDialog(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones) {
    switch (kind) {
        case DialogKind::AddWholeDomain:
            return Run<AddW>(parent, zones);
        case DialogKind::DeleteWholeDomain:
            return Run<DelW>(parent, zones);
        case DialogKind::AddAddressRecord:
            return Run<AddA>(parent, zones);
        case DialogKind::EditAddressRecord:
            return Run<EditA>(parent, zones);
        case DialogKind::DeleteRecord:
            return Run<DelA>(parent, zones);
        case DialogKind::AddMailExchanger:
            return Run<AddMX>(parent, zones);
        case DialogKind::EditMailExchanger:
            return Run<EditMX>(parent, zones);
    }
}

}  // namespace corvane::admin
