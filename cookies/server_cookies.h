// Server cookies as RFC 9018 makes them, so that a client can prove it receives answers at the
// address it queries from, and what a query's cookie means for its answer (RFC 7873 section 5.2).
//
// A server cookie is its version (1), three reserved bytes, a timestamp and SipHash-2-4 of the
// client cookie, those eight bytes and the client's address, keyed by a secret of the server's.
// The secret rotates: the previous one is still accepted, so cookies made before a rotation stay
// valid for their lifetime. One ServerCookies belongs to one thread; threads share the secrets,
// each giving its own the same ones.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "cookies/cookie_option.h"

// OpenSSL's MAC context, kept for the object's life.
struct evp_mac_ctx_st;

namespace corvane::cookies {

// SipHash-2-4 keys are 128 bits.
using Secret = std::array<std::uint8_t, 16>;

struct CookieSecrets {
    Secret current{};                // makes cookies, and verifies them
    std::optional<Secret> previous;  // verifies cookies only
};

// A secret from the system's random source. Throws std::runtime_error when there is none.
Secret NewSecret();
// The secrets after a rotation to `next`: it makes cookies from now on, the current one is
// still accepted, and the one before it is forgotten. Rotate at most once an hour, the lifetime
// of a cookie, so that every cookie handed out stays valid until it expires.
CookieSecrets Rotated(const CookieSecrets& secrets, const Secret& next);

// What a query's COOKIE option means for its answer.
enum class CookieOutcome {
    NoCookie,     // no option: a plain answer without one
    FormatError,  // the option has a length RFC 7873 section 5.2.2 forbids: FORMERR
    ClientOnly,   // a client cookie alone: answered normally, with a fresh server cookie
    Valid,        // a server cookie this server made for this client in the last hour
    Expired,      // this server's, for this client, but over an hour old or from the future
    Bad,          // not made by this server for this client and this client cookie (forged,
                  // replayed from another address, made by another server, or another length)
};

struct CookieCheck {
    CookieOutcome outcome = CookieOutcome::NoCookie;
    // The option for the reply, for every outcome but NoCookie and FormatError: the client's
    // cookie and either the one it sent (valid, less than half an hour old and made with the
    // current secret) or a fresh one.
    ReplyCookie reply;
};

// Whether the answer to a query goes out as BADCOOKIE (with the reply's fresh cookie) instead.
// Only over UDP, and only to a client that has shown it handles cookies by sending a server
// cookie, one that we cannot accept: it asks again with the fresh one (RFC 7873 section 5.3).
// And only in place of an answer the rate limiter would slip: a client that sends no server
// cookie, or sends over TCP, is answered normally (RFC 7873 sections 5.2.3 and 5.2.4), so no
// client is ever kept from its answer by cookies alone.
bool AnswerBadCookie(CookieOutcome outcome, bool overUdp, bool slipped);

// A valid server cookie proves the client's address: its answers are not rate limited.
inline bool ProvesAddress(CookieOutcome outcome) { return outcome == CookieOutcome::Valid; }

class ServerCookies {
public:
    // Makes the MAC context, the only allocation. Throws std::runtime_error when the crypto
    // library has no SipHash.
    explicit ServerCookies(const CookieSecrets& secrets);
    ~ServerCookies();
    ServerCookies(const ServerCookies&) = delete;
    ServerCookies& operator=(const ServerCookies&) = delete;

    void SetSecrets(const CookieSecrets& secrets) { secrets_ = secrets; }

    // The query's cookie checked for the client at `clientAddress` (its 4 or 16 bytes) at
    // `now`, in seconds of Unix time.
    CookieCheck Check(const ReceivedCookie& received, std::span<const std::uint8_t> clientAddress,
                      std::uint32_t now);

    // RFC 9018 section 4.2: the server cookie for this client cookie and address, stamped `now`.
    std::array<std::uint8_t, kServerCookieSize> Make(const ClientCookie& client,
                                                     std::span<const std::uint8_t> clientAddress,
                                                     std::uint32_t now);

private:
    enum class Verdict { Current, Previous, None };
    // Which secret made `server`, a server cookie of kServerCookieSize bytes.
    Verdict Verify(const ClientCookie& client, std::span<const std::uint8_t> server,
                   std::span<const std::uint8_t> clientAddress);
    // The hash of RFC 9018 section 4.2 over the client cookie, the server cookie's first eight
    // bytes and the address.
    std::array<std::uint8_t, 8> Hash(const Secret& secret, const ClientCookie& client,
                                     std::span<const std::uint8_t, 8> versionToTimestamp,
                                     std::span<const std::uint8_t> clientAddress);

    CookieSecrets secrets_;
    evp_mac_ctx_st* mac_ = nullptr;
};

}  // namespace corvane::cookies
