#include "service/listeners.h"

#include "service/bind.h"

namespace corvane::service {

namespace {

// As for one address: a free port taken on another address is rare, and a few tries find one.
constexpr int kFreePortTries = 16;

}  // namespace

std::vector<std::unique_ptr<Listener>> BindAddresses(const std::vector<std::string>& addresses,
                                                     std::uint16_t port, TcpLimits limits) {
    for (int attempt = 1;; ++attempt) {
        std::vector<std::unique_ptr<Listener>> bound;
        try {
            std::uint16_t chosen = port;
            for (const std::string& address : addresses) {
                auto& listener = *bound.emplace_back(std::make_unique<Listener>());
                BindService(address, chosen, listener.udp, listener.tcp, limits);
                chosen = listener.udp->port();
            }
            return bound;
        } catch (const BindError&) {
            // `bound` goes, and closes what it holds, before another try or the caller's
            // handler.
            if (port != 0 || addresses.size() < 2 || attempt == kFreePortTries) throw;
        }
    }
}

}  // namespace corvane::service
