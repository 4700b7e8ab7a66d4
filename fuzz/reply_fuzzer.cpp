// BuildReply over an in-memory zone set: every datagram gets a reply of the right shape, or none,
// over TCP with room for any reply; over UDP, and into a buffer that takes fewer bytes, it gets the
// same reply, or its truncated form, or none.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "responder/query.h"
#include "responder/reply.h"
#include "tests/support/reply_shape.h"
#include "tests/support/zone_fixture.h"

namespace {

using namespace corvane;
using responder::Transport;

// Room for any reply: a question of 259 bytes with an SOA of two names written in full, glue or
// an OPT record still fit.
constexpr std::size_t kRoomForAll = 1024;

using Buffer = std::array<std::uint8_t, kRoomForAll>;

// The reply into a buffer of `limit` bytes.
std::span<const std::uint8_t> Reply(std::span<const std::uint8_t> query, std::size_t limit,
                                    Transport transport, Buffer& buffer) {
    static testing::MemoryZones zones(testing::HostileZoneSet());
    const std::size_t size =
        testing::BuildReply(query, zones, std::span(buffer).first(limit), transport);
    fuzz::Require(size <= limit, "reply longer than its buffer");
    return std::span<const std::uint8_t>(buffer).first(size);
}

std::uint16_t U16At(std::span<const std::uint8_t> message, std::size_t offset) {
    return static_cast<std::uint16_t>(message[offset] << 8 | message[offset + 1]);
}

// TC, within the flags' first byte (byte 2 of the message).
constexpr auto kTruncatedBit = static_cast<std::uint8_t>(responder::flags::kTruncated >> 8);

// A reply that did not fit: the full reply's header and question with TC set and no records but
// the full reply's OPT record, when it has one.
bool IsTruncatedForm(std::span<const std::uint8_t> small, std::span<const std::uint8_t> full) {
    if (small.size() < responder::kHeaderSize || small.size() >= full.size()) return false;
    if ((small[2] & kTruncatedBit) == 0 || U16At(small, 6) != 0 || U16At(small, 8) != 0) {
        return false;
    }
    const std::uint16_t opt = U16At(small, 10);
    const std::size_t optSize = opt * responder::kOptRecordSize;
    if (opt > 1 || small.size() < responder::kHeaderSize + optSize) return false;
    const std::size_t questionEnd = small.size() - optSize;
    Buffer expected{};
    std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(questionEnd),
              expected.begin());
    std::copy(full.end() - static_cast<std::ptrdiff_t>(optSize), full.end(),
              expected.begin() + static_cast<std::ptrdiff_t>(questionEnd));
    expected[2] |= kTruncatedBit;
    expected[6] = expected[7] = expected[8] = expected[9] = expected[10] = 0;
    expected[11] = static_cast<std::uint8_t>(opt);
    return std::equal(small.begin(), small.end(), expected.begin());
}

// A transport or buffer that takes `limit` bytes gets the full reply when it fits, else its
// truncated form or none. `guaranteed` is the size the reply always gets (UDP's 512).
void CheckSmallerReply(std::span<const std::uint8_t> query, std::span<const std::uint8_t> full,
                       std::size_t limit, Transport transport, std::size_t guaranteed) {
    Buffer buffer{};
    const auto small = Reply(query, limit, transport, buffer);
    if (std::equal(small.begin(), small.end(), full.begin(), full.end())) return;
    fuzz::Require(full.size() > guaranteed, "a reply that fits changes with the transport");
    if (small.empty()) {
        fuzz::Require(transport == Transport::Tcp, "no UDP reply where TCP has one");
        return;
    }
    const std::string problem = testing::CheckReplyShape(query, small, transport);
    if (!problem.empty()) fuzz::Require(false, "truncated reply misshapen: " + problem);
    fuzz::Require(IsTruncatedForm(small, full), "a reply that does not fit is not truncated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> query(data, size);
    Buffer fullBuffer{};
    const auto full = Reply(query, kRoomForAll, Transport::Tcp, fullBuffer);
    const std::string problem = testing::CheckReplyShape(query, full, Transport::Tcp);
    fuzz::Require(problem.empty(), problem);
    fuzz::Require(full.empty() || (full[2] & kTruncatedBit) == 0,
                  "TC set in a reply that has room");

    // UDP: at least 512 bytes, more for a client that states a larger size.
    CheckSmallerReply(query, full, responder::kMaxUdpReply, Transport::Udp, 512);
    // A smaller buffer, from the header alone up to some bytes of the question or answer.
    const std::size_t small = responder::kHeaderSize + size % 64;
    CheckSmallerReply(query, full, small, Transport::Tcp, small);
    return 0;
}
