// EditMX: changes the address and preference of a mail-exchanger row of the chosen zone.
#pragma once

#include "admin/zone_lists.h"

class QLineEdit;

namespace corvane::admin {

class EditMX final : public ZoneListDialog {
    Q_OBJECT

public:
    EditMX(QWidget* parent, store::ZoneDatabase& zones);

    // A zone chosen in List1: lists its mail-exchanger rows.
    void ZoneChosen();
    // A row name chosen in List4: shows its address and preference, trimmed, for changing.
    void RowChosen();
    // OK: checks the input, then changes the first mail-exchanger row of the chosen name and
    // closes, or says why not and stays open.
    void Change();

private:
    QListWidget* list4_;
    QListWidget* list3_;
    QListWidget* list5_;
    QLineEdit* ip_;
    QLineEdit* pref_;
};

}  // namespace corvane::admin
