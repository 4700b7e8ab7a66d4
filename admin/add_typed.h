// AddTyped: adds a row of one of the record types with rows of their own (AAAA, CNAME, TXT, SRV,
// CAA, PTR, NS) to the chosen zone: the record's name, then its value.
#pragma once

#include <cstdint>
#include <string>

#include "admin/typed_record_dialog.h"

namespace corvane::admin {

class AddTyped final : public TypedRecordDialog {
    Q_OBJECT

public:
    AddTyped(QWidget* parent, store::ZoneDatabase& zones, std::uint16_t type);

    // OK: checks the input, then adds the row and closes, or says why not and stays open.
    void Add();

private:
    // Whether `owner` lies outside every sub-domain the zone delegates (its NS rows below the
    // apex), where a query gets a referral instead of the record. Only the delegation's own NS
    // rows and the address records of its name servers (glue) belong there. Says why not, or
    // that the rows cannot be read.
    bool OutsideDelegations(std::int64_t zoneId, const std::string& owner);

    QLineEdit* dom_;
};

}  // namespace corvane::admin
