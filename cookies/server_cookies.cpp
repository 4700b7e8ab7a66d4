#include "cookies/server_cookies.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "responder/wire.h"

namespace corvane::cookies {

namespace {

// RFC 9018 section 4.
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kHashSize = 8;
constexpr std::size_t kMaxAddressSize = 16;
// RFC 9018 section 4.3: a cookie is valid for an hour, a clock up to five minutes ahead of ours
// is tolerated, and a cookie over half an hour old is replaced by a fresh one.
constexpr std::int64_t kLifetime = 3600;
constexpr std::int64_t kFutureSkew = 300;
constexpr std::int64_t kRenewAfter = 1800;

// The age of a timestamp in serial number arithmetic (RFC 1982), which the 32-bit timestamp
// wraps by: negative for one ahead of now.
std::int64_t Age(std::uint32_t timestamp, std::uint32_t now) {
    return static_cast<std::int32_t>(now - timestamp);
}

std::uint32_t TimestampOf(std::span<const std::uint8_t> server) {
    wire::Reader in(server.subspan(4, 4));
    return in.u32();
}

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("DNS cookies: ") + what);
}

}  // namespace

Secret NewSecret() {
    Secret secret{};
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
        Fail("no random bytes for a secret");
    }
    return secret;
}

CookieSecrets Rotated(const CookieSecrets& secrets, const Secret& next) {
    return {.current = next, .previous = secrets.current};
}

bool AnswerBadCookie(CookieOutcome outcome, bool overUdp, bool slipped) {
    const bool sentOne = outcome == CookieOutcome::Expired || outcome == CookieOutcome::Bad;
    return overUdp && slipped && sentOne;
}

ServerCookies::ServerCookies(const CookieSecrets& secrets) : secrets_(secrets) {
    EVP_MAC* siphash = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (siphash == nullptr) Fail("the crypto library has no SipHash");
    mac_ = EVP_MAC_CTX_new(siphash);
    EVP_MAC_free(siphash);  // the context keeps its own reference
    if (mac_ == nullptr) Fail("no MAC context");
    // SipHash-2-4 (the library's default rounds) with the 64-bit output of RFC 9018.
    std::size_t size = kHashSize;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(mac_, params) != 1) {
        EVP_MAC_CTX_free(mac_);
        Fail("SipHash does not take a 64-bit output");
    }
}

ServerCookies::~ServerCookies() { EVP_MAC_CTX_free(mac_); }

std::array<std::uint8_t, 8> ServerCookies::Hash(const Secret& secret, const ClientCookie& client,
                                                std::span<const std::uint8_t, 8> versionToTimestamp,
                                                std::span<const std::uint8_t> clientAddress) {
    // RFC 9018 section 4.2: Client Cookie | Version | Reserved | Timestamp | Client-IP.
    std::array<std::uint8_t, kClientCookieSize + 8 + kMaxAddressSize> input{};
    const std::size_t addressSize = std::min(clientAddress.size(), kMaxAddressSize);
    auto end = std::copy(client.begin(), client.end(), input.begin());
    end = std::copy(versionToTimestamp.begin(), versionToTimestamp.end(), end);
    end = std::copy_n(clientAddress.begin(), addressSize, end);

    std::array<std::uint8_t, kHashSize> hash{};
    std::size_t written = 0;
    // Keying the kept context again is how it starts a new MAC without allocating.
    const bool done =
        EVP_MAC_init(mac_, secret.data(), secret.size(), nullptr) == 1 &&
        EVP_MAC_update(mac_, input.data(), static_cast<std::size_t>(end - input.begin())) == 1 &&
        EVP_MAC_final(mac_, hash.data(), &written, hash.size()) == 1 && written == hash.size();
    if (!done) Fail("SipHash failed");
    return hash;
}

std::array<std::uint8_t, kServerCookieSize> ServerCookies::Make(
    const ClientCookie& client, std::span<const std::uint8_t> clientAddress, std::uint32_t now) {
    std::array<std::uint8_t, kServerCookieSize> server{};
    wire::Writer out(server);
    out.u8(kVersion);
    out.u8(0);  // reserved, three bytes
    out.u16(0);
    out.u32(now);
    const auto prefix = std::span(server).first<8>();
    const auto hash = Hash(secrets_.current, client, prefix, clientAddress);
    std::copy(hash.begin(), hash.end(), server.begin() + 8);
    return server;
}

ServerCookies::Verdict ServerCookies::Verify(const ClientCookie& client,
                                             std::span<const std::uint8_t> server,
                                             std::span<const std::uint8_t> clientAddress) {
    const auto prefix = server.first<8>();
    const auto received = server.subspan<8, kHashSize>();
    // Compared in constant time, so that the time taken tells nothing of how much matched.
    const auto matches = [&](const Secret& secret) {
        const auto hash = Hash(secret, client, prefix, clientAddress);
        return CRYPTO_memcmp(hash.data(), received.data(), kHashSize) == 0;
    };
    if (matches(secrets_.current)) return Verdict::Current;
    if (secrets_.previous && matches(*secrets_.previous)) return Verdict::Previous;
    return Verdict::None;
}

CookieCheck ServerCookies::Check(const ReceivedCookie& received,
                                 std::span<const std::uint8_t> clientAddress, std::uint32_t now) {
    using Status = ReceivedCookie::Status;
    switch (received.status) {
        case Status::Absent:
            return {.outcome = CookieOutcome::NoCookie};
        case Status::Malformed:
            return {.outcome = CookieOutcome::FormatError};
        case Status::ClientOnly:
        case Status::WithServer:
            break;
    }
    CookieCheck check;
    check.outcome = CookieOutcome::ClientOnly;
    bool echo = false;
    const auto& server = received.server;
    if (received.status == Status::WithServer) {
        // Only our own version and size can be ours; anything else is another server's.
        const Verdict verdict = server.size() == kServerCookieSize && server[0] == kVersion
                                    ? Verify(received.client, server, clientAddress)
                                    : Verdict::None;
        const std::int64_t age = Age(TimestampOf(server), now);
        if (verdict == Verdict::None) {
            check.outcome = CookieOutcome::Bad;
        } else if (age > kLifetime || age < -kFutureSkew) {
            check.outcome = CookieOutcome::Expired;
        } else {
            check.outcome = CookieOutcome::Valid;
            echo = verdict == Verdict::Current && age <= kRenewAfter;
        }
    }
    if (echo) {
        check.reply = ReplyCookie(received.client, server.first<kServerCookieSize>());
    } else {
        const auto fresh = Make(received.client, clientAddress, now);
        check.reply = ReplyCookie(received.client, fresh);
    }
    return check;
}

}  // namespace corvane::cookies
