// DNS Cookies: the COOKIE option as queries send it, and the server cookies of RFC 9018.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>

#include "cookies/server_cookies.h"
#include "ratelimit/address.h"
#include "responder/edns.h"
#include "responder/query.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/dns_client.h"
#include "tests/support/dns_message.h"
#include "tests/support/hex.h"

namespace {

// Every allocation the crypto library makes goes through these, so that a test can count them.
std::atomic<bool> countingCrypto{false};
std::atomic<std::size_t> cryptoAllocations{0};

void* CryptoMalloc(std::size_t size, const char*, int) {
    if (countingCrypto) ++cryptoAllocations;
    return std::malloc(size);
}
void* CryptoRealloc(void* memory, std::size_t size, const char*, int) {
    if (countingCrypto) ++cryptoAllocations;
    return std::realloc(memory, size);
}
void CryptoFree(void* memory, const char*, int) { std::free(memory); }

// Before the library's first allocation, which the tests' first use of it makes.
const bool cryptoCounted = CRYPTO_set_mem_functions(CryptoMalloc, CryptoRealloc, CryptoFree) == 1;

}  // namespace

namespace corvane {
namespace {

using cookies::CookieOutcome;
using cookies::CookieSecrets;
using cookies::ReceivedCookie;
using cookies::Secret;
using cookies::ServerCookies;
using testing::Bytes;
using testing::Concat;
using testing::FromHex;
using testing::ToHex;

Secret SecretFromHex(const char* hex) {
    const Bytes bytes = FromHex(hex);
    Secret secret{};
    EXPECT_EQ(bytes.size(), secret.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), secret.size()), secret.begin());
    return secret;
}

Bytes AddressBytes(const char* text) {
    const auto address = ratelimit::IpAddress::Parse(text);
    EXPECT_TRUE(address) << text;
    const ratelimit::IpAddress parsed = address.value_or(ratelimit::IpAddress{});
    return {parsed.bytes().begin(), parsed.bytes().end()};
}

// A COOKIE option with these data bytes.
Bytes CookieOption(const Bytes& data) {
    return Concat({{0x00, 0x0A, static_cast<std::uint8_t>(data.size() >> 8),
                    static_cast<std::uint8_t>(data.size())},
                   data});
}

// A query's COOKIE option with these data bytes, and the cookie the server reads from it, which
// views the option's bytes: Received(bytes) lasts for the expression it is in; to keep one
// longer, keep the QueryCookie.
class QueryCookie {
public:
    QueryCookie(const Bytes& data) : option_(CookieOption(data)) {}  // NOLINT: implicit
    [[nodiscard]] ReceivedCookie received() const { return cookies::ReadCookie(option_); }

private:
    Bytes option_;
};

ReceivedCookie Received(const QueryCookie& cookie) { return cookie.received(); }

Bytes ReplyBytes(const cookies::CookieCheck& check) {
    const auto wire = check.reply.wire();
    return {wire.begin(), wire.end()};
}

// The cookie data a client sends back after this reply: the option's data without its code and
// length.
Bytes SentBack(const cookies::CookieCheck& check) {
    const Bytes reply = ReplyBytes(check);
    return {reply.begin() + 4, reply.end()};
}

constexpr const char* kSecret1 = "e5e973e5a6b2a43f48e7dc849e37bfcf";

// RFC 9018 Appendix A: each exchange's query cookie, client, secrets and time, and the cookie
// the server's reply carries.
TEST(ServerCookies, RfcTestVectors) {
    struct Case {
        const char* what;
        const char* secret;
        const char* previous;  // nullptr: none
        const char* client;
        const char* queryCookie;
        std::uint32_t now;
        CookieOutcome outcome;
        const char* replyCookie;
    };
    const Case cases[] = {
        {"A.1 learning a new server cookie", kSecret1, nullptr, "198.51.100.100",
         "2464c4abcf10c957", 1559731985, CookieOutcome::ClientOnly,
         "2464c4abcf10c957 010000005cf79f111f8130c3eee29480"},
        {"A.2 the same client, forty minutes later, gets a fresh one", kSecret1, nullptr,
         "198.51.100.100", "2464c4abcf10c957 010000005cf79f111f8130c3eee29480", 1559734385,
         CookieOutcome::Valid, "2464c4abcf10c957 010000005cf7a871d4a564a1442aca77"},
        {"A.3 another client, with the reserved bytes set, over an hour later", kSecret1, nullptr,
         "203.0.113.203", "fc93fc62807ddb86 01abcdef5cf78f71a314227b6679ebf5", 1559734700,
         CookieOutcome::Expired, "fc93fc62807ddb86 010000005cf7a9acf73a7810aca2381e"},
        {"A.4 an IPv6 client after a rotation", "445536bcd2513298075a5d379663c962",
         "dd3bdf9344b678b185a6f5cb60fca715", "2001:db8:220:1:59de:d0f4:8769:82b8",
         "22681ab97d52c298 010000005cf7c57926556bd0934c72f8", 1559741961, CookieOutcome::Valid,
         "22681ab97d52c298 010000005cf7c609a6bb79d16625507a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CookieSecrets secrets{.current = SecretFromHex(c.secret)};
        if (c.previous) secrets.previous = SecretFromHex(c.previous);
        ServerCookies cookies(secrets);
        const auto check =
            cookies.Check(Received(FromHex(c.queryCookie)), AddressBytes(c.client), c.now);
        EXPECT_EQ(check.outcome, c.outcome);
        EXPECT_EQ(ToHex(ReplyBytes(check)), ToHex(CookieOption(FromHex(c.replyCookie))));
    }
    // A.3's cookie is this server's: within its hour it verifies, reserved bytes and all.
    ServerCookies cookies({.current = SecretFromHex(kSecret1)});
    const auto fresh = cookies.Check(Received(FromHex("fc93fc62807ddb86 01abcdef5cf78f71"
                                                      "a314227b6679ebf5")),
                                     AddressBytes("203.0.113.203"), 0x5cf78f71 + 60);
    EXPECT_EQ(fresh.outcome, CookieOutcome::Valid);
}

TEST(CookieOption, EveryLengthFromZeroToFortyFour) {
    ServerCookies cookies({.current = SecretFromHex(kSecret1)});
    const Bytes address = AddressBytes("192.0.2.1");
    for (std::size_t length = 0; length <= 44; ++length) {
        SCOPED_TRACE(length);
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 1);
        const QueryCookie query(data);
        const ReceivedCookie received = query.received();
        const auto check = cookies.Check(received, address, 1559731985);
        if (length == 8) {
            EXPECT_EQ(received.status, ReceivedCookie::Status::ClientOnly);
            EXPECT_EQ(check.outcome, CookieOutcome::ClientOnly);
        } else if (length >= 16 && length <= 40) {
            EXPECT_EQ(received.status, ReceivedCookie::Status::WithServer);
            EXPECT_EQ(received.server.size(), length - 8);
            EXPECT_EQ(check.outcome, CookieOutcome::Bad);  // not ours
        } else {
            EXPECT_EQ(received.status, ReceivedCookie::Status::Malformed);
            EXPECT_EQ(check.outcome, CookieOutcome::FormatError);
            EXPECT_TRUE(check.reply.wire().empty());
            continue;
        }
        // Every cookie that is not malformed is answered with the client's cookie and a fresh
        // server cookie that verifies on the next query.
        const Bytes reply = ReplyBytes(check);
        ASSERT_EQ(reply.size(), 4u + 8 + 16);
        EXPECT_EQ(Bytes(reply.begin() + 4, reply.begin() + 12),
                  Bytes(data.begin(), data.begin() + 8));
        const auto next =
            cookies.Check(Received(Bytes(reply.begin() + 4, reply.end())), address, 1559731985 + 1);
        EXPECT_EQ(next.outcome, CookieOutcome::Valid);
        EXPECT_EQ(ToHex(ReplyBytes(next)), ToHex(reply));  // fresh: echoed as it came
    }
}

TEST(CookieOption, OnlyTheFirstCookieAmongTheOptionsCounts) {
    const Bytes other = FromHex("00 08 00 04 00 01 18 00");  // client subnet, say
    const Bytes client = FromHex("0102030405060708");
    struct Case {
        const char* what;
        Bytes options;
        ReceivedCookie::Status status;
    };
    const Case cases[] = {
        {"none", {}, ReceivedCookie::Status::Absent},
        {"another option alone", other, ReceivedCookie::Status::Absent},
        {"after another option", Concat({other, CookieOption(client)}),
         ReceivedCookie::Status::ClientOnly},
        {"a malformed one first", Concat({CookieOption(FromHex("01")), CookieOption(client)}),
         ReceivedCookie::Status::Malformed},
        {"a good one first", Concat({CookieOption(client), CookieOption(FromHex("01"))}),
         ReceivedCookie::Status::ClientOnly},
        {"cut short", Bytes{0x00, 0x0A, 0x00, 0x08, 0x01, 0x02}, ReceivedCookie::Status::Absent},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cookies::ReadCookie(c.options).status, c.status) << c.what;
    }
}

TEST(CookieOption, ComesFromTheQuerysOptRecordAndGoesIntoTheReplys) {
    const Bytes cookie = FromHex("2464c4abcf10c957");
    const Bytes query = testing::WithOpt(testing::MakeQuery(7, "host.example.com", 1), 1232, 0,
                                         CookieOption(cookie));
    responder::ParsedQuery parsed;
    ASSERT_EQ(responder::ParseQuery(query, parsed), responder::ParseOutcome::Query);
    const auto edns = responder::ReadEdns(parsed);
    ASSERT_EQ(edns.status, responder::EdnsQuery::Status::Present);
    const auto received = cookies::ReadCookie(edns.options);
    ASSERT_EQ(received.status, ReceivedCookie::Status::ClientOnly);
    EXPECT_EQ(ToHex(Bytes(received.client.begin(), received.client.end())), ToHex(cookie));

    ServerCookies cookies({.current = SecretFromHex(kSecret1)});
    const auto check = cookies.Check(received, AddressBytes("198.51.100.100"), 1559731985);
    std::array<std::uint8_t, 64> buffer{};
    wire::Writer out(buffer);
    responder::WriteOpt(out, cookies::kBadCookieExtendedRcode, true, check.reply.wire());
    ASSERT_TRUE(out.ok());
    const Bytes written(out.written().begin(), out.written().end());
    EXPECT_EQ(ToHex(written), ToHex(FromHex("00 0029 04D0 01 00 8000 001C 000A 0018"
                                            "2464c4abcf10c957 010000005cf79f111f8130c3eee29480")));
}

TEST(ServerCookies, ForgedAndReplayedCookiesAreBad) {
    const Secret secret = SecretFromHex(kSecret1);
    ServerCookies cookies({.current = secret});
    const Bytes address = AddressBytes("198.51.100.100");
    const std::uint32_t now = 1559731985;
    const Bytes good = SentBack(cookies.Check(Received(FromHex("2464c4abcf10c957")), address, now));
    ASSERT_EQ(cookies.Check(Received(good), address, now).outcome, CookieOutcome::Valid);

    // Any bit changed anywhere, client cookie and server cookie alike.
    for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
        Bytes forged = good;
        forged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_EQ(cookies.Check(Received(forged), address, now).outcome, CookieOutcome::Bad)
            << "bit " << bit;
    }
    struct Case {
        const char* what;
        Bytes cookie;
        const char* client;
        CookieOutcome outcome;
    };
    const Case cases[] = {
        {"replayed from another address", good, "198.51.100.101", CookieOutcome::Bad},
        {"replayed from an IPv6 address", good, "2001:db8::1", CookieOutcome::Bad},
        {"with another client cookie",
         Concat({FromHex("0000000000000000"), Bytes(good.begin() + 8, good.end())}),
         "198.51.100.100", CookieOutcome::Bad},
        {"with bytes after it", Concat({good, FromHex("00000000 00000000")}), "198.51.100.100",
         CookieOutcome::Bad},
        {"cut to eight bytes of server cookie", Bytes(good.begin(), good.begin() + 16),
         "198.51.100.100", CookieOutcome::Bad},
        {"of another version",
         Concat({Bytes(good.begin(), good.begin() + 8), FromHex("02"),
                 Bytes(good.begin() + 9, good.end())}),
         "198.51.100.100", CookieOutcome::Bad},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cookies.Check(Received(c.cookie), AddressBytes(c.client), now).outcome, c.outcome)
            << c.what;
    }
    // Another server's secret.
    ServerCookies other({.current = SecretFromHex("00112233445566778899aabbccddeeff")});
    EXPECT_EQ(other.Check(Received(good), address, now).outcome, CookieOutcome::Bad);
}

TEST(ServerCookies, ACookieLivesAnHourAndIsRenewedAfterHalfOfIt) {
    ServerCookies cookies({.current = SecretFromHex(kSecret1)});
    const Bytes address = AddressBytes("192.0.2.53");
    const QueryCookie clientOnly(FromHex("0102030405060708"));
    // A cookie stamped at `stamped`, checked at `now`.
    const auto checkAt = [&](std::uint32_t stamped, std::uint32_t now) {
        const Bytes option = ReplyBytes(cookies.Check(clientOnly.received(), address, stamped));
        return cookies.Check(Received(Bytes(option.begin() + 4, option.end())), address, now);
    };
    struct Case {
        const char* what;
        std::uint32_t stamped;
        std::uint32_t now;
        CookieOutcome outcome;
        bool echoed;
    };
    const std::uint32_t t = 1'700'000'000;
    const Case cases[] = {
        {"this second", t, t, CookieOutcome::Valid, true},
        {"half an hour old", t - 1800, t, CookieOutcome::Valid, true},
        {"a second more", t - 1801, t, CookieOutcome::Valid, false},
        {"an hour old", t - 3600, t, CookieOutcome::Valid, false},
        {"an hour and a second old", t - 3601, t, CookieOutcome::Expired, false},
        {"a day old", t - 86400, t, CookieOutcome::Expired, false},
        {"five minutes ahead", t + 300, t, CookieOutcome::Valid, true},
        {"five minutes and a second ahead", t + 301, t, CookieOutcome::Expired, false},
        {"an hour old across the wrap of the timestamp", 0xFFFFFFFFu - 1000, 2599,
         CookieOutcome::Valid, false},
        {"and an hour and a second", 0xFFFFFFFFu - 1000, 2600, CookieOutcome::Expired, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes sent = ReplyBytes(cookies.Check(clientOnly.received(), address, c.stamped));
        const auto check = checkAt(c.stamped, c.now);
        EXPECT_EQ(check.outcome, c.outcome);
        EXPECT_EQ(ReplyBytes(check) == sent, c.echoed);
        // A renewed cookie is stamped now, and verifies.
        const Bytes reply = ReplyBytes(check);
        const auto again =
            cookies.Check(Received(Bytes(reply.begin() + 4, reply.end())), address, c.now);
        EXPECT_EQ(again.outcome, CookieOutcome::Valid);
    }
}

TEST(ServerCookies, ThePreviousSecretIsAcceptedOneRotationLong) {
    const Secret a = SecretFromHex("000102030405060708090a0b0c0d0e0f");
    const Secret b = SecretFromHex("101112131415161718191a1b1c1d1e1f");
    const Secret c = SecretFromHex("202122232425262728292a2b2c2d2e2f");
    CookieSecrets secrets{.current = a};
    ServerCookies cookies(secrets);
    const Bytes address = AddressBytes("2001:db8::53");
    const std::uint32_t now = 1'700'000'000;
    const Bytes option =
        ReplyBytes(cookies.Check(Received(FromHex("0807060504030201")), address, now));
    const QueryCookie madeWithA(Bytes(option.begin() + 4, option.end()));
    const auto serverPart = [](const cookies::CookieCheck& check) {
        const Bytes reply = ReplyBytes(check);
        return Bytes(reply.begin() + 12, reply.end());
    };

    secrets = cookies::Rotated(secrets, b);
    EXPECT_EQ(secrets.current, b);
    EXPECT_EQ(secrets.previous, a);
    cookies.SetSecrets(secrets);
    const auto afterOne = cookies.Check(madeWithA.received(), address, now + 10);
    EXPECT_EQ(afterOne.outcome, CookieOutcome::Valid);
    // Renewed with the new secret at once, though young.
    EXPECT_NE(serverPart(afterOne), Bytes(option.begin() + 12, option.end()));
    EXPECT_EQ(cookies.Check(Received(SentBack(afterOne)), address, now + 10).outcome,
              CookieOutcome::Valid);

    cookies.SetSecrets(cookies::Rotated(secrets, c));
    EXPECT_EQ(cookies.Check(madeWithA.received(), address, now + 20).outcome, CookieOutcome::Bad);
    // Fresh secrets differ.
    EXPECT_NE(cookies::NewSecret(), cookies::NewSecret());
}

TEST(ServerCookies, BadCookieOnlyForAClientThatSentOneAndOnlyInPlaceOfASlip) {
    struct Case {
        CookieOutcome outcome;
        bool overUdp;
        bool slipped;
        bool badCookie;
    };
    const Case cases[] = {
        {CookieOutcome::Bad, true, true, true},          {CookieOutcome::Expired, true, true, true},
        {CookieOutcome::Bad, true, false, false},        // within the rate: answered
        {CookieOutcome::Bad, false, true, false},        // over TCP: always answered
        {CookieOutcome::ClientOnly, true, true, false},  // has not shown it handles BADCOOKIE
        {CookieOutcome::NoCookie, true, true, false},    {CookieOutcome::Valid, true, true, false},
        {CookieOutcome::FormatError, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cookies::AnswerBadCookie(c.outcome, c.overUdp, c.slipped), c.badCookie)
            << static_cast<int>(c.outcome) << " udp " << c.overUdp << " slipped " << c.slipped;
    }
    EXPECT_TRUE(cookies::ProvesAddress(CookieOutcome::Valid));
    for (const auto outcome : {CookieOutcome::NoCookie, CookieOutcome::ClientOnly,
                               CookieOutcome::Expired, CookieOutcome::Bad}) {
        EXPECT_FALSE(cookies::ProvesAddress(outcome));
    }
}

TEST(ServerCookies, CheckingAllocatesNothing) {
    ASSERT_TRUE(cryptoCounted) << "the crypto library allocated before the tests began";
    // The counting sees the library's allocations: making the context is one.
    cryptoAllocations = 0;
    countingCrypto = true;
    ServerCookies cookies(
        {.current = SecretFromHex(kSecret1), .previous = SecretFromHex(kSecret1)});
    countingCrypto = false;
    EXPECT_GT(cryptoAllocations.load(), 0u);
    const Bytes v4 = AddressBytes("192.0.2.1");
    const Bytes v6 = AddressBytes("2001:db8::1");
    const Bytes fresh = ReplyBytes(cookies.Check(Received(FromHex("0102030405060708")), v4, 100));
    // The option bytes stay put while the received cookies view them.
    std::vector<Bytes> options;
    for (const Bytes& data :
         {FromHex("0102030405060708"), Bytes(fresh.begin() + 4, fresh.end()),
          FromHex("0102030405060708 01000000 00000064 0000000000000000"), FromHex("01")}) {
        options.push_back(CookieOption(data));
    }
    std::vector<ReceivedCookie> received;
    for (const Bytes& option : options) received.push_back(cookies::ReadCookie(option));

    std::size_t allocations = 0;
    int valid = 0;
    {
        const testing::AllocationCounter counter;
        cryptoAllocations = 0;
        countingCrypto = true;
        for (int i = 0; i < 1000; ++i) {
            for (const auto& query : received) {
                const auto& address = i % 2 ? v6 : v4;
                valid += cookies.Check(query, address, 100 + static_cast<std::uint32_t>(i % 60))
                             .outcome == CookieOutcome::Valid;
            }
        }
        countingCrypto = false;
        allocations = counter.count() + cryptoAllocations;
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(valid, 500);  // the fresh cookie, from the address it was made for
}

}  // namespace
}  // namespace corvane
