// The models behind the zones-and-records view: the zone list, and the rows of the chosen zone
// in a table, one column for each thing a row says (views/row_text.h).
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <cstdint>
#include <optional>
#include <vector>

#include "store/zone_database.h"
#include "views/row_text.h"

namespace corvane::views {

// The role under which each model gives the number a row stands for: a zone's ID, a record's
// rowid.
inline constexpr int kIdRole = Qt::UserRole;
// The role under which the records model gives what its columns sort by.
inline constexpr int kSortRole = Qt::UserRole + 1;

class ZonesModel final : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void SetZones(std::vector<store::Zone> zones);
    [[nodiscard]] const std::vector<store::Zone>& zones() const { return zones_; }
    // The row of the zone with this ID; none when it is not listed.
    [[nodiscard]] std::optional<int> RowOf(std::int64_t id) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<store::Zone> zones_;
};

class RecordsModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kRow, kType, kName, kValue, kPreference, kFields, kTtl, kServedAs, kColumns };

    using QAbstractTableModel::QAbstractTableModel;

    // The zone's rows in rowid order; none at all when no zone is chosen.
    void SetRows(const std::string& zoneName, std::vector<store::TableRow> rows);
    [[nodiscard]] const store::TableRow& row(int at) const { return rows_[static_cast<std::size_t>(at)]; }
    [[nodiscard]] const RowText& text(int at) const { return texts_[static_cast<std::size_t>(at)]; }
    [[nodiscard]] std::optional<int> RowOf(std::int64_t rowid) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;

private:
    std::vector<store::TableRow> rows_;
    std::vector<RowText> texts_;
};

}  // namespace corvane::views
