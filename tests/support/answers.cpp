#include "tests/support/answers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdexcept>

namespace corvane::testing {

Bytes Reply(const Bytes& query, ZoneLookup& zones, responder::Transport transport,
            std::size_t room) {
    // A UDP reply never takes more than kMaxUdpReply, so a larger buffer would only be cleared
    // for nothing (the random comparisons ask for tens of thousands of replies).
    Bytes out(transport == responder::Transport::Udp ? std::min(room, responder::kMaxUdpReply)
                                                     : room);
    out.resize(BuildReply(query, zones, out, transport));
    return out;
}

Bytes Reply(const Bytes& query, responder::ZoneSource& zones, responder::Transport transport,
            std::size_t room) {
    Bytes out(transport == responder::Transport::Udp ? std::min(room, responder::kMaxUdpReply)
                                                     : room);
    out.resize(responder::BuildReply(query, zones.BeginBatch(), out, transport));
    zones.EndBatch();
    return out;
}

Bytes AddressReply(const Bytes& query, const std::string& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        throw std::invalid_argument("not an address: " + address);
    }
    Bytes reply = query;
    reply[2] = 0x85;
    reply[3] = 0x00;
    reply[7] = 1;
    const Bytes record = FromHex("C0 0C 00 01 00 01 00 00 51 81 00 04");
    reply.insert(reply.end(), record.begin(), record.end());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&parsed.s_addr);
    reply.insert(reply.end(), bytes, bytes + 4);
    return reply;
}

Bytes RefusalReply(const Bytes& query, std::uint8_t rcode) {
    Bytes reply = query;
    reply[2] = static_cast<std::uint8_t>(0x80 | (query[2] & 0x01));
    reply[3] = rcode;
    return reply;
}

std::string AnsweredAddress(const Bytes& reply) {
    if (reply.size() < 16) return {};
    std::string text;
    for (std::size_t i = reply.size() - 4; i < reply.size(); ++i) {
        if (!text.empty()) text += '.';
        text += std::to_string(reply[i]);
    }
    return text;
}

std::optional<Bytes> Ask(UdpClient& client, std::uint16_t port, const Bytes& query, int attempts,
                         int limitSeconds) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        client.Send(port, query);
        for (;;) {
            const auto reply = client.Receive(limitSeconds);
            if (!reply) break;
            if (reply->size() >= 2 && (*reply)[0] == query[0] && (*reply)[1] == query[1]) {
                return reply;
            }
        }
    }
    return std::nullopt;
}

}  // namespace corvane::testing
