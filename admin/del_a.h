// DelA: deletes every row of a chosen name from the chosen zone, whatever its type.
#pragma once

#include "admin/zone_lists.h"

namespace corvane::admin {

class DelA final : public ZoneListDialog {
    Q_OBJECT

public:
    DelA(QWidget* parent, store::ZoneDatabase& zones);

    // A zone chosen in List1: lists the names of all its rows.
    void ZoneChosen();
    // DELETE: deletes every row of the chosen name and closes, or says why not and stays open.
    void Delete();

private:
    QListWidget* list4_;
};

}  // namespace corvane::admin
