// DelTyped: deletes one row of a record type with rows of its own (AAAA, CNAME, TXT, SRV, CAA,
// PTR, NS) from the chosen zone, leaving the other rows of its name.
#pragma once

#include <cstdint>

#include "admin/typed_record_dialog.h"

namespace corvane::admin {

class DelTyped final : public TypedRecordDialog {
    Q_OBJECT

public:
    DelTyped(QWidget* parent, store::ZoneDatabase& zones, std::uint16_t type);

    // DELETE: deletes the chosen row and closes, or says why not and stays open.
    void Delete();
};

}  // namespace corvane::admin
