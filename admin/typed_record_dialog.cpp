#include "admin/typed_record_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "admin/message_box.h"

namespace corvane::admin {

namespace {

constexpr int kRecordListWidth = 380;

std::string ObjectName(RecordAction action, const RecordForm& form) {
    static constexpr const char* kPrefix[] = {"Add", "Edit", "Del"};
    return kPrefix[static_cast<int>(action)] + std::string(form.typeName);
}

QString Caption(RecordAction action, const RecordForm& form) {
    static constexpr const char* kVerb[] = {"Add ", "Edit ", "Delete "};
    return kVerb[static_cast<int>(action)] + QString(form.typeName) + "-Record";
}

}  // namespace

TypedRecordDialog::TypedRecordDialog(QWidget* parent, store::ZoneDatabase& zones,
                                     std::uint16_t type, RecordAction action)
    : ZoneListDialog(parent, zones, ObjectName(action, FormOf(type)).c_str(),
                     Caption(action, FormOf(type))),
      form_(FormOf(type)) {}

QLabel* TypedRecordDialog::NextLabel(const QString& text) {
    return MakeLabel(this, qPrintable("Label" + QString::number(++labels_)), text);
}

void TypedRecordDialog::MakeValueBoxes() {
    for (const ValueBox& value : form_.values) {
        QLineEdit* box = MakeTextBox(this, value.object);
        box->setMaxLength(value.maxLength);
        valueBoxes_.push_back(box);
    }
}

std::vector<Row> TypedRecordDialog::ValueRows() {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < valueBoxes_.size(); ++i) {
        rows.push_back({NextLabel(form_.values[i].label), valueBoxes_[i]});
    }
    return rows;
}

std::vector<BoxText> TypedRecordDialog::ValueTexts() const {
    std::vector<BoxText> texts;
    for (const QLineEdit* box : valueBoxes_) texts.push_back({NameOf(*box), Typed(*box)});
    return texts;
}

std::optional<ValueColumns> TypedRecordDialog::CheckedValue(
    const std::optional<std::string>& name) {
    const std::vector<BoxText> texts = ValueTexts();
    auto columns = ColumnsOf(form_.type, texts);
    if (const auto* refused = std::get_if<QString>(&columns)) {
        ShowMessage(this, *refused);
        return std::nullopt;
    }
    auto& value = std::get<ValueColumns>(columns);
    if (const auto problem = RowProblem(form_.type, name, value)) {
        ShowMessage(this, "The service could not answer this record, so nothing was changed: " +
                              QString::fromStdString(*problem));
        return std::nullopt;
    }
    return std::move(value);
}

void TypedRecordDialog::MakeRecordList() {
    list4_ = MakeList(this, "List4");
    // Wider than the other lists: each entry shows a value after its name.
    list4_->setMinimumWidth(kRecordListWidth);
    connect(list1_, &QListWidget::itemSelectionChanged, this, &TypedRecordDialog::ZoneChosen);
}

void TypedRecordDialog::ZoneChosen() {
    list4_->clear();
    rows_.clear();
    const auto zoneId = ChosenZoneId();
    if (!zoneId) return;
    try {
        rows_ = zones_.ListRowsOfType(*zoneId, form_.type);
    } catch (const store::StoreError& error) {
        ReportFailedRead(this, "The records of this zone", error);
    }
    for (const store::StoredRow& row : rows_) list4_->addItem(EntryOf(form_.type, row));
    LeaveNoEntryCurrent(*list4_);
}

const store::StoredRow* TypedRecordDialog::ChosenStoredRow() const {
    const int row = ChosenRow(*list4_);
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

bool TypedRecordDialog::ChooseRow(std::int64_t rowid) {
    if (!list4_) return false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].rowid != rowid) continue;
        list4_->setCurrentRow(static_cast<int>(i));
        return true;
    }
    return false;
}

void TypedRecordDialog::ReportRowGone() {
    ShowMessage(this, "The zone no longer has the record " + EntryAt(*list4_, ChosenRow(*list4_)) +
                          " as it was listed; nothing was changed");
}

}  // namespace corvane::admin
