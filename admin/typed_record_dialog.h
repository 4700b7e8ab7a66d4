// What the dialogs of the record types with rows of their own share: the zone list, the form of
// their type (record_forms.h), its value boxes, and the list of the chosen zone's rows of the
// type that the Edit and Delete dialogs choose a row from.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/dialog_parts.h"
#include "admin/dialogs.h"
#include "admin/record_forms.h"
#include "admin/zone_lists.h"

class QLineEdit;
class QListWidget;

namespace corvane::admin {

// The label of the record list of the Edit and Delete dialogs.
inline constexpr const char* kRecordListLabel = "Record:       (name \u2192 value)   ";

class TypedRecordDialog : public ZoneListDialog {
    Q_OBJECT

public:
    [[nodiscard]] std::uint16_t type() const { return form_.type; }
    // Chooses the entry of the row with this rowid in the record list, as a click does; a row not
    // listed (gone meanwhile) leaves the list unchosen. Returns whether it was listed.
    bool ChooseRow(std::int64_t rowid);

protected:
    // Named "AddAAAA", "EditAAAA" or "DelAAAA" (and so on), captioned "Add AAAA-Record", ...
    TypedRecordDialog(QWidget* parent, store::ZoneDatabase& zones, std::uint16_t type,
                      RecordAction action);

    // A label for the next row of the layout: Label1, Label2, ... in order.
    QLabel* NextLabel(const QString& text);
    // Makes the boxes of the type's value, in the form's order.
    void MakeValueBoxes();
    // The layout rows of the value boxes, each beside its label.
    std::vector<Row> ValueRows();
    // The texts typed into the value boxes, each with its box's name.
    [[nodiscard]] std::vector<BoxText> ValueTexts() const;
    // The columns the value boxes make, when the service can answer the row they make with
    // `name`; otherwise says why not, the first blank box first, and gives none.
    std::optional<ValueColumns> CheckedValue(const std::optional<std::string>& name);

    // Makes the record list, List4, and fills it whenever a zone is chosen.
    void MakeRecordList();
    // The row of the entry chosen in the record list; none when none is chosen.
    [[nodiscard]] const store::StoredRow* ChosenStoredRow() const;
    // Says that the chosen row has gone or changed since the list was filled.
    void ReportRowGone();

    const RecordForm& form_;
    std::vector<QLineEdit*> valueBoxes_;
    QListWidget* list4_ = nullptr;

private:
    // A zone chosen in List1: lists its rows of the type.
    void ZoneChosen();

    int labels_ = 0;
    std::vector<store::StoredRow> rows_;  // entry i of List4 is rows_[i]
};

}  // namespace corvane::admin
