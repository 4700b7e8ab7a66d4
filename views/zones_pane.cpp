/*
 * Ties a zone list to a table of the chosen zone's records and lets the user filter, sort, edit,
 * copy and delete them. A change of the current zone reads its rows into the records model, and a
 * proxy between model and table sorts and filters them, so a table index must go through ModelRow
 * before it is used on the model. Edits and deletions do not touch the models: they go to the
 * dialog or the database, and Refresh then reads everything again. Choices survive that because
 * they are remembered by zone ID and rowid, not by position.
 */
#include "views/zones_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QTableView>

#include "admin/dialog_parts.h"
#include "admin/message_box.h"
#include "records/row.h"
#include "views/focus.h"
#include "views/zone_models.h"

namespace corvane::views {

// A mail exchanger is recognised by its own field before the type is looked at. Of the rest, a
// type that IsOwnRecordType accepts may have no dialog and then gives none, while a row with no
// type, or with another type, falls to the address dialog.
std::optional<admin::DialogKind> EditDialogFor(const store::TableRow& row) {
    if (row.mailExchanger) return admin::DialogKind::EditMailExchanger;
    if (row.type && records::IsOwnRecordType(*row.type)) {
        return admin::FindTypedDialogKind(admin::RecordAction::Edit,
                                          static_cast<std::uint16_t>(*row.type));
    }
    return admin::DialogKind::EditAddressRecord;
}

ZonesPane::ZonesPane(QWidget* parent, EditOpener openEdit)
    : QWidget(parent),
      openEdit_(std::move(openEdit)),
      zonesModel_(new ZonesModel(this)),
      recordsModel_(new RecordsModel(this)),
      recordsShown_(new QSortFilterProxyModel(this)),
      zoneList_(new QListView(this)),
      serial_(new QLabel(this)),
      filter_(new QLineEdit(this)),
      records_(new QTableView(this)) {
    setObjectName("ZonesAndRecords");
    zoneList_->setObjectName("ZoneList");
    zoneList_->setModel(zonesModel_);
    zoneList_->setSelectionMode(QAbstractItemView::SingleSelection);
    zoneList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    zoneList_->setAccessibleName("Zones");
    serial_->setObjectName("Serial");
    filter_->setObjectName("Filter");
    filter_->setClearButtonEnabled(true);
    filter_->setPlaceholderText("part of any column");
    filter_->setAccessibleName("Filter the records");
    recordsShown_->setSourceModel(recordsModel_);
    recordsShown_->setFilterKeyColumn(-1);  // every column
    recordsShown_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Sorting uses the model's sort values, while the filter keeps the default display role and so
    // matches the text as shown.
    recordsShown_->setSortRole(kSortRole);
    recordsShown_->setSortCaseSensitivity(Qt::CaseInsensitive);
    records_->setObjectName("Records");
    records_->setModel(recordsShown_);
    records_->setSortingEnabled(true);
    records_->sortByColumn(RecordsModel::kRow, Qt::AscendingOrder);
    records_->setSelectionBehavior(QAbstractItemView::SelectRows);
    records_->setSelectionMode(QAbstractItemView::SingleSelection);
    records_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    records_->setTabKeyNavigation(false);  // Tab leaves the table, as in every other control
    // The model's own # column numbers the rows instead, and its number stays with a record when
    // the table is sorted.
    records_->verticalHeader()->hide();
    records_->setWordWrap(false);
    records_->horizontalHeader()->setStretchLastSection(true);
    records_->setAccessibleName("Records of the chosen zone");
    // Key presses meant for the table pass through eventFilter first.
    records_->installEventFilter(this);
    ShowFocus(*zoneList_);
    ShowFocus(*records_);

    auto* zonesLabel = new QLabel("&Zones:", this);
    zonesLabel->setBuddy(zoneList_);
    auto* filterLabel = new QLabel("F&ilter:", this);
    filterLabel->setBuddy(filter_);
    auto* recordsLabel = new QLabel("&Records:", this);
    recordsLabel->setBuddy(records_);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(zonesLabel, 0, 0);
    grid->addWidget(zoneList_, 1, 0, 3, 1);
    grid->addWidget(recordsLabel, 0, 1);
    grid->addWidget(serial_, 0, 2, 1, 2, Qt::AlignRight);
    grid->addWidget(filterLabel, 1, 1);
    grid->addWidget(filter_, 1, 2, 1, 2);
    grid->addWidget(records_, 2, 1, 2, 3);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 4);
    grid->setRowStretch(3, 1);
    setTabOrder(zoneList_, filter_);
    setTabOrder(filter_, records_);

    // setModel gives a view a new selection model, so this connection has to come after it and
    // would not follow if another model were set.
    connect(zoneList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ShowChosenZone(); });
    // A fixed string, so that characters such as . and * in the filter match themselves.
    connect(filter_, &QLineEdit::textChanged, recordsShown_,
            &QSortFilterProxyModel::setFilterFixedString);
    connect(records_, &QTableView::doubleClicked, this, &ZonesPane::EditRow);
}

// The pointer is borrowed, not owned: the database must outlive its use here, or be replaced by
// null first.
void ZonesPane::SetDatabase(store::ZoneDatabase* zones) {
    zones_ = zones;
    Refresh();
}

std::optional<std::int64_t> ZonesPane::chosenZone() const {
    const QModelIndex current = zoneList_->currentIndex();
    if (!current.isValid()) return std::nullopt;
    return current.data(kIdRole).toLongLong();
}

// Makes the entry both current and selected; when the current entry changes, ShowChosenZone loads
// its records. An ID that is not in the list changes nothing.
void ZonesPane::ChooseZone(std::int64_t id) {
    if (const auto row = zonesModel_->RowOf(id)) {
        zoneList_->selectionModel()->setCurrentIndex(zonesModel_->index(*row),
                                                     QItemSelectionModel::ClearAndSelect);
    }
}

void ZonesPane::Refresh() {
    const auto chosen = chosenZone();
    std::vector<store::Zone> zones;
    if (zones_) {
        try {
            zones = zones_->ListZones();
        } catch (const store::StoreError& error) {
            serial_->setText("The zone list cannot be read: " + QString::fromUtf8(error.what()));
        }
    }
    // Resetting the list forgets the current entry; it is chosen again by its ID.
    const QSignalBlocker quiet(zoneList_->selectionModel());
    zonesModel_->SetZones(std::move(zones));
    if (chosen) {
        if (const auto row = zonesModel_->RowOf(*chosen)) {
            // Chosen and marked as chosen: the reset cleared the selection too.
            zoneList_->selectionModel()->setCurrentIndex(zonesModel_->index(*row),
                                                         QItemSelectionModel::ClearAndSelect);
        }
    }
    // With its signals blocked, the selection model did not announce the entry chosen above. This
    // direct call reads the rows once, and also empties the table when the chosen zone is gone.
    ShowChosenZone();
}

void ZonesPane::ShowChosenZone() {
    const auto zone = chosenZone();
    std::optional<std::int64_t> currentRowid;
    // Taken before SetRows, whose reset clears the table's current index.
    if (const auto row = ModelRow(records_->currentIndex())) {
        currentRowid = recordsModel_->row(*row).rowid;
    }
    std::vector<store::TableRow> rows;
    std::string zoneName;
    QString serialText;
    if (zone && zones_) {
        // The ID was read from an entry of this same model, so RowOf finds it.
        zoneName = zonesModel_->zones()[static_cast<std::size_t>(*zonesModel_->RowOf(*zone))].name;
        try {
            std::optional<std::int64_t> serial;
            // When this throws, rows stays empty and the table is cleared rather than left with
            // the rows shown before.
            rows = zones_->ListRows(*zone, serial);
            serialText = "Serial: " + (serial ? QString::number(*serial) : QString("none"));
        } catch (const store::StoreError& error) {
            serialText = "The records cannot be read: " + QString::fromUtf8(error.what());
        }
    }
    serial_->setText(serialText);
    serial_->setAccessibleName(serialText);
    // The sort column and direction are carried over the reset, so the new rows are ordered as the
    // user last chose.
    const int column = records_->horizontalHeader()->sortIndicatorSection();
    const Qt::SortOrder order = records_->horizontalHeader()->sortIndicatorOrder();
    recordsModel_->SetRows(zoneName, std::move(rows));
    records_->sortByColumn(column, order);
    records_->resizeColumnsToContents();
    if (currentRowid) {
        if (const auto row = recordsModel_->RowOf(*currentRowid)) {
            // A row hidden by the filter maps to an invalid index, which leaves no row current.
            records_->setCurrentIndex(recordsShown_->mapFromSource(recordsModel_->index(*row, 0)));
        }
    }
}

std::optional<int> ZonesPane::ModelRow(const QModelIndex& shown) const {
    if (!shown.isValid()) return std::nullopt;
    // With three rows sorted by # in descending order and no filter, the table's row 0 is the
    // model's row 2.
    const QModelIndex source = recordsShown_->mapToSource(shown);
    if (!source.isValid() || source.row() >= recordsModel_->rowCount()) return std::nullopt;
    return source.row();
}

void ZonesPane::EditRow(const QModelIndex& shown) {
    const auto row = ModelRow(shown);
    const auto zone = chosenZone();
    if (!row || !zone) return;
    // This refers into the model's rows, which Refresh replaces, so it must not be used after the
    // refresh below.
    const store::TableRow& stored = recordsModel_->row(*row);
    const auto kind = EditDialogFor(stored);
    if (!kind) {
        admin::ShowMessage(this, "No dialog edits " + QString::fromStdString(recordsModel_->text(*row).type) +
                                     " records yet.");
        return;
    }
    openEdit_(*kind, admin::DialogTarget{*zone, stored.name, stored.rowid});
    Refresh();
}

void ZonesPane::DeleteCurrentRow() {
    const auto row = ModelRow(records_->currentIndex());
    const auto zone = chosenZone();
    if (!row || !zone || !zones_) return;
    // A copy, so that the row passed to DeleteRow is the one the question named, even if the model
    // is filled anew while the question is open.
    const store::TableRow stored = recordsModel_->row(*row);
    const RowText& text = recordsModel_->text(*row);
    const QString zoneName = zoneList_->currentIndex().data().toString();
    const QString question = "Delete the " + QString::fromStdString(text.type) + " row " +
                             QString::fromStdString(text.name) + " " +
                             QString::fromStdString(text.value) + " from " + zoneName + "?";
    if (!admin::Ask(this, question)) return;
    try {
        if (!zones_->DeleteRow(*zone, stored)) {
            admin::ShowMessage(this, "That row is no longer in " + zoneName +
                                         ": another program changed the zone meanwhile.");
        }
    } catch (const store::StoreError& error) {
        admin::ReportFailedChange(this, error);
    }
    // Reached after a deletion, a vanished row and a failure alike, so the table is read again in
    // each case; declining the question skips it.
    Refresh();
}

void ZonesPane::CopyCurrentRow() {
    const QModelIndex current = records_->currentIndex();
    if (!current.isValid()) return;
    QStringList cells;
    // Runs over the proxy's columns, so the copy includes # and Served as: eight cells with seven
    // tabs between them.
    for (int column = 0; column < recordsShown_->columnCount(); ++column) {
        cells << recordsShown_->index(current.row(), column).data().toString();
    }
    QApplication::clipboard()->setText(cells.join('\t'));
}

bool ZonesPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == records_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // With Shift or another modifier the key goes on to the table. Returning true keeps the
        // table from handling the key as well.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            DeleteCurrentRow();
            return true;
        }
        if (key->matches(QKeySequence::Copy)) {
            // Taken ahead of the table's own copying, which would put just the current cell on the
            // clipboard.
            CopyCurrentRow();
            return true;
        }
        // Enter edits the current row, as a double-click does.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier) {
            EditRow(records_->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace corvane::views
