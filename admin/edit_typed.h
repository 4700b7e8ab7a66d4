// EditTyped: changes the value of one row of a record type with rows of its own (AAAA, CNAME,
// TXT, SRV, CAA, PTR, NS) in the chosen zone; the row's name stays.
#pragma once

#include <cstdint>

#include "admin/typed_record_dialog.h"

namespace corvane::admin {

class EditTyped final : public TypedRecordDialog {
    Q_OBJECT

public:
    EditTyped(QWidget* parent, store::ZoneDatabase& zones, std::uint16_t type);

    // A row chosen in List4: shows its value in the boxes for changing.
    void RowChosen();
    // OK: checks the input, then changes the chosen row and closes, or says why not and stays
    // open.
    void Change();
};

}  // namespace corvane::admin
