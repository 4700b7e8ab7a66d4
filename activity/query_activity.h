// What the window learns of the service's work: the services report each message and its reply
// here, on their own thread, and the window reads the counts and the log on a timer.
#pragma once

#include <atomic>
#include <span>

#include "activity/recent_queries.h"
#include "activity/reply_counters.h"
#include "service/query_observer.h"

namespace corvane::activity {

// Reads what the log keeps of a query: its question's name and type, when it has one (the
// header, then an uncompressed name). False, leaving the record's name empty, otherwise.
bool ReadQuestion(std::span<const std::uint8_t> query, QueryRecord& record);

class QueryActivity final : public service::QueryObserver {
public:
    // Counts every reply; logs the queries only while logging is on, which it is not at first.
    void Answered(responder::Transport transport, const sockaddr& peer,
                  std::span<const std::uint8_t> query,
                  std::span<const std::uint8_t> reply) override;

    void SetLogging(bool on) { logging_.store(on, std::memory_order_relaxed); }
    [[nodiscard]] bool logging() const { return logging_.load(std::memory_order_relaxed); }

    [[nodiscard]] const ReplyCounters& counters() const { return counters_; }
    [[nodiscard]] const RecentQueries& recent() const { return recent_; }

private:
    ReplyCounters counters_;
    std::atomic<bool> logging_{false};
    RecentQueries recent_;
};

}  // namespace corvane::activity
