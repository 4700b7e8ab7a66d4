// What a serving thread has answered: its replies by response code and the messages it gave no
// reply. One block per serving thread, written by that thread alone and read by the window on a
// timer; counting takes no lock and allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "activity/counter.h"

namespace corvane::activity {

// Response codes 0 to 23 (the header's four bits, and with EDNS the OPT record's eight above
// them, RFC 6891 section 6.1.3) each have a slot; any larger one shares the last.
inline constexpr std::size_t kNamedRcodes = 24;
inline constexpr std::size_t kRcodeSlots = kNamedRcodes + 1;

// The whole response code of a reply this server built. The responder writes the OPT record
// last and without options, so its extended code is read from the reply's last 11 bytes without
// walking the records; a reply too short for its header counts as 0.
unsigned ReplyRcode(std::span<const std::uint8_t> reply);

// The slot of a response code.
inline std::size_t RcodeSlot(unsigned rcode) {
    return rcode < kNamedRcodes ? rcode : kNamedRcodes;
}

struct alignas(64) ReplyCounters {
    std::array<Counter, kRcodeSlots> byRcode;
    Counter unanswered;  // messages that got no reply (too short, a response)

    // One message's reply; an empty reply is a message that got none.
    void Count(std::span<const std::uint8_t> reply) {
        if (reply.empty()) {
            unanswered.Add();
            return;
        }
        byRcode[RcodeSlot(ReplyRcode(reply))].Add();
    }
};

// The counters read at one moment, as plain numbers.
struct ReplyTotals {
    std::array<std::uint64_t, kRcodeSlots> byRcode{};
    std::uint64_t unanswered = 0;

    [[nodiscard]] std::uint64_t answered() const;
    static ReplyTotals Read(const ReplyCounters& counters);
};

}  // namespace corvane::activity
