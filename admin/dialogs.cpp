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
#include "records/record.h"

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

void Show(QDialog& dialog, QWidget* parent) {
    CentreOnWindow(dialog, parent);
    dialog.exec();
}

// Each opening makes the dialog afresh, so its boxes start empty and its lists are read anew.
template <typename Dialog>
void Run(QWidget* parent, store::ZoneDatabase& zones) {
    Dialog dialog(parent, zones);
    Show(dialog, parent);
}

template <typename Dialog>
void RunTyped(QWidget* parent, store::ZoneDatabase& zones, std::uint16_t type) {
    Dialog dialog(parent, zones, type);
    Show(dialog, parent);
}

void RunTyped(const TypedDialog& typed, QWidget* parent, store::ZoneDatabase& zones) {
    switch (typed.action) {
        case RecordAction::Add:
            return RunTyped<AddTyped>(parent, zones, typed.type);
        case RecordAction::Edit:
            return RunTyped<EditTyped>(parent, zones, typed.type);
        case RecordAction::Delete:
            return RunTyped<DelTyped>(parent, zones, typed.type);
    }
}

}  // namespace

DialogKind TypedDialogKind(RecordAction action, std::uint16_t type) {
    for (const TypedDialog& typed : kTypedDialogs) {
        if (typed.action == action && typed.type == type) return typed.kind;
    }
    throw std::invalid_argument("no dialog for record type " + std::to_string(type));
}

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
        default:
            break;
    }
    for (const TypedDialog& typed : kTypedDialogs) {
        if (typed.kind == kind) return RunTyped(typed, parent, zones);
    }
}

}  // namespace corvane::admin
