/*
 * Shows the service's recent queries in a sortable table that refreshes every half second while
 * the window is visible. Update asks the activity log for the records from position next_ on,
 * stores the position it gets back and hands the records to the model. The model keeps them newest
 * first, up to the ring's capacity, and a sort proxy stands between it and the table. The Record
 * functions turn one record into the text of each cell.
 */
#include "views/recent_queries.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <array>

#include "dnstext/mnemonics.h"
#include "records/name.h"
#include "views/focus.h"

namespace corvane::views {

namespace {

// Often enough to follow, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kUpdateInterval{500};

}  // namespace

// Whole division drops what is below a millisecond: 1,234,567,890 ns becomes 1234 ms, shown with
// seconds of 01.234.
QString RecordTime(const activity::QueryRecord& record) {
    return QDateTime::fromMSecsSinceEpoch(record.unixNanoseconds / 1'000'000)
        .toString("HH:mm:ss.zzz");
}

// The buffer fits the longest IPv6 text with its ending null, and so IPv4 too. inet_ntop fails for
// any other address family, which gives "?" without a port.
QString RecordClient(const activity::QueryRecord& record) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (!inet_ntop(record.family, record.address.data(), text.data(), text.size())) return "?";
    return QString(text.data()) + "#" + QString::number(record.port);
}

// Length 0 can stand for a missing question because even the root name takes one byte in wire
// form.
QString RecordName(const activity::QueryRecord& record) {
    if (record.nameLength == 0) return "(no question)";
    const auto name = records::Name::FromWire(record.nameWire());
    return name ? QString::fromStdString(name->presentation()) : QString("(unreadable)");
}

// Without a question there is no type to show, so the cell stays blank.
QString RecordType(const activity::QueryRecord& record) {
    if (record.nameLength == 0) return {};
    return QString::fromStdString(dnstext::TypeMnemonic(record.qtype));
}

// The answered flag goes first: a query that got no reply has no code worth showing.
QString RecordRcode(const activity::QueryRecord& record) {
    if (!record.answered) return "no reply";
    return QString::fromStdString(dnstext::RcodeName(record.rcode));
}

// Pushing each record to the front turns the oldest-first batch around: 4, 5 added to rows 3, 2, 1
// gives 5, 4, 3, 2, 1, and the surplus then falls off the old end. A reset makes views drop their
// selection, so the early return also keeps the chosen row when nothing new came in.
void RecentQueriesModel::Add(const std::vector<activity::QueryRecord>& records) {
    if (records.empty()) return;
    beginResetModel();
    for (const auto& record : records) records_.push_front(record);
    while (records_.size() > activity::RecentQueries::kCapacity) records_.pop_back();
    endResetModel();
}

void RecentQueriesModel::Clear() {
    beginResetModel();
    records_.clear();
    endResetModel();
}

// A table's cells have no children, so a valid parent has no rows.
int RecentQueriesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int RecentQueriesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant RecentQueriesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& record = records_[static_cast<std::size_t>(index.row())];
    // Time sorts by its number, since the text has no date: 00:01 of a new day would sort below
    // 23:59 of the day before. The other columns give the same text for sorting as for display.
    if (role == Qt::UserRole && index.column() == kTime) {
        return QVariant::fromValue<qlonglong>(record.unixNanoseconds);
    }
    if (role != Qt::DisplayRole && role != Qt::UserRole) return {};
    switch (index.column()) {
        case kTime:
            return RecordTime(record);
        case kClient:
            return RecordClient(record);
        case kOver:
            return record.transport == responder::Transport::Tcp ? "TCP" : "UDP";
        case kName:
            return RecordName(record);
        case kType:
            return RecordType(record);
        case kRcode:
            return RecordRcode(record);
        default:
            return {};
    }
}

QVariant RecentQueriesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kTitles[kColumns] = {"Time", "Client", "Over", "Name", "Type",
                                                  "RCODE"};
    return section >= 0 && section < kColumns ? QVariant(kTitles[section]) : QVariant();
}

RecentQueries::RecentQueries(QWidget* parent, activity::QueryActivity& activity)
    : QWidget(parent, Qt::Window),
      activity_(activity),
      model_(new RecentQueriesModel(this)),
      record_(new QCheckBox("&Record queries", this)),
      table_(new QTableView(this)),
      count_(new QLabel(this)),
      timer_(new QTimer(this)) {
    setObjectName("RecentQueries");
    setWindowTitle("Recent Queries");
    record_->setObjectName("Record");
    // Set before toggled is connected, so showing the present state does not call SetLogging.
    record_->setChecked(activity_.logging());
    auto* clear = new QPushButton("C&lear", this);
    clear->setObjectName("Clear");
    auto* close = new QPushButton("Close", this);
    close->setObjectName("Close");
    auto* shown = new QSortFilterProxyModel(this);
    shown->setSourceModel(model_);
    shown->setSortRole(Qt::UserRole);
    table_->setObjectName("Queries");
    table_->setModel(shown);
    table_->setSortingEnabled(true);
    table_->sortByColumn(RecentQueriesModel::kTime, Qt::DescendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control instead of through the cells.
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setAccessibleName("Recent queries, newest first");
    ShowFocus(*table_);
    count_->setObjectName("Count");
    count_->setAccessibleName("Queries shown");

    auto* top = new QHBoxLayout;
    top->addWidget(record_);
    top->addStretch(1);
    top->addWidget(count_);
    top->addWidget(clear);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(table_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    table_->setMinimumSize(table_->fontMetrics().horizontalAdvance(QString(90, 'x')),
                           table_->fontMetrics().lineSpacing() * 20);

    // Switches recording in the service itself; closing the window does not switch it off again.
    connect(record_, &QCheckBox::toggled, this, [this](bool on) { activity_.SetLogging(on); });
    // Moves the read position up to what was added so far, so that the next Update does not bring
    // the cleared rows back. The activity log itself is left as it is.
    connect(clear, &QPushButton::clicked, this, [this] {
        next_ = activity_.recent().added();
        model_->Clear();
        Update();
    });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    timer_->setInterval(kUpdateInterval);
    connect(timer_, &QTimer::timeout, this, &RecentQueries::Update);
    // Fills the table once at construction; the timer first starts in showEvent.
    Update();
}

void RecentQueries::Update() {
    std::vector<activity::QueryRecord> records;
    next_ = activity_.recent().ReadFrom(next_, records);
    model_->Add(records);
    count_->setText(QString::number(model_->rowCount()) + " shown");
}

// Reads at once, so that the window does not open with old rows until the first tick.
void RecentQueries::showEvent(QShowEvent* event) {
    Update();
    timer_->start();
    QWidget::showEvent(event);
}

// next_ keeps its place while hidden, so the next show carries on from there.
void RecentQueries::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

}  // namespace corvane::views
