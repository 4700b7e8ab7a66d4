#include "admin/dialogs.h"

#include "admin/add_a.h"
#include "admin/add_mx.h"
#include "admin/add_w.h"
#include "admin/del_a.h"
#include "admin/del_w.h"
#include "admin/edit_a.h"
#include "admin/edit_mx.h"
#include "admin/placement.h"
#include "admin/zone_lists.h"

#include <QListWidget>

namespace corvane::admin {

namespace {

// Chooses the entry of `list` at `row`, as a click does, so that the dialog fills what depends
// on it.
void ChooseEntry(QListWidget& list, int row) {
    if (row < 0) return;
    list.setCurrentRow(row);
}

// Chooses the target zone in List1 (by its ID in List2) and then, when the dialog lists the
// zone's records in List4, the first entry of the target's name.
void ChooseTarget(QDialog& dialog, const DialogTarget& target) {
    auto* list1 = dialog.findChild<QListWidget*>("List1");
    auto* list2 = dialog.findChild<QListWidget*>("List2");
    if (!list1 || !list2) return;
    const QString id = QString::number(target.zoneId);
    for (int row = 0; row < list2->count(); ++row) {
        if (list2->item(row)->text() != id) continue;
        ChooseEntry(*list1, row);
        break;
    }
    auto* list4 = dialog.findChild<QListWidget*>("List4");
    if (!list4 || list1->selectedItems().isEmpty()) return;
    for (int row = 0; row < list4->count(); ++row) {
        if (StoredNameAt(*list4, row) != target.rowName) continue;
        ChooseEntry(*list4, row);
        break;
    }
}

// Each opening makes the dialog afresh, so its boxes start empty and its lists are read anew.
template <typename Dialog>
void Run(QWidget* parent, store::ZoneDatabase& zones,
         const std::optional<DialogTarget>& target = std::nullopt) {
    Dialog dialog(parent, zones);
    if (target) ChooseTarget(dialog, *target);
    CentreOnWindow(dialog, parent);
    dialog.exec();
}

void Open(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones,
          const std::optional<DialogTarget>& target) {
    switch (kind) {
        case DialogKind::AddWholeDomain:
            return Run<AddW>(parent, zones, target);
        case DialogKind::DeleteWholeDomain:
            return Run<DelW>(parent, zones, target);
        case DialogKind::AddAddressRecord:
            return Run<AddA>(parent, zones, target);
        case DialogKind::EditAddressRecord:
            return Run<EditA>(parent, zones, target);
        case DialogKind::DeleteRecord:
            return Run<DelA>(parent, zones, target);
        case DialogKind::AddMailExchanger:
            return Run<AddMX>(parent, zones, target);
        case DialogKind::EditMailExchanger:
            return Run<EditMX>(parent, zones, target);
    }
}

}  // namespace

void ShowDialog(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones) {
    Open(kind, parent, zones, std::nullopt);
}

void ShowDialogOn(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones,
                  const DialogTarget& target) {
    Open(kind, parent, zones, target);
}

}  // namespace corvane::admin
