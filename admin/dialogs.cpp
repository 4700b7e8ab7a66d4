#include "admin/dialogs.h"

#include <stdexcept>

#include "admin/add_a.h"
#include "admin/add_mx.h"
#include "admin/add_typed.h"
#include "admin/add_w.h"
#include "admin/del_a.h"
#include "admin/del_typed.h"
#include "admin/del_w.h"
#include "admin/edit_a.h"
#include "admin/edit_mx.h"
#include "admin/edit_typed.h"
#include "admin/placement.h"
#include "admin/typed_record_dialog.h"
#include "admin/zone_lists.h"
#include "records/record.h"

#include <QListWidget>

namespace corvane::admin {

namespace {

struct TypedDialog {
    DialogKind kind;
    RecordAction action;
    std::uint16_t type;
};

constexpr TypedDialog kTypedDialogs[] = {
    {DialogKind::AddAaaaRecord, RecordAction::Add, records::rrtype::kAaaa},
    {DialogKind::EditAaaaRecord, RecordAction::Edit, records::rrtype::kAaaa},
    {DialogKind::DeleteAaaaRecord, RecordAction::Delete, records::rrtype::kAaaa},
    {DialogKind::AddCnameRecord, RecordAction::Add, records::rrtype::kCname},
    {DialogKind::EditCnameRecord, RecordAction::Edit, records::rrtype::kCname},
    {DialogKind::DeleteCnameRecord, RecordAction::Delete, records::rrtype::kCname},
    {DialogKind::AddTxtRecord, RecordAction::Add, records::rrtype::kTxt},
    {DialogKind::EditTxtRecord, RecordAction::Edit, records::rrtype::kTxt},
    {DialogKind::DeleteTxtRecord, RecordAction::Delete, records::rrtype::kTxt},
    {DialogKind::AddSrvRecord, RecordAction::Add, records::rrtype::kSrv},
    {DialogKind::EditSrvRecord, RecordAction::Edit, records::rrtype::kSrv},
    {DialogKind::DeleteSrvRecord, RecordAction::Delete, records::rrtype::kSrv},
    {DialogKind::AddCaaRecord, RecordAction::Add, records::rrtype::kCaa},
    {DialogKind::EditCaaRecord, RecordAction::Edit, records::rrtype::kCaa},
    {DialogKind::DeleteCaaRecord, RecordAction::Delete, records::rrtype::kCaa},
    {DialogKind::AddPtrRecord, RecordAction::Add, records::rrtype::kPtr},
    {DialogKind::EditPtrRecord, RecordAction::Edit, records::rrtype::kPtr},
    {DialogKind::DeletePtrRecord, RecordAction::Delete, records::rrtype::kPtr},
    {DialogKind::AddNsRecord, RecordAction::Add, records::rrtype::kNs},
    {DialogKind::EditNsRecord, RecordAction::Edit, records::rrtype::kNs},
    {DialogKind::DeleteNsRecord, RecordAction::Delete, records::rrtype::kNs},
};

// Chooses the entry of `list` at `row`, as a click does, so that the dialog fills what depends
// on it.
void ChooseEntry(QListWidget& list, int row) {
    if (row < 0) return;
    list.setCurrentRow(row);
}

// Chooses the target zone in List1 (by its ID in List2) and then, when the dialog lists the
// zone's records in List4, the target's row: by its rowid in the dialogs of the record types
// with rows of their own, and otherwise the first entry of the target's name.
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
    if (list1->selectedItems().isEmpty()) return;
    if (auto* typed = qobject_cast<TypedRecordDialog*>(&dialog)) {
        typed->ChooseRow(target.rowid);
        return;
    }
    auto* list4 = dialog.findChild<QListWidget*>("List4");
    if (!list4) return;
    for (int row = 0; row < list4->count(); ++row) {
        if (StoredNameAt(*list4, row) != target.rowName) continue;
        ChooseEntry(*list4, row);
        break;
    }
}

// Each opening makes the dialog afresh, so its boxes start empty and its lists are read anew.
void Show(QDialog& dialog, QWidget* parent, const std::optional<DialogTarget>& target) {
    if (target) ChooseTarget(dialog, *target);
    CentreOnWindow(dialog, parent);
    dialog.exec();
}

template <typename Dialog>
void Run(QWidget* parent, store::ZoneDatabase& zones, const std::optional<DialogTarget>& target) {
    Dialog dialog(parent, zones);
    Show(dialog, parent, target);
}

template <typename Dialog>
void RunTyped(QWidget* parent, store::ZoneDatabase& zones, std::uint16_t type,
              const std::optional<DialogTarget>& target) {
    Dialog dialog(parent, zones, type);
    Show(dialog, parent, target);
}

void RunTyped(const TypedDialog& typed, QWidget* parent, store::ZoneDatabase& zones,
              const std::optional<DialogTarget>& target) {
    switch (typed.action) {
        case RecordAction::Add:
            return RunTyped<AddTyped>(parent, zones, typed.type, target);
        case RecordAction::Edit:
            return RunTyped<EditTyped>(parent, zones, typed.type, target);
        case RecordAction::Delete:
            return RunTyped<DelTyped>(parent, zones, typed.type, target);
    }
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
        default:
            break;
    }
    for (const TypedDialog& typed : kTypedDialogs) {
        if (typed.kind == kind) return RunTyped(typed, parent, zones, target);
    }
}

}  // namespace

std::optional<DialogKind> FindTypedDialogKind(RecordAction action, std::uint16_t type) {
    for (const TypedDialog& typed : kTypedDialogs) {
        if (typed.action == action && typed.type == type) return typed.kind;
    }
    return std::nullopt;
}

DialogKind TypedDialogKind(RecordAction action, std::uint16_t type) {
    if (const auto kind = FindTypedDialogKind(action, type)) return *kind;
    throw std::invalid_argument("no dialog for record type " + std::to_string(type));
}

void ShowDialog(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones) {
    Open(kind, parent, zones, std::nullopt);
}

void ShowDialogOn(DialogKind kind, QWidget* parent, store::ZoneDatabase& zones,
                  const DialogTarget& target) {
    Open(kind, parent, zones, target);
}

}  // namespace corvane::admin
