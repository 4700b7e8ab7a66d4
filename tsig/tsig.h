// Transaction signatures (RFC 8945): the TSIG record a signed message ends with, the checks of a
// signed request with the error each failure gets, and the signing of replies, a reply of many
// messages too (section 5.3.1), and of requests this server sends (NOTIFY).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "records/name.h"
#include "tsig/key.h"
#include "tsig/message.h"

namespace corvane::tsig {

inline constexpr std::uint16_t kTsigType = 250;
inline constexpr std::uint16_t kClassAny = 255;
// The RCODE of a request whose signature does not pass (RFC 8945 section 5.2).
inline constexpr std::uint16_t kNotAuth = 9;
// The TSIG record's error field (RFC 8945 section 3).
namespace error {
inline constexpr std::uint16_t kNone = 0;
inline constexpr std::uint16_t kBadSig = 16;
inline constexpr std::uint16_t kBadKey = 17;
inline constexpr std::uint16_t kBadTime = 18;
inline constexpr std::uint16_t kBadTrunc = 22;
}  // namespace error
// Seconds a signature's time may be off (RFC 8945 section 10 recommends 300).
inline constexpr std::uint16_t kFudge = 300;

// A TSIG record as a message carries it.
struct TsigRecord {
    std::size_t start = 0;  // where the record starts in the message
    records::Name keyName;
    records::Name algorithm;
    std::uint64_t timeSigned = 0;  // 48 bits
    std::uint16_t fudge = 0;
    std::vector<std::uint8_t> mac;
    std::uint16_t originalId = 0;
    std::uint16_t error = 0;
    std::vector<std::uint8_t> other;
};

enum class Presence {
    Absent,     // no TSIG record: an unsigned message
    Present,    // one, the last record of the additional section, that reads
    Malformed,  // a TSIG record elsewhere, more than one, or one whose data does not read
};
Presence FindTsig(std::span<const std::uint8_t> message, const ParsedMessage& parsed,
                  TsigRecord& found);

// The key of a name, or null when there is none.
using KeyFinder = std::function<const Key*(const records::Name&)>;

// What the checks of a signed request found (RFC 8945 section 5.2, in its order: key, MAC, time,
// truncation).
struct RequestCheck {
    // 0 when the request is signed by `key` and in time; otherwise the reply's RCODE, NOTAUTH
    // (or FORMERR for a MAC longer than the algorithm's), and the TSIG error it carries.
    std::uint16_t rcode = 0;
    std::uint16_t error = error::kNone;
    const Key* key = nullptr;  // the key the request names, when it is known
    // Whether the reply is signed: after a passed MAC check (BADTIME and BADTRUNC too).
    bool signReply = false;
    std::vector<std::uint8_t> requestMac;
    std::uint64_t requestTime = 0;

    [[nodiscard]] bool passed() const { return rcode == 0; }
};

// Checks the request's TSIG record against the keys; `now` in seconds since the epoch. Compares
// MACs in constant time. Accepts only a MAC of the algorithm's full length; a shorter one that
// is otherwise right gets BADTRUNC (section 5.2.2.1).
RequestCheck CheckRequest(std::span<const std::uint8_t> message, const TsigRecord& tsig,
                          const KeyFinder& keys, std::uint64_t now);

// Signs the messages of one reply, in order: the first over the request's MAC and every TSIG
// variable, each later one over the MAC before it and the timers only (section 5.3.1).
class ReplySigner {
  public:
    // `error` and `serverTime` for the signed error replies: BADTIME carries the server's time
    // in its other data and the request's time as its own (section 5.2.3).
    ReplySigner(const Key& key, std::vector<std::uint8_t> requestMac, std::uint64_t timeSigned,
                std::uint16_t error = error::kNone,
                std::optional<std::uint64_t> serverTime = std::nullopt);

    // Appends the TSIG record to the message of `size` bytes at the start of `buffer` and counts
    // it in ARCOUNT; returns the new size, or 0 when it does not fit.
    std::size_t Sign(std::span<std::uint8_t> buffer, std::size_t size);
    // The bytes a TSIG record of this key takes.
    [[nodiscard]] std::size_t recordSize() const;

  private:
    Key key_;
    std::vector<std::uint8_t> priorMac_;
    std::uint64_t time_;
    std::uint16_t error_;
    std::vector<std::uint8_t> other_;
    bool first_ = true;
};

// The TSIG record of a reply that cannot be signed (BADKEY, BADSIG): the request's key and
// algorithm names, an empty MAC and the error. Returns the new size, or 0 when it does not fit.
std::size_t AppendUnsignedTsig(std::span<std::uint8_t> buffer, std::size_t size,
                               const TsigRecord& request, std::uint16_t error, std::uint64_t now);

// Signs a request (section 5.1); the MAC is kept in `mac` for checking the reply. Returns the
// new size, or 0 when it does not fit.
std::size_t SignRequest(const Key& key, std::span<std::uint8_t> buffer, std::size_t size,
                        std::uint64_t now, std::vector<std::uint8_t>& mac);

// Whether a single-message reply is signed by `key` over `requestMac`, in time and without a
// TSIG error (section 5.3.2).
bool VerifyReply(std::span<const std::uint8_t> message, const Key& key,
                 std::span<const std::uint8_t> requestMac, std::uint64_t now);

// Seconds since the epoch, by the system's clock.
std::uint64_t Now();

}  // namespace corvane::tsig
