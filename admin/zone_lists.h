// The zone list pair that every dialog but AddW shows: the visible `List1` of zone names and the
// hidden `List2` of their IDs, entry i of one belonging to entry i of the other; and the record
// lists that the editing dialogs fill when a zone is chosen.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/zone_database.h"

class QListWidget;

namespace corvane::admin {

// Fills `list1` with the zones' names as stored and `list2` with their IDs in decimal, in the
// order the zones were added; whatever the lists held goes. Throws store::StoreError, leaving
// both lists empty.
void FillZoneLists(QListWidget& list1, QListWidget& list2, store::ZoneDatabase& zones);

// Replaces `names` with the names of the zone's rows of `kind` as stored, in the order they were
// added, and each hidden list given with the same rows' addresses or preferences. Throws
// store::StoreError, leaving the lists empty.
void FillRecordLists(store::ZoneDatabase& zones, std::int64_t zoneId, store::RecordKind kind,
                     QListWidget& names, QListWidget* addresses, QListWidget* preferences);

// The name of entry `row` of a `names` list filled by FillRecordLists, byte for byte as stored:
// the entry's text cannot hold a name that is not valid UTF-8 (another tool may store one). These
// bytes are what a change binds; the rows are then matched as names compare (ZoneDatabase). None
// when the row's name is NULL, which the entry shows as empty; empty when there is no such entry.
std::optional<std::string> StoredNameAt(const QListWidget& names, int row);

// A dialog with the zone list pair, filled when the dialog is made.
class ZoneListDialog : public QDialog {
    Q_OBJECT

public:
    ZoneListDialog(QWidget* parent, store::ZoneDatabase& zones, const char* name,
                   const QString& caption);

protected:
    // The ID of the zone chosen in `List1`, or none when no zone is chosen.
    [[nodiscard]] std::optional<std::int64_t> ChosenZoneId() const;
    // Adds `record` to the zone and closes the dialog. When the database refuses it, or the row
    // would break the rule that a CNAME stands alone at its name and never at the zone's apex,
    // says so, naming `nameBox` (the box of the row's name), and leaves the dialog open.
    void AddRecordAndClose(std::int64_t zoneId, const store::Record& record,
                           const QWidget& nameBox);
    // Whether a query for `host` would be answered from the chosen zone: the zone holds it and
    // no other listed zone more specific does. Says why not, naming `hostBox`, or that the zone
    // list cannot be read.
    bool AnsweredFromChosenZone(std::int64_t zoneId, const std::string& host,
                                const QWidget& hostBox);
    // Sets IP (and Additional, when given) on the zone's first row of `kind` named `name` and
    // closes the dialog. When the database refuses the change, or no such row is left (the
    // table changed since the lists were filled), says so and leaves the dialog open.
    void ChangeFirstRecordAndClose(std::int64_t zoneId, store::RecordKind kind,
                                   const std::optional<std::string>& name, std::string_view ip,
                                   std::optional<std::string_view> additional);

    store::ZoneDatabase& zones_;
    QListWidget* list1_;
    QListWidget* list2_;
};

}  // namespace corvane::admin
