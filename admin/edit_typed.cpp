#include "admin/edit_typed.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace corvane::admin {

EditTyped::EditTyped(QWidget* parent, store::ZoneDatabase& zones, std::uint16_t type)
    : TypedRecordDialog(parent, zones, type, RecordAction::Edit) {
    MakeRecordList();
    MakeValueBoxes();
    auto* ok = MakeButton(this, "Command1", "OK");
    auto* cancel = MakeButton(this, "Command2", "CANCEL");
    std::vector<Row> rows = {{NextLabel(form_.zoneLabel), list1_},
                             {NextLabel(kRecordListLabel), list4_}};
    for (const Row& row : ValueRows()) rows.push_back(row);
    LayOut(this, rows, ok, cancel);
    connect(list4_, &QListWidget::itemSelectionChanged, this, &EditTyped::RowChosen);
    connect(ok, &QPushButton::clicked, this, &EditTyped::Change);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void EditTyped::RowChosen() {
    const store::StoredRow* row = ChosenStoredRow();
    if (!row) return;
    const std::vector<QString> texts = BoxTextsOf(form_.type, *row);
    for (std::size_t i = 0; i < valueBoxes_.size() && i < texts.size(); ++i) {
        valueBoxes_[i]->setText(texts[i]);
    }
}

void EditTyped::Change() {
    const auto zoneId = ChosenZoneId();
    const store::StoredRow* row = ChosenStoredRow();
    const std::vector<BoxText> values = ValueTexts();
    const auto blank = FirstBlank(values);
    if (!PassChecks(this, {
                              {!zoneId, "Select a Domain"},
                              {!row, "Select a Record"},
                              {blank.has_value(), blank.value_or(QString())},
                          })) {
        return;
    }
    const auto value = CheckedValue(row->name);
    if (!value) return;
    bool changed = false;
    try {
        changed = zones_.UpdateRow(*zoneId, *row, value->ip, value->additional);
    } catch (const store::StoreError& error) {
        ReportFailedChange(this, error);
        return;
    }
    if (!changed) {
        ReportRowGone();
        return;
    }
    accept();
}

}  // namespace corvane::admin
