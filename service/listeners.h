// The service's sockets on several addresses: UDP and TCP on each, all on one port. Each
// address has sockets of its own, so that every reply leaves from the address its query came to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/tcp_service.h"
#include "service/udp_service.h"

namespace corvane::service {

struct Listener {
    std::optional<UdpService> udp;
    std::optional<TcpService> tcp;
};

// Binds UDP and TCP on every address, in the order given, all on `port`. With port 0 the
// first address's UDP socket picks a free port, and the whole set is bound again on another
// when one of the others finds it taken, a few times. Throws BindError with the reason of the
// socket that failed; nothing is then left bound.
std::vector<std::unique_ptr<Listener>> BindAddresses(const std::vector<std::string>& addresses,
                                                     std::uint16_t port, TcpLimits limits = {});

}  // namespace corvane::service
