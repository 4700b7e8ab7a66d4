// DelW: removes a zone, its record table with all its rows and its entry in the zone list.
#pragma once

#include "admin/zone_lists.h"

namespace corvane::admin {

class DelW final : public ZoneListDialog {
    Q_OBJECT

public:
    DelW(QWidget* parent, store::ZoneDatabase& zones);

    // DELETE: removes the chosen zone and closes, or says why not and stays open.
    void Delete();
};

}  // namespace corvane::admin
