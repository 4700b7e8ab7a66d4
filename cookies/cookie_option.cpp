/*
 * Walks a query's EDNS options to the first COOKIE option and sorts its data by length into a
 * client cookie alone, one with a server cookie, or malformed; for the reply it lays out the whole
 * option in a fixed buffer.
 */
#include "cookies/cookie_option.h"

#include <algorithm>

#include "responder/wire.h"

namespace corvane::cookies {

namespace {

// RFC 7873 section 5.2.2: a client cookie alone, or with a server cookie of 8 to 32 bytes.
ReceivedCookie FromOptionData(std::span<const std::uint8_t> data) {
    const std::size_t size = data.size();
    const bool clientOnly = size == kClientCookieSize;
    const bool withServer = size >= kClientCookieSize + kMinServerCookieSize &&
                            size <= kClientCookieSize + kMaxServerCookieSize;
    if (!clientOnly && !withServer) return {.status = ReceivedCookie::Status::Malformed};
    ReceivedCookie cookie;
    std::copy_n(data.begin(), kClientCookieSize, cookie.client.begin());
    if (clientOnly) {
        cookie.status = ReceivedCookie::Status::ClientOnly;
    } else {
        cookie.status = ReceivedCookie::Status::WithServer;
        cookie.server = data.subspan(kClientCookieSize);
    }
    return cookie;
}

}  // namespace

ReceivedCookie ReadCookie(std::span<const std::uint8_t> options) {
    wire::Reader in(options);
    while (in.ok() && in.remaining() > 0) {
        const std::uint16_t code = in.u16();
        const auto data = in.bytes(in.u16());
        // An option cut short, even a COOKIE one, ends as Absent and not Malformed: the cookie's
        // size is judged only once its data was read in full.
        if (!in.ok()) break;
        if (code == kCookieOptionCode) return FromOptionData(data);
    }
    return {};
}

ReplyCookie::ReplyCookie(const ClientCookie& client,
                         std::span<const std::uint8_t, kServerCookieSize> server) {
    wire::Writer out(bytes_);
    out.u16(kCookieOptionCode);
    // The length counts the data alone, 8 + 16 = 24, without the four bytes of code and length;
    // size_ ends at 28, the whole buffer.
    out.u16(kClientCookieSize + kServerCookieSize);
    out.bytes(client);
    out.bytes(server);
    size_ = out.size();
}

}  // namespace corvane::cookies
