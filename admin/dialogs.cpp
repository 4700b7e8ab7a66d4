#include "admin/dialogs.h"

namespace corvane::admin {

void ShowDialog(DialogKind, QWidget*, store::ZoneDatabase&) {
    // The dialogs are not built yet.
}

}  // namespace corvane::admin
