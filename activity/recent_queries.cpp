/*
 * Moves query records into and out of the ring as 64-bit words. Add numbers the records from 0 and
 * puts number n in slot n % kCapacity; ReadFrom works out which numbers can still be there and
 * copies those whose mark matches. A reader passes the number it got back into its next call, and
 * so sees just what was added since.
 */
#include "activity/recent_queries.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace corvane::activity {

// Add and ReadFrom copy the record with memcpy, which is defined only for such a type.
static_assert(std::is_trivially_copyable_v<QueryRecord>);

RecentQueries::RecentQueries() : slots_(std::make_unique<Slot[]>(kCapacity)) {}

void RecentQueries::Add(const QueryRecord& record) {
    std::array<std::uint64_t, kWords> words{};
    std::memcpy(words.data(), &record, sizeof record);
    const std::uint64_t number = added_.load(std::memory_order_relaxed);
    // Record 1000 lands in slot 0 again and replaces record 0.
    Slot& slot = slots_[number % kCapacity];
    slot.sequence.store(2 * number + 1, std::memory_order_relaxed);
    // The mark "being written" is seen before any word of the new record.
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < kWords; ++i) {
        slot.words[i].store(words[i], std::memory_order_relaxed);
    }
    // Release order: a reader that sees this mark also sees the words stored before it.
    slot.sequence.store(2 * number + 2, std::memory_order_release);
    added_.store(number + 1, std::memory_order_release);
}

std::uint64_t RecentQueries::ReadFrom(std::uint64_t from, std::vector<QueryRecord>& out) const {
    const std::uint64_t end = added();
    // With 2500 records added, the ring reaches back to 1500, so a reader asking from 0 starts
    // there. A `from` at or beyond the end reads nothing.
    const std::uint64_t oldest = end > kCapacity ? end - kCapacity : 0;
    for (std::uint64_t number = std::max(from, oldest); number < end; ++number) {
        const Slot& slot = slots_[number % kCapacity];
        // Record 1500 sits in slot 500 under mark 3002; once record 2500 starts to replace it the
        // mark is 5001, and the copy is dropped.
        const std::uint64_t whole = 2 * number + 2;
        if (slot.sequence.load(std::memory_order_acquire) != whole) continue;
        std::array<std::uint64_t, kWords> words{};
        for (std::size_t i = 0; i < kWords; ++i) {
            words[i] = slot.words[i].load(std::memory_order_relaxed);
        }
        // The words are read before the mark is looked at again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != whole) continue;
        QueryRecord& record = out.emplace_back();
        // Trivially copyable: its bytes are the record.
        std::memcpy(static_cast<void*>(&record), words.data(), sizeof record);
    }
    // Records left out above are behind this number too, so they are not tried again.
    return end;
}

}  // namespace corvane::activity
