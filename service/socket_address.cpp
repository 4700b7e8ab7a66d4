/*
 * Turns numeric IP text into a socket address and back, and reads or changes the port and address
 * inside it. The family stored in `storage` decides which sockaddr layout each member function
 * casts to. ParseIpAddress fills `storage` and `length` together, and the text functions need
 * both. With any other family, as in a default-constructed object, the port reads as 0 and setting
 * it does nothing.
 */
#include "service/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace corvane::service {

// The port is kept in network byte order and converted here and in setPort, so callers see host
// order: 53 is stored as the bytes 0, 53.
std::uint16_t SocketAddress::port() const {
    if (family() == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    if (family() == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return 0;
}

void SocketAddress::setPort(std::uint16_t port) {
    if (family() == AF_INET) reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
    if (family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

bool SocketAddress::isUnspecified() const {
    if (family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    if (family() == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
        return IN6_IS_ADDR_UNSPECIFIED(&address);
    }
    return false;
}

// Compares field by field, leaving out the IPv6 flow label and padding bytes. Families other than
// IPv4 and IPv6 end in false, so a default-constructed address does not even equal itself.
bool SocketAddress::operator==(const SocketAddress& other) const {
    if (family() != other.family() || port() != other.port()) return false;
    if (family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&other.storage)->sin_addr.s_addr;
    }
    if (family() == AF_INET6) {
        const auto* mine = reinterpret_cast<const sockaddr_in6*>(&storage);
        const auto* theirs = reinterpret_cast<const sockaddr_in6*>(&other.storage);
        return std::memcmp(&mine->sin6_addr, &theirs->sin6_addr, sizeof mine->sin6_addr) == 0 &&
               mine->sin6_scope_id == theirs->sin6_scope_id;
    }
    return false;
}

std::optional<SocketAddress> ParseIpAddress(const std::string& text, std::uint16_t port) {
    SocketAddress address;
    if (text.find(':') == std::string::npos) {
        // inet_pton, unlike the resolver's reading, takes only four decimal bytes: no "127.1",
        // no octal or hexadecimal parts.
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        if (::inet_pton(AF_INET, text.c_str(), &ipv4.sin_addr) != 1) return std::nullopt;
        std::memcpy(&address.storage, &ipv4, sizeof ipv4);
        address.length = sizeof ipv4;
    } else {
        // getaddrinfo reads the scope of a link-local address too, by interface name or number;
        // AI_NUMERICHOST keeps it from ever asking a resolver.
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* found = nullptr;
        if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
        // `length` stays 0 unless a result is copied, which lets the list be freed before the
        // failure return below.
        if (found->ai_family == AF_INET6 && found->ai_addrlen == sizeof(sockaddr_in6)) {
            std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
            address.length = found->ai_addrlen;
        }
        ::freeaddrinfo(found);
        if (address.length == 0) return std::nullopt;
    }
    // Must follow the copy: setPort goes by the family, which is unset until then.
    address.setPort(port);
    return address;
}

std::string AddressText(const SocketAddress& address) {
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(address.get(), address.length, host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
        return "?";
    }
    return host;
}

std::string EndpointText(const SocketAddress& address) {
    const std::string host = AddressText(address);
    const std::string port = std::to_string(address.port());
    // Brackets keep the address's own colons apart from the port's. A default-constructed address
    // gives "?:0".
    return address.family() == AF_INET6 ? "[" + host + "]:" + port : host + ":" + port;
}

}  // namespace corvane::service
