// The local addresses the service binds: IPv4 or IPv6, as text and as the system takes them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::service {

// One IP address and port in the form bind() and sendmsg() take. IPv6 addresses keep their
// scope (the interface of a link-local address, written fe80::1%eth0).
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    [[nodiscard]] int family() const { return storage.ss_family; }
    [[nodiscard]] const sockaddr* get() const {
        return reinterpret_cast<const sockaddr*>(&storage);
    }
    [[nodiscard]] sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    [[nodiscard]] std::uint16_t port() const;
    void setPort(std::uint16_t port);
    // The unspecified address (0.0.0.0 or ::), which binds every address of the machine.
    [[nodiscard]] bool isUnspecified() const;
    // The same family, address, scope and port.
    [[nodiscard]] bool operator==(const SocketAddress& other) const;
};

// Reads a numeric IPv4 address (dotted decimal) or IPv6 address (RFC 4291 text, with an
// optional %scope); never looks a name up. None for anything else.
std::optional<SocketAddress> ParseIpAddress(const std::string& text, std::uint16_t port = 0);

// The address as text, IPv6 in its canonical form (RFC 5952) with its scope.
std::string AddressText(const SocketAddress& address);
// The address and port as a client names them: 192.0.2.1:53, [2001:db8::1]:53.
std::string EndpointText(const SocketAddress& address);

}  // namespace corvane::service
