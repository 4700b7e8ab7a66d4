// EditA: changes the address of a row of the chosen zone that is not a mail exchanger.
#pragma once

#include "admin/zone_lists.h"

class QLineEdit;

namespace corvane::admin {

class EditA final : public ZoneListDialog {
    Q_OBJECT

public:
    EditA(QWidget* parent, store::ZoneDatabase& zones);

    // A zone chosen in List1: lists its rows that are not mail exchangers.
    void ZoneChosen();
    // A row name chosen in List4: shows its address, trimmed, for changing.
    void RowChosen();
    // OK: checks the input, then changes the first row of the chosen name and closes, or says
    // why not and stays open.
    void Change();

private:
    QListWidget* list4_;
    QListWidget* list3_;
    QLineEdit* ip_;
};

}  // namespace corvane::admin
