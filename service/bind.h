// Binding the service's two sockets, UDP and TCP, to one address and port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/tcp_service.h"
#include "service/udp_service.h"

namespace corvane::service {

// Binds UDP first, then TCP on the port UDP got. With port 0 UDP picks a free port; when TCP
// finds that port taken it tries again with another, a few times. Throws BindError with the
// reason of the socket that failed; `udp` and `tcp` are then left empty.
void BindService(const std::string& address, std::uint16_t port, std::optional<UdpService>& udp,
                 std::optional<TcpService>& tcp, TcpLimits limits = {});

}  // namespace corvane::service
