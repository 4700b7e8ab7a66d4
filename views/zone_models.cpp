/*
 * Feeds Qt views from vectors handed in by the caller; nothing here reads or writes the database.
 * Each model is filled as a whole, inside a reset, so views drop their selection and current
 * entry, and a caller who wants to keep a choice must look it up again by ID afterwards. Record
 * rows are described once, when they are set, and painting, sorting and filtering then read those
 * stored texts.
 */
#include "views/zone_models.h"

#include <QBrush>
#include <QPalette>

namespace corvane::views {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void ZonesModel::SetZones(std::vector<store::Zone> zones) {
    beginResetModel();
    zones_ = std::move(zones);
    endResetModel();
}

std::optional<int> ZonesModel::RowOf(std::int64_t id) const {
    for (std::size_t i = 0; i < zones_.size(); ++i) {
        if (zones_[i].id == id) return static_cast<int>(i);
    }
    return std::nullopt;
}

int ZonesModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is an entry of this flat list, and entries have no children.
    return parent.isValid() ? 0 : static_cast<int>(zones_.size());
}

QVariant ZonesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const store::Zone& zone = zones_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return Text(zone.name);
        case kIdRole:
            return QVariant::fromValue<qlonglong>(zone.id);
        default:
            return {};
    }
}

void RecordsModel::SetRows(const std::string& zoneName, std::vector<store::TableRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // texts_[i] describes rows_[i], so both are rebuilt within one reset and must stay the same
    // length; data() indexes both with one row number.
    texts_.clear();
    texts_.reserve(rows_.size());
    for (const store::TableRow& row : rows_) texts_.push_back(DescribeRow(zoneName, row));
    endResetModel();
}

// The result counts rows in this model, which a sorting or filtering proxy may show elsewhere; map
// it before giving it to a view.
std::optional<int> RecordsModel::RowOf(std::int64_t rowid) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].rowid == rowid) return static_cast<int>(i);
    }
    return std::nullopt;
}

int RecordsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecordsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant RecordsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto at = static_cast<std::size_t>(index.row());
    const RowText& text = texts_[at];
    if (role == kIdRole) return QVariant::fromValue<qlonglong>(rows_[at].rowid);
    if (role == Qt::ForegroundRole && index.column() == kServedAs && !text.served) {
        return QBrush(Qt::darkRed);
    }
    if (role == kSortRole) {
        // Numbers sort as numbers; the rest as text, letter case ignored.
        switch (index.column()) {
            case kRow:
                return QVariant::fromValue<qulonglong>(at);
            case kTtl:
                // toLongLong gives 0 for text that is not a number, so such a TTL sorts with 0.
                return QString::fromStdString(text.ttl).toLongLong();
            case kPreference: {
                bool number = false;
                const qlonglong value = Text(text.preference).trimmed().toLongLong(&number);
                // As numbers, 9 comes before 10, where text would put "10" first. A preference
                // that is empty or not a number becomes -1 and so sorts below 0.
                return number ? QVariant(value) : QVariant(-1);
            }
            default:
                break;
        }
        // The other columns sort by the text they show; ignoring letter case is left to the
        // proxy's sort setting.
        role = Qt::DisplayRole;
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
        case kRow:
            return QString::number(index.row() + 1);
        case kType:
            return Text(text.type);
        case kName:
            return Text(text.name);
        case kValue:
            return Text(text.value);
        case kPreference:
            return Text(text.preference);
        case kFields:
            return Text(text.fields);
        case kTtl:
            return Text(text.ttl);
        case kServedAs:
            return Text(text.servedAs);
        default:
            return {};
    }
}

QVariant RecordsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The titles stand in the order of Column, and the two must change together.
    static const char* const kTitles[kColumns] = {"#",          "Type",   "Name", "Value",
                                                  "Preference", "Fields", "TTL",  "Served as"};
    return section >= 0 && section < kColumns ? QVariant(kTitles[section]) : QVariant();
}

}  // namespace corvane::views
