// The main window's live status line: what is bound, the database, the queries answered (in all
// and per second) and by response code, and a warning when no change can be saved.
#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <optional>

#include "activity/reply_counters.h"

class QLabel;

namespace corvane::views {

// "1,234 answered, 12/s": the rate over the time between two readings of the counters.
QString QueriesText(std::uint64_t answered, std::optional<double> perSecond);
// "NOERROR 1,200 · REFUSED 34 · no reply 2": each code that was sent at least once, in order of
// the codes, then the messages that got no reply; "none yet" before the first.
QString RcodesText(const activity::ReplyTotals& totals);

class StatusLine final : public QWidget {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent);

    void ShowBound(const QString& address, std::uint16_t port);
    void ShowDatabase(const QString& path);
    // The counters at `now`; the rate is taken over at least a second since the last reading
    // it was taken from.
    void ShowCounts(const activity::ReplyTotals& totals, std::chrono::steady_clock::time_point now);
    // A warning in place of none; none clears it.
    void ShowWarning(const std::optional<QString>& warning);

private:
    QLabel* bound_;
    QLabel* database_;
    QLabel* queries_;
    QLabel* rcodes_;
    QLabel* warning_;
    std::optional<std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> sample_;
    std::optional<double> perSecond_;
};

}  // namespace corvane::views
