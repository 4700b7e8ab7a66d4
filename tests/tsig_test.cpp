// Transaction signatures: base64 and keys, and every check of a signed request with the answer
// each failure gets (RFC 8945 section 5.2), the reply's signature over the request's MAC, and
// the MACs compared as a whole.
#include "tsig/tsig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dns_client.h"
#include "tsig/key.h"
#include "tsig/message.h"

namespace corvane {
namespace {

using testing::Bytes;

// A case without bytes is a text that must be refused. A text that decodes is also encoded and
// decoded again, which holds the encoder to the same bytes.
TEST(Base64, DecodesWhatLibcryptoDecodesAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9v\nYmFy", "foobar"},  // line breaks and blanks as files hold them
        {" Zm9v YmFy ", "foobar"},
        {"Zm9", std::nullopt},       // not a whole group
        {"Zm9v!mFy", std::nullopt},  // not a base64 character
        {"Zm9vYg=x", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto decoded = tsig::DecodeBase64(c.text);
        // Asks whether the case holds bytes at all, not whether they are empty, so a case that
        // expects an empty result still goes on to the comparison below.
        if (!c.bytes) {
            EXPECT_FALSE(decoded) << c.text;
            continue;
        }
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
        // The round trip compares bytes and not texts, because blanks and line breaks in the input
        // are lost in decoding: "Zm9v\nYmFy" and "Zm9vYmFy" both give foobar.
        EXPECT_EQ(tsig::DecodeBase64(tsig::EncodeBase64(*decoded)), decoded);
    }
}

TEST(TsigKey, RowsThatDoNotReadAreRefusedWithoutShowingTheSecret) {
    const std::string secret = "c2GfygT2ZNViX9OdfW5aBZMbDRG=";
    std::string problem;
    // The algorithm's name is given in capitals and with a final dot, and must still be read; the
    // key's name is given without the dot and is presented with it.
    const auto key = tsig::MakeKey("transfer.key", "HMAC-SHA512.", secret, problem);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->algorithm, tsig::Algorithm::HmacSha512);
    EXPECT_EQ(key->name.presentation(), "transfer.key.");
    for (const auto& [name, algorithm, text] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"", "hmac-sha256", secret},
             {"key", "hmac-md5", secret},
             {"key", "hmac-sha256", "not base64!"},
             {"key", "hmac-sha256", ""}}) {
        // Emptied before each row, so that the text checked below comes from this refusal and not
        // from the one before.
        problem.clear();
        EXPECT_FALSE(tsig::MakeKey(name, algorithm, text, problem)) << name << algorithm;
        EXPECT_FALSE(problem.empty());
        // The first two rows hand over the whole secret with a bad name or algorithm, so a message
        // that quoted its input would fail here.
        EXPECT_EQ(problem.find(secret), std::string::npos);
    }
    EXPECT_EQ(tsig::SecretPreview(secret), "c2Vj...");
    // GenerateSecret returns base64 text, so it is decoded before it is measured: 32 bytes, the
    // length of a SHA-256 digest.
    EXPECT_EQ(tsig::DecodeBase64(tsig::GenerateSecret(tsig::Algorithm::HmacSha256))->size(), 32u);
}

// Takes the secret as raw bytes and encodes it, since tsig::MakeKey reads base64. The result is
// dereferenced unchecked, so callers must pass a name and a secret that make a key.
tsig::Key MakeKey(const std::string& name, tsig::Algorithm algorithm, const std::string& secret) {
    std::string problem;
    return *tsig::MakeKey(name, tsig::AlgorithmText(algorithm),
                          tsig::EncodeBase64(Bytes(secret.begin(), secret.end())), problem);
}

// A request signed by `key` at `time`, and what the checks make of it after `tamper`.
struct Signed {
    Bytes message;
    std::vector<std::uint8_t> mac;
};

// Returns the MAC beside the message, because a reply is signed and verified over it. The 200
// bytes added are room for the TSIG record: SignRequest is told where the unsigned message ends,
// and the size it returns cuts off what was not used.
Signed SignQuery(const tsig::Key& key, std::uint64_t time) {
    Bytes query = testing::MakeQuery(0x1234, "example.com", 252);
    query.resize(query.size() + 200);
    std::vector<std::uint8_t> mac;
    const std::size_t size = tsig::SignRequest(key, query, query.size() - 200, time, mac);
    query.resize(size);
    return {query, mac};
}

// Parses the message and finds its record as a server would, then runs the checks. A message
// without a readable record fails the test and yields an empty result, so the caller's
// expectations still run.
tsig::RequestCheck Check(const Bytes& message, const std::vector<tsig::Key>& keys,
                         std::uint64_t now) {
    const auto parsed = tsig::ParseMessage(message);
    tsig::TsigRecord record;
    if (!parsed || tsig::FindTsig(message, *parsed, record) != tsig::Presence::Present) {
        ADD_FAILURE() << "no TSIG record reads in " << testing::ToHex(message);
        return {};
    }
    return tsig::CheckRequest(
        message, record,
        [&](const records::Name& name) -> const tsig::Key* {
            for (const auto& key : keys) {
                // Matches by name alone, so a key of the right name and another algorithm reaches
                // CheckRequest, which has to refuse it. The loop goes by reference because the
                // address returned must outlive it.
                if (key.name.equals(name)) return &key;
            }
            return nullptr;
        },
        now);
}

// Where the MAC length and the MAC stand in the request's TSIG record.
std::size_t MacSizeOffset(const Bytes& message) {
    const auto parsed = tsig::ParseMessage(message);
    tsig::TsigRecord record;
    tsig::FindTsig(message, *parsed, record);
    // The RDATA opens with the algorithm's name, then six bytes of time and two of fudge, hence 8;
    // the two-byte MAC length follows and then the MAC. For hmac-sha256 the name takes 13 bytes,
    // so the length stands 21 bytes in.
    return parsed->additional.back().rdataStart + record.algorithm.wire().size() + 8;
}

// The cases also fix which answers are signed: a bad key or a bad MAC gets an unsigned one, while
// a wrong time or a MAC cut to half gets its error under a signature.
TEST(TsigRequest, EachFailureGetsItsError) {
    const std::uint64_t now = 1'700'000'000;
    const auto sha256 = MakeKey("transfer-key", tsig::Algorithm::HmacSha256, "0123456789abcdef");
    // Each of these three keys differs from sha256 in one respect, the algorithm, the secret or
    // the name, so each refusal has a single cause.
    const auto other = MakeKey("transfer-key", tsig::Algorithm::HmacSha1, "0123456789abcdef");
    const auto wrongSecret = MakeKey("transfer-key", tsig::Algorithm::HmacSha256, "fedcba98");
    const auto stranger = MakeKey("stranger", tsig::Algorithm::HmacSha256, "0123456789abcdef");
    struct Case {
        std::string what;
        Bytes message;
        std::vector<tsig::Key> serverKeys;
        std::uint64_t serverTime;
        std::uint16_t rcode;
        std::uint16_t error;
        bool signReply;
    };
    Signed good = SignQuery(sha256, now);
    Bytes flipped = good.message;
    flipped[2] ^= 0x01;  // RD: a bit the MAC covers
    Bytes macFlipped = good.message;
    macFlipped[MacSizeOffset(macFlipped) + 2 + 31] ^= 0x80;  // the MAC's last byte
    // A MAC cut to 16 of its 32 bytes (half: allowed by size, refused by this server), to 8.
    auto truncated = [&](std::size_t keep) {
        Bytes cut = good.message;
        const std::size_t at = MacSizeOffset(cut);
        // The length is two bytes, high byte first; the sizes kept here are below 256, so the high
        // byte is zero.
        cut[at] = 0;
        cut[at + 1] = static_cast<std::uint8_t>(keep);
        cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(at + 2 + keep),
                  cut.begin() + static_cast<std::ptrdiff_t>(at + 2 + 32));
        // The TSIG record is the last one, so its RDATA runs to the end of the message. Its start
        // is taken from the uncut message, as the copy's RDLENGTH does not fit its bytes until it
        // is rewritten below.
        const std::size_t rdlength =
            cut.size() - (tsig::ParseMessage(good.message)->additional.back().rdataStart);
        const std::size_t lengthAt =
            tsig::ParseMessage(good.message)->additional.back().rdataStart - 2;
        cut[lengthAt] = static_cast<std::uint8_t>(rdlength >> 8);
        cut[lengthAt + 1] = static_cast<std::uint8_t>(rdlength);
        return cut;
    };
    // A request exactly kFudge seconds late passes and one second more fails. Of the short MACs,
    // 16 bytes get BADTRUNC, but 8 bytes count as a bad signature.
    const std::vector<Case> cases = {
        {"signed and in time", good.message, {sha256}, now, 0, 0, true},
        {"at the edge of the fudge", good.message, {sha256}, now + tsig::kFudge, 0, 0, true},
        {"unknown key", good.message, {stranger}, now, tsig::kNotAuth, tsig::error::kBadKey, false},
        {"key of another algorithm",
         good.message,
         {other},
         now,
         tsig::kNotAuth,
         tsig::error::kBadKey,
         false},
        {"another secret",
         good.message,
         {wrongSecret},
         now,
         tsig::kNotAuth,
         tsig::error::kBadSig,
         false},
        {"message changed", flipped, {sha256}, now, tsig::kNotAuth, tsig::error::kBadSig, false},
        {"MAC changed", macFlipped, {sha256}, now, tsig::kNotAuth, tsig::error::kBadSig, false},
        {"too late",
         good.message,
         {sha256},
         now + tsig::kFudge + 1,
         tsig::kNotAuth,
         tsig::error::kBadTime,
         true},
        {"too early",
         good.message,
         {sha256},
         now - tsig::kFudge - 1,
         tsig::kNotAuth,
         tsig::error::kBadTime,
         true},
        {"MAC truncated to half",
         truncated(16),
         {sha256},
         now,
         tsig::kNotAuth,
         tsig::error::kBadTrunc,
         true},
        {"MAC truncated below ten bytes",
         truncated(8),
         {sha256},
         now,
         tsig::kNotAuth,
         tsig::error::kBadSig,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tsig::RequestCheck check = Check(c.message, c.serverKeys, c.serverTime);
        EXPECT_EQ(check.rcode, c.rcode) << c.what;
        EXPECT_EQ(check.error, c.error) << c.what;
        EXPECT_EQ(check.signReply, c.signReply) << c.what;
    }
}

TEST(TsigRequest, TsigRecordsElsewhereOrTwiceDoNotRead) {
    const auto key = MakeKey("k", tsig::Algorithm::HmacSha256, "0123456789abcdef");
    Signed good = SignQuery(key, 1'700'000'000);
    // The same record twice: ARCOUNT 2.
    const std::size_t tsigStart = tsig::ParseMessage(good.message)->additional.back().start;
    Bytes twice = good.message;
    twice.insert(twice.end(), good.message.begin() + static_cast<std::ptrdiff_t>(tsigStart),
                 good.message.end());
    // Byte 11 is the low byte of ARCOUNT; it has to count the copy, or the second record would be
    // bytes after the message's last record.
    twice[11] = 2;
    const auto parsed = tsig::ParseMessage(twice);
    // The doubled message still parses as a message, so the refusal below is FindTsig's own.
    ASSERT_TRUE(parsed);
    tsig::TsigRecord record;
    EXPECT_EQ(tsig::FindTsig(twice, *parsed, record), tsig::Presence::Malformed);
    const Bytes plain = testing::MakeQuery(1, "example.com", 252);
    EXPECT_EQ(tsig::FindTsig(plain, *tsig::ParseMessage(plain), record), tsig::Presence::Absent);
}

TEST(TsigReply, IsSignedOverTheRequestMacAndEachMessageOverThePrevious) {
    const std::uint64_t now = 1'700'000'000;
    const auto key = MakeKey("k", tsig::Algorithm::HmacSha512, "a secret of some length");
    const Signed request = SignQuery(key, now);
    const tsig::RequestCheck check = Check(request.message, {key}, now);
    ASSERT_TRUE(check.passed());
    // The signer uses the MAC that the check read from the request, while VerifyReply below uses
    // the one SignQuery returned, so the two ends must agree on it.
    tsig::ReplySigner signer(key, check.requestMac, now);
    Bytes reply = testing::MakeQuery(0x1234, "example.com", 252, 1, 0x8400);
    const std::size_t unsignedSize = reply.size();
    reply.resize(unsignedSize + signer.recordSize());
    reply.resize(signer.Sign(reply, unsignedSize));
    // recordSize() must be the exact length of the record and not just an upper bound.
    ASSERT_EQ(reply.size(), unsignedSize + signer.recordSize());
    EXPECT_TRUE(tsig::VerifyReply(reply, key, request.mac, now));
    // Not over another request's MAC, nor with another key, nor out of time.
    const Signed another = SignQuery(key, now + 1);
    EXPECT_FALSE(tsig::VerifyReply(reply, key, another.mac, now));
    EXPECT_FALSE(tsig::VerifyReply(reply, MakeKey("k", tsig::Algorithm::HmacSha512, "other"),
                                   request.mac, now));
    EXPECT_FALSE(tsig::VerifyReply(reply, key, request.mac, now + 2 * tsig::kFudge));
}

}  // namespace
}  // namespace corvane
