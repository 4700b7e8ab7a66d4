/*
 * Signs DNS messages with TSIG and checks the signatures of requests and replies. For a check,
 * FindTsig takes the record out of a parsed message, and CheckRequest or VerifyReply feeds an Hmac
 * with the message as it was before signing and the TSIG variables, then compares the MACs. For
 * signing, the MAC is computed over the message first and AppendTsig then writes the record behind
 * it and raises ARCOUNT; the order matters because the MAC covers the old count. A reply's MAC
 * also covers the request's MAC, and ReplySigner carries each MAC on into the next message of a
 * long reply.
 */
#include "tsig/tsig.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "responder/wire.h"

namespace corvane::tsig {

namespace {

// ARCOUNT is the last of the header's six 16-bit fields, so five of them, 10 bytes, come before
// it.
constexpr std::size_t kArcountOffset = 10;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMinimumMac = 10;  // octets, section 5.2.2.1

// These are the digest names libcrypto looks up, not the names TSIG records carry.
const char* DigestName(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::HmacSha1:
            return "SHA1";
        case Algorithm::HmacSha256:
            return "SHA256";
        case Algorithm::HmacSha512:
            return "SHA512";
    }
    return "SHA256";
}

// One HMAC computation with libcrypto, fed in pieces.
class Hmac {
  public:
    explicit Hmac(const Key& key) : mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
        if (!mac_) throw std::runtime_error("libcrypto has no HMAC");
        context_ = EVP_MAC_CTX_new(mac_);
        // The parameter constructor wants a non-const pointer, though the text is only read here;
        // the size 0 makes it measure the string itself.
        char* digest = const_cast<char*>(DigestName(key.algorithm));
        const OSSL_PARAM parameters[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (!context_ ||
            EVP_MAC_init(context_, key.secret.data(), key.secret.size(), parameters) != 1) {
            // A destructor does not run for an object whose constructor throws, so what was
            // obtained has to be released by hand first.
            Free();
            throw std::runtime_error("libcrypto cannot start an HMAC");
        }
    }
    ~Hmac() { Free(); }
    // A copy would hold the same two pointers and free them a second time.
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    void Add(std::span<const std::uint8_t> bytes) {
        if (!bytes.empty()) EVP_MAC_update(context_, bytes.data(), bytes.size());
    }
    // Numbers enter the MAC high byte first, as they stand in the message; the wider forms below
    // are built from this one.
    void AddU16(std::uint16_t value) {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value >> 8),
                                      static_cast<std::uint8_t>(value)};
        Add(bytes);
    }
    void AddU32(std::uint32_t value) {
        AddU16(static_cast<std::uint16_t>(value >> 16));
        AddU16(static_cast<std::uint16_t>(value));
    }
    // The signing time has 48 bits: the upper 16 go first, then the lower 32.
    void AddU48(std::uint64_t value) {
        AddU16(static_cast<std::uint16_t>(value >> 32));
        AddU32(static_cast<std::uint32_t>(value));
    }
    // A name in canonical form: uncompressed, ASCII letters small (RFC 4034 section 6.2).
    void AddCanonicalName(const records::Name& name) {
        const std::string key = name.key();
        Add(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    }
    std::vector<std::uint8_t> Finish() {
        // Room for the largest digest; the result is then cut to the length libcrypto reports, 32
        // for SHA-256. Finish ends the computation, so one Hmac gives one MAC.
        std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
        std::size_t length = 0;
        if (EVP_MAC_final(context_, out.data(), &length, out.size()) != 1) {
            throw std::runtime_error("libcrypto cannot finish an HMAC");
        }
        out.resize(length);
        return out;
    }

  private:
    // Both free functions accept null, so this also serves a constructor that failed halfway.
    void Free() {
        EVP_MAC_CTX_free(context_);
        EVP_MAC_free(mac_);
        context_ = nullptr;
        mac_ = nullptr;
    }

    EVP_MAC* mac_ = nullptr;
    EVP_MAC_CTX* context_ = nullptr;
};

// The message as it was before its TSIG record was added (section 4.3.1): the original ID, one
// record fewer in ARCOUNT, nothing from the TSIG record on.
void AddUnsignedMessage(Hmac& hmac, std::span<const std::uint8_t> message, std::size_t tsigStart,
                        std::uint16_t originalId) {
    // The ID comes from the TSIG record, not from the header, because a forwarder may have changed
    // the header's ID on the way.
    hmac.AddU16(originalId);
    // Bytes 2 to 9: the flags and the first three counts, unchanged by signing.
    hmac.Add(message.subspan(2, kArcountOffset - 2));
    const auto arcount =
        static_cast<std::uint16_t>(message[kArcountOffset] << 8 | message[kArcountOffset + 1]);
    // The TSIG record is itself counted in the additional section, so the count is at least 1 and
    // cannot wrap here.
    hmac.AddU16(static_cast<std::uint16_t>(arcount - 1));
    // `tsigStart` must not lie before the end of the header. Records read by ParseMessage satisfy
    // this, as they begin after it.
    hmac.Add(message.subspan(kHeaderSize, tsigStart - kHeaderSize));
}

// The TSIG variables (section 4.3.3).
void AddVariables(Hmac& hmac, const records::Name& keyName, const records::Name& algorithm,
                  std::uint64_t timeSigned, std::uint16_t fudge, std::uint16_t errorCode,
                  std::span<const std::uint8_t> other) {
    // Both ends must feed the same fields in the same order, or the MACs differ. The class and TTL
    // are the constants that FindTsig demands of the record.
    hmac.AddCanonicalName(keyName);
    hmac.AddU16(kClassAny);
    hmac.AddU32(0);  // TTL
    hmac.AddCanonicalName(algorithm);
    hmac.AddU48(timeSigned);
    hmac.AddU16(fudge);
    hmac.AddU16(errorCode);
    hmac.AddU16(static_cast<std::uint16_t>(other.size()));
    hmac.Add(other);
}

void AddPriorMac(Hmac& hmac, std::span<const std::uint8_t> mac) {
    // The length goes in with the MAC, as two bytes before it.
    hmac.AddU16(static_cast<std::uint16_t>(mac.size()));
    hmac.Add(mac);
}

// Holds references and spans, not copies: the names, MAC and other data must live until AppendTsig
// returns.
struct TsigFields {
    const records::Name& keyName;
    const records::Name& algorithm;
    std::uint64_t timeSigned;
    std::uint16_t fudge;
    std::span<const std::uint8_t> mac;
    std::uint16_t originalId;
    std::uint16_t error;
    std::span<const std::uint8_t> other;
};

// Appends the record and counts it; the new size, or 0 when it does not fit.
std::size_t AppendTsig(std::span<std::uint8_t> buffer, std::size_t size, const TsigFields& tsig) {
    if (size < kHeaderSize || size > buffer.size()) return 0;
    // The writer sees only the free space, so its size counts the TSIG record alone and the
    // message's size is added on return.
    wire::Writer out(buffer.subspan(size));  // after the message
    out.bytes(tsig.keyName.wire());
    out.u16(kTsigType);
    out.u16(kClassAny);
    out.u32(0);
    const std::size_t lengthAt = out.size();
    // The RDATA length is not known yet; zero holds its place until the fields are written.
    out.u16(0);
    out.bytes(tsig.algorithm.wire());
    out.u16(static_cast<std::uint16_t>(tsig.timeSigned >> 32));
    out.u32(static_cast<std::uint32_t>(tsig.timeSigned));
    out.u16(tsig.fudge);
    out.u16(static_cast<std::uint16_t>(tsig.mac.size()));
    out.bytes(tsig.mac);
    out.u16(tsig.originalId);
    out.u16(tsig.error);
    out.u16(static_cast<std::uint16_t>(tsig.other.size()));
    out.bytes(tsig.other);
    // Tested before ARCOUNT is touched, so a record that does not fit leaves the header's count as
    // it was, though bytes behind the message may have been written.
    if (!out.ok()) return 0;
    // The 2 is the length field itself. With HMAC-SHA256 and a full MAC the RDATA is 13 bytes of
    // algorithm name, 16 of fixed fields and 32 of MAC, 61 in all.
    out.patchU16(lengthAt, static_cast<std::uint16_t>(out.size() - lengthAt - 2));
    const auto arcount =
        static_cast<std::uint16_t>(buffer[kArcountOffset] << 8 | buffer[kArcountOffset + 1]);
    const auto counted = static_cast<std::uint16_t>(arcount + 1);
    buffer[kArcountOffset] = static_cast<std::uint8_t>(counted >> 8);  // size >= the header's
    buffer[kArcountOffset + 1] = static_cast<std::uint8_t>(counted);
    return out.ok() ? size + out.size() : 0;
}

std::vector<std::uint8_t> TimeBytes(std::uint64_t time) {
    std::vector<std::uint8_t> bytes(6);
    for (std::size_t i = 0; i < 6; ++i) {
        // Filled from the end: the lowest byte goes to index 5, so the highest of the 48 bits come
        // first.
        bytes[5 - i] = static_cast<std::uint8_t>(time >> (8 * i));
    }
    return bytes;
}

bool OutOfTime(std::uint64_t now, std::uint64_t signedAt, std::uint16_t fudge) {
    // The smaller is taken from the larger, since an unsigned difference would wrap when the
    // signer's clock is ahead. With a fudge of 300, a gap of 300 passes and 301 does not.
    const std::uint64_t apart = now > signedAt ? now - signedAt : signedAt - now;
    return apart > fudge;
}

// `found` is partly written before the data has proved whole, so its contents count only when this
// returns true.
bool ReadTsigData(std::span<const std::uint8_t> message, const MessageRecord& record,
                  TsigRecord& found) {
    std::size_t end = 0;
    // The span ends with the RDATA but begins with the message, which keeps record offsets valid.
    const auto rdata = message.first(record.rdataStart + record.rdataLength);
    auto algorithm = ReadName(rdata, record.rdataStart, end);
    if (!algorithm) return false;
    wire::Reader in(rdata.subspan(end));
    // Read in a statement of its own because the order in which the operands of | are evaluated is
    // not fixed; the 64-bit type leaves room for the shift.
    const std::uint64_t high = in.u16();
    found.timeSigned = high << 32 | in.u32();
    found.fudge = in.u16();
    const auto mac = in.bytes(in.u16());
    found.originalId = in.u16();
    found.error = in.u16();
    const auto other = in.bytes(in.u16());
    // Besides a short read, bytes left over after the other data make the record malformed.
    if (!in.ok() || in.remaining() != 0) return false;
    found.start = record.start;
    found.keyName = record.owner;
    found.algorithm = std::move(*algorithm);
    found.mac.assign(mac.begin(), mac.end());
    found.other.assign(other.begin(), other.end());
    return true;
}

}  // namespace

// Whole seconds since 1970, the unit of the signing time and of the fudge.
std::uint64_t Now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// A TSIG record in the wrong place is Malformed, not Absent, so the caller can tell a broken
// signature from an unsigned message. The last additional record is looked at only once the count
// is known to be 1, so the section is not empty there.
Presence FindTsig(std::span<const std::uint8_t> message, const ParsedMessage& parsed,
                  TsigRecord& found) {
    const auto isTsig = [](const MessageRecord& record) { return record.type == kTsigType; };
    const auto inAnswers = std::any_of(parsed.answer.begin(), parsed.answer.end(), isTsig) ||
                           std::any_of(parsed.authority.begin(), parsed.authority.end(), isTsig);
    const auto count = std::count_if(parsed.additional.begin(), parsed.additional.end(), isTsig);
    if (!inAnswers && count == 0) return Presence::Absent;
    // Only as the very last record (section 5.1), and only one.
    if (inAnswers || count != 1 || !isTsig(parsed.additional.back())) return Presence::Malformed;
    const MessageRecord& record = parsed.additional.back();
    if (record.rrclass != kClassAny || record.ttl != 0) return Presence::Malformed;
    return ReadTsigData(message, record, found) ? Presence::Present : Presence::Malformed;
}

// The checks run in a fixed order and the first failure decides the answer. `key` is set once the
// key and its algorithm agree, `signReply` only once the MAC has matched; so a time or truncation
// error still asks for a signed reply, while a wrong key or MAC does not.
RequestCheck CheckRequest(std::span<const std::uint8_t> message, const TsigRecord& tsig,
                          const KeyFinder& keys, std::uint64_t now) {
    RequestCheck check;
    check.requestTime = tsig.timeSigned;
    // Key check (section 5.2.1): an unknown key, or a known one of another algorithm.
    const Key* key = keys(tsig.keyName);
    if (!key || !tsig.algorithm.equals(AlgorithmName(key->algorithm))) {
        check.rcode = kNotAuth;
        check.error = error::kBadKey;
        return check;
    }
    check.key = key;
    // MAC check (section 5.2.2): never longer than the algorithm's; never shorter than 10
    // octets or half of it.
    const std::size_t full = MacLength(key->algorithm);
    if (tsig.mac.size() > full) {
        check.rcode = responder::rcode::kFormatError;
        return check;
    }
    // The lower bound is 10 bytes for SHA-1, 16 for SHA-256 and 32 for SHA-512. Shorter MACs are
    // refused before anything is computed.
    if (tsig.mac.size() < std::max(kMinimumMac, full / 2)) {
        check.rcode = kNotAuth;
        check.error = error::kBadSig;
        return check;
    }
    Hmac hmac(*key);
    AddUnsignedMessage(hmac, message, tsig.start, tsig.originalId);
    AddVariables(hmac, tsig.keyName, tsig.algorithm, tsig.timeSigned, tsig.fudge, tsig.error,
                 tsig.other);
    const std::vector<std::uint8_t> expected = hmac.Finish();
    // Only as many bytes as were sent are compared, so a truncated MAC can match here; the length
    // test above keeps this within `expected`. The comparison takes the same time wherever the
    // bytes differ.
    if (CRYPTO_memcmp(expected.data(), tsig.mac.data(), tsig.mac.size()) != 0) {
        check.rcode = kNotAuth;
        check.error = error::kBadSig;
        return check;
    }
    check.signReply = true;
    check.requestMac = tsig.mac;
    // Time check (section 5.2.3).
    if (OutOfTime(now, tsig.timeSigned, tsig.fudge)) {
        check.rcode = kNotAuth;
        check.error = error::kBadTime;
        return check;
    }
    // Truncation check (section 5.2.4): this server's policy takes only full MACs.
    if (tsig.mac.size() < full) {
        // Reached only by a shortened MAC that matched and was in time: 16 bytes of a SHA-256 MAC
        // pass the earlier length test and end here.
        check.rcode = kNotAuth;
        check.error = error::kBadTrunc;
    }
    return check;
}

// With a server time given, the other data is that time in six bytes; without one it is empty.
ReplySigner::ReplySigner(const Key& key, std::vector<std::uint8_t> requestMac,
                         std::uint64_t timeSigned, std::uint16_t errorCode,
                         std::optional<std::uint64_t> serverTime)
    : key_(key),
      priorMac_(std::move(requestMac)),
      time_(timeSigned),
      error_(errorCode),
      other_(serverTime ? TimeBytes(*serverTime) : std::vector<std::uint8_t>()) {}

// The 10 bytes are type, class, TTL and RDATA length; the 16 are time, fudge, MAC size, original
// ID, error and other size. With HMAC-SHA256 and no other data that is the key name plus 71. After
// the first message the other data is no longer sent but still counted, so the result is then an
// upper bound.
std::size_t ReplySigner::recordSize() const {
    return key_.name.wire().size() + 10 + AlgorithmName(key_.algorithm).wire().size() + 16 +
           MacLength(key_.algorithm) + other_.size();
}

// Call it once for each message of a reply, in sending order, with the final ID in place and no
// TSIG record yet.
std::size_t ReplySigner::Sign(std::span<std::uint8_t> buffer, std::size_t size) {
    if (size < kHeaderSize || size > buffer.size()) return 0;
    const std::span<const std::uint8_t> message = buffer.first(size);
    const records::Name algorithm = AlgorithmName(key_.algorithm);
    Hmac hmac(key_);
    AddPriorMac(hmac, priorMac_);
    hmac.Add(message);
    // The first message covers all the TSIG variables; later ones cover only the time and fudge
    // beside the previous MAC and the message.
    if (first_) {
        AddVariables(hmac, key_.name, algorithm, time_, kFudge, error_, other_);
    } else {
        hmac.AddU48(time_);
        hmac.AddU16(kFudge);
    }
    std::vector<std::uint8_t> mac = hmac.Finish();
    const auto id = static_cast<std::uint16_t>(message[0] << 8 | message[1]);
    const std::size_t signedSize = AppendTsig(
        buffer, size,
        {key_.name, algorithm, time_, kFudge, mac, id, error_,
         first_ ? std::span<const std::uint8_t>(other_) : std::span<const std::uint8_t>()});
    if (signedSize == 0) return 0;
    // State moves on only after the record was appended, so a message that did not fit does not
    // break the chain.
    priorMac_ = std::move(mac);
    first_ = false;
    return signedSize;
}

// Answers with the request's own key name and algorithm and an empty MAC, so it needs no Key and
// works when the key is unknown.
std::size_t AppendUnsignedTsig(std::span<std::uint8_t> buffer, std::size_t size,
                               const TsigRecord& request, std::uint16_t errorCode,
                               std::uint64_t now) {
    if (size < kHeaderSize) return 0;
    const auto id = static_cast<std::uint16_t>(buffer[0] << 8 | buffer[1]);
    return AppendTsig(buffer, size,
                      {request.keyName, request.algorithm, now, kFudge, {}, id, errorCode, {}});
}

// No prior MAC goes in, as a request begins the exchange. The caller must keep `mac`, since
// VerifyReply needs it as `requestMac`.
std::size_t SignRequest(const Key& key, std::span<std::uint8_t> buffer, std::size_t size,
                        std::uint64_t now, std::vector<std::uint8_t>& mac) {
    if (size < kHeaderSize || size > buffer.size()) return 0;
    const records::Name algorithm = AlgorithmName(key.algorithm);
    Hmac hmac(key);
    hmac.Add(buffer.first(size));
    AddVariables(hmac, key.name, algorithm, now, kFudge, error::kNone, {});
    mac = hmac.Finish();
    const auto id = static_cast<std::uint16_t>(buffer[0] << 8 | buffer[1]);
    return AppendTsig(buffer, size, {key.name, algorithm, now, kFudge, mac, id, error::kNone, {}});
}

// Covers a reply's first message, whose MAC takes in the request's MAC and all the variables. A
// reply that carries a TSIG error, another key or a shortened MAC fails before any MAC is
// computed.
bool VerifyReply(std::span<const std::uint8_t> message, const Key& key,
                 std::span<const std::uint8_t> requestMac, std::uint64_t now) {
    const auto parsed = ParseMessage(message);
    TsigRecord tsig;
    if (!parsed || FindTsig(message, *parsed, tsig) != Presence::Present) return false;
    if (!tsig.keyName.equals(key.name) || !tsig.algorithm.equals(AlgorithmName(key.algorithm)) ||
        tsig.error != error::kNone || tsig.mac.size() != MacLength(key.algorithm)) {
        return false;
    }
    Hmac hmac(key);
    AddPriorMac(hmac, requestMac);
    AddUnsignedMessage(hmac, message, tsig.start, tsig.originalId);
    AddVariables(hmac, tsig.keyName, tsig.algorithm, tsig.timeSigned, tsig.fudge, tsig.error,
                 tsig.other);
    const std::vector<std::uint8_t> expected = hmac.Finish();
    // The sizes were found equal above, so comparing the whole of `expected` stays within the MAC
    // received. The time is judged only after the MAC has vouched for it.
    return CRYPTO_memcmp(expected.data(), tsig.mac.data(), expected.size()) == 0 &&
           !OutOfTime(now, tsig.timeSigned, tsig.fudge);
}

}  // namespace corvane::tsig
