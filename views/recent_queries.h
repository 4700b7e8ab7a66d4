// View > Recent Queries: the last 1,000 queries the service answered, newest first, with the
// time, the client, the question and the reply's code. Recording is off until the operator turns
// it on; the window reads the service's ring of recent queries on a timer while it is open.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <cstdint>
#include <deque>

#include "activity/query_activity.h"

class QCheckBox;
class QLabel;
class QTableView;
class QTimer;

namespace corvane::views {

// The fields of a record as the log shows them.
QString RecordTime(const activity::QueryRecord& record);    // local, hh:mm:ss.zzz
QString RecordClient(const activity::QueryRecord& record);  // "127.0.0.1#40001", "::1#40001"
QString RecordName(const activity::QueryRecord& record);    // "www.example.com."
QString RecordType(const activity::QueryRecord& record);
QString RecordRcode(const activity::QueryRecord& record);   // "NOERROR", "no reply"

class RecentQueriesModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kTime, kClient, kOver, kName, kType, kRcode, kColumns };

    using QAbstractTableModel::QAbstractTableModel;

    // Puts `records` (oldest first) in front, keeping at most the ring's capacity.
    void Add(const std::vector<activity::QueryRecord>& records);
    void Clear();

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;

private:
    std::deque<activity::QueryRecord> records_;  // newest first
};

class RecentQueries final : public QWidget {
    Q_OBJECT

public:
    RecentQueries(QWidget* parent, activity::QueryActivity& activity);

    // Takes in what the service logged since the last look.
    void Update();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    activity::QueryActivity& activity_;
    RecentQueriesModel* model_;
    QCheckBox* record_;
    QTableView* table_;
    QLabel* count_;
    QTimer* timer_;
    std::uint64_t next_ = 0;
};

}  // namespace corvane::views
