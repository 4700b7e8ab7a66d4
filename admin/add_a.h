// AddA: adds an address row to the chosen zone.
#pragma once

#include <cstdint>
#include <string>

#include "admin/zone_lists.h"

class QLineEdit;

namespace corvane::admin {

class AddA final : public ZoneListDialog {
    Q_OBJECT

public:
    AddA(QWidget* parent, store::ZoneDatabase& zones);

    // OK: checks the input, then adds the row and closes, or says why not and stays open.
    void Add();

private:
    // Whether a query for `host` would be answered from the chosen zone: the zone holds it and
    // no other listed zone more specific does. Says why not, or that the zone list cannot be
    // read.
    bool AnsweredFromChosenZone(std::int64_t zoneId, const std::string& host);

    QLineEdit* dom_;
    QLineEdit* ip_;
};

}  // namespace corvane::admin
