// The record types whose rows are records of their own (AAAA, CNAME, TXT, SRV, CAA, PTR, NS), as
// the window's dialogs show them: the boxes each type's value takes, how the typed texts become
// the row's IP and Additional columns or why they cannot, and how a row's columns go back into
// the boxes. Plain functions, so that tests can call them too; what a row means is records/row.h's.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "admin/validation.h"
#include "store/zone_database.h"

namespace corvane::admin {

// One box of a record's value.
struct ValueBox {
    const char* object;  // the box's object name
    const char* label;   // its label's text
    int maxLength = kMaxBoxLength;
};

struct RecordForm {
    std::uint16_t type;
    const char* typeName;    // as the menus and captions name it: "AAAA"
    const char* menuItem;    // the menu item's caption, its accelerator marked with "&"
    const char* zoneLabel;   // beside the zone list
    const char* ownerLabel;  // beside the box of the record's name, when it is added
    std::vector<ValueBox> values;
};

// The seven forms, in the order the menus list them.
std::span<const RecordForm> RecordForms();
// The form of one of the seven types.
const RecordForm& FormOf(std::uint16_t type);

// The text typed into a box, with the box's name as its label gives it (BoxName).
struct BoxText {
    QString name;
    std::string text;
};

// The row's IP and Additional columns (none: NULL).
struct ValueColumns {
    std::string ip;
    std::optional<std::string> additional;
};

// The message naming the first of the boxes left empty; none when every box holds text.
std::optional<QString> FirstBlank(std::span<const BoxText> boxes);

// The columns that the texts of the value boxes make, given in the form's order, or the message
// that refuses the first of them the service could not answer with.
std::variant<ValueColumns, QString> ColumnsOf(std::uint16_t type, std::span<const BoxText> boxes);

// Why a name typed into the box `box` is not one a record can have, or none when it is. The
// root "." is refused unless `rootAllowed` (an SRV target of "." says there is no such service).
std::optional<QString> RefuseName(const QString& box, const std::string& typed,
                                  bool rootAllowed = false);

// Why the service could not answer the row of this name and these columns, as records::ParseRow
// reads it; none when it can. The last check before a row is written.
std::optional<std::string> RowProblem(std::uint16_t type, const std::optional<std::string>& name,
                                      const ValueColumns& columns);

// The texts a row's columns put into the value boxes for changing, in the form's order, blanks
// at both ends removed where the service ignores them; as much as can be read of a row that
// does not read whole.
std::vector<QString> BoxTextsOf(std::uint16_t type, const store::StoredRow& row);

// A row's entry in a record list: its name, then its value as the boxes take it.
QString EntryOf(std::uint16_t type, const store::StoredRow& row);

}  // namespace corvane::admin
