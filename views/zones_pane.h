// The zones-and-records view: the zones in a list, the chosen zone's rows in a table with its
// serial above it, a filter that narrows the rows as one types, columns that sort when their
// header is clicked. A double-click on a row opens its Edit dialog on it; the Delete key asks,
// then deletes the row; Ctrl+C copies it. Refresh reads again what it shows, keeping the zone and row chosen.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "admin/dialogs.h"
#include "store/zone_database.h"

class QLabel;
class QLineEdit;
class QListView;
class QSortFilterProxyModel;
class QTableView;

namespace corvane::views {

class RecordsModel;
class ZonesModel;

// The Edit dialog for a row of this type, none for a type no dialog edits yet.
std::optional<admin::DialogKind> EditDialogFor(const store::TableRow& row);

class ZonesPane final : public QWidget {
    Q_OBJECT

public:
    // Opens the Edit dialog `kind` on `target`, modally, returning when it has closed.
    using EditOpener = std::function<void(admin::DialogKind kind, const admin::DialogTarget& target)>;

    ZonesPane(QWidget* parent, EditOpener openEdit);

    // The database it reads and deletes from; none shows nothing.
    void SetDatabase(store::ZoneDatabase* zones);
    // Reads the zone list and the chosen zone's rows again.
    void Refresh();

    // The chosen zone's ID, none when none is chosen; for tests and the window.
    [[nodiscard]] std::optional<std::int64_t> chosenZone() const;
    void ChooseZone(std::int64_t id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowChosenZone();
    // The row at a row of the table as shown (sorted, filtered); none when there is none.
    [[nodiscard]] std::optional<int> ModelRow(const QModelIndex& shown) const;
    void EditRow(const QModelIndex& shown);
    void DeleteCurrentRow();
    // Ctrl+C: the current row's cells, joined by tabs, on the clipboard.
    void CopyCurrentRow();

    EditOpener openEdit_;
    store::ZoneDatabase* zones_ = nullptr;
    ZonesModel* zonesModel_;
    RecordsModel* recordsModel_;
    QSortFilterProxyModel* recordsShown_;
    QListView* zoneList_;
    QLabel* serial_;
    QLineEdit* filter_;
    QTableView* records_;
};

}  // namespace corvane::views
