// AddA: adds an address row to the chosen zone.
#pragma once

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
    QLineEdit* dom_;
    QLineEdit* ip_;
};

}  // namespace corvane::admin
