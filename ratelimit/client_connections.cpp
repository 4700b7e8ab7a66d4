#include "ratelimit/client_connections.h"

#include <algorithm>

namespace corvane::ratelimit {

std::size_t ClientConnections::AddressHash::operator()(const IpAddress& address) const {
    // FNV-1a: the table holds at most the service's few hundred connections, so the spread of
    // the addresses matters more than resisting chosen ones.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::uint8_t byte : address.bytes()) hash = (hash ^ byte) * 0x100000001b3ULL;
    return static_cast<std::size_t>(hash);
}

ClientConnections::ClientConnections(std::uint32_t perClient, std::size_t expected,
                                     std::vector<Prefix> exempt)
    : perClient_(perClient), exempt_(std::move(exempt)) {
    open_.reserve(expected);
}

bool ClientConnections::Open(const IpAddress& client) {
    const bool exempt = std::any_of(exempt_.begin(), exempt_.end(),
                                    [&](const Prefix& prefix) { return prefix.Contains(client); });
    if (exempt) return true;
    std::uint32_t& count = open_[client];
    if (perClient_ != 0 && count >= perClient_) {
        ++refused_;
        return false;
    }
    ++count;
    return true;
}

void ClientConnections::Close(const IpAddress& client) {
    const auto found = open_.find(client);
    if (found == open_.end()) return;  // exempt, or never admitted
    if (--found->second == 0) open_.erase(found);
}

std::uint32_t ClientConnections::OpenFrom(const IpAddress& client) const {
    const auto found = open_.find(client);
    return found == open_.end() ? 0 : found->second;
}

}  // namespace corvane::ratelimit
