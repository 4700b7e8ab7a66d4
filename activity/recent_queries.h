// The last queries a serving thread answered, for the window's log: a ring of a fixed number of
// records, filled by the serving thread without allocating or locking, and read by any thread.
//
// Each slot is guarded by a sequence number (a sequence lock): the writer marks the slot as being
// written, writes the record, then marks it with the record's number; a reader copies the record
// and keeps it only when the mark is that number before and after the copy. A reader never stops
// the writer; a record overwritten while it was read is left out.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "responder/reply.h"

namespace corvane::activity {

// One query as the log shows it. Plain bytes, so that it is copied word by word into and out of
// its slot.
struct QueryRecord {
    std::int64_t unixNanoseconds = 0;  // when it was answered
    // The client's address: AF_INET or AF_INET6, its bytes (4 or 16) in network order, its port.
    std::uint8_t family = 0;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    responder::Transport transport = responder::Transport::Udp;
    // The question's name in uncompressed wire form, as received; nameLength 0 when the message
    // had no question that could be read.
    std::uint8_t nameLength = 0;
    std::array<std::uint8_t, 255> name{};
    std::uint16_t qtype = 0;
    bool answered = false;  // false: the message got no reply
    std::uint16_t rcode = 0;  // the reply's whole response code

    [[nodiscard]] std::span<const std::uint8_t> nameWire() const {
        return std::span(name).first(nameLength);
    }
};

class RecentQueries {
public:
    static constexpr std::size_t kCapacity = 1000;

    RecentQueries();
    RecentQueries(const RecentQueries&) = delete;
    RecentQueries& operator=(const RecentQueries&) = delete;

    // Only ever called by the one writing thread.
    void Add(const QueryRecord& record);

    // How many records were ever added (the number the next one gets).
    [[nodiscard]] std::uint64_t added() const { return added_.load(std::memory_order_acquire); }

    // Appends to `out` the records numbered from `from` on that are still in the ring, oldest
    // first, and returns the number to read from next time. Any thread, at any moment.
    std::uint64_t ReadFrom(std::uint64_t from, std::vector<QueryRecord>& out) const;

private:
    static constexpr std::size_t kWords = (sizeof(QueryRecord) + 7) / 8;
    struct Slot {
        // 2n + 1 while record n is being written, 2n + 2 once it is whole; 0 before any.
        std::atomic<std::uint64_t> sequence{0};
        std::array<std::atomic<std::uint64_t>, kWords> words{};
    };

    std::unique_ptr<Slot[]> slots_;
    std::atomic<std::uint64_t> added_{0};
};

}  // namespace corvane::activity
