#include "service/bind.h"

namespace corvane::service {

namespace {

// Free UDP ports whose TCP twin is taken are rare; a few tries find a pair.
constexpr int kFreePortTries = 16;

}  // namespace

void BindService(const std::string& address, std::uint16_t port, std::optional<UdpService>& udp,
                 std::optional<TcpService>& tcp, TcpLimits limits) {
    for (int attempt = 1;; ++attempt) {
        udp.emplace(address, port);
        try {
            tcp.emplace(address, udp->port(), limits);
            return;
        } catch (const BindError&) {
            udp.reset();
            if (port != 0 || attempt == kFreePortTries) throw;
        }
    }
}

}  // namespace corvane::service
