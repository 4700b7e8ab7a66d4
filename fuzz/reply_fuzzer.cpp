// BuildReply over an in-memory zone set: every datagram gets a reply of the right shape, or none,
// and a transport that takes fewer bytes gets the same reply, or its truncated form, or none.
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

// Room for any reply: a question of 259 bytes and an exchanger written in full still fit.
constexpr std::size_t kRoomForAll = 1024;
constexpr std::size_t kUdpLimit = 512;

using Buffer = std::array<std::uint8_t, kRoomForAll>;

// The reply into a buffer of `limit` bytes.
std::span<const std::uint8_t> Reply(std::span<const std::uint8_t> query, std::size_t limit,
                                    Buffer& buffer) {
    static testing::MemoryZones zones(testing::HostileZoneSet());
    const std::size_t size = responder::BuildReply(query, zones, std::span(buffer).first(limit));
    fuzz::Require(size <= limit, "reply longer than its buffer");
    return std::span<const std::uint8_t>(buffer).first(size);
}

// A reply that did not fit: the full reply's header and question with TC set and no answer.
bool IsTruncatedForm(std::span<const std::uint8_t> small, std::span<const std::uint8_t> full) {
    if (small.size() < responder::kHeaderSize || small.size() >= full.size()) return false;
    if ((small[2] & 0x02) == 0 || small[6] != 0 || small[7] != 0) return false;
    Buffer expected{};
    std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(small.size()),
              expected.begin());
    expected[2] |= 0x02;
    expected[6] = expected[7] = 0;
    return std::equal(small.begin(), small.end(), expected.begin());
}

// A buffer of `limit` bytes gets the full reply when it fits, else its truncated form or none.
void CheckSmallerBuffer(std::span<const std::uint8_t> query, std::span<const std::uint8_t> full,
                        std::size_t limit) {
    Buffer buffer{};
    const auto small = Reply(query, limit, buffer);
    if (full.size() <= limit) {
        fuzz::Require(std::equal(small.begin(), small.end(), full.begin(), full.end()),
                      "a reply that fits changes with the buffer");
    } else if (!small.empty()) {
        fuzz::Require(testing::CheckReplyShape(query, small).empty(), "truncated reply misshapen");
        fuzz::Require(IsTruncatedForm(small, full), "a reply that does not fit is not truncated");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> query(data, size);
    Buffer fullBuffer{};
    const auto full = Reply(query, kRoomForAll, fullBuffer);
    const std::string problem = testing::CheckReplyShape(query, full);
    fuzz::Require(problem.empty(), problem);
    fuzz::Require(full.empty() || (full[2] & 0x02) == 0, "TC set in a reply that has room");

    CheckSmallerBuffer(query, full, kUdpLimit);
    // A smaller transport, from the header alone up to some bytes of the question or answer.
    CheckSmallerBuffer(query, full, responder::kHeaderSize + size % 64);
    return 0;
}
