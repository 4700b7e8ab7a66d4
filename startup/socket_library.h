// The host's socket library as the start-up sees it: whether UDP sockets can be made at all, and
// the machine's addresses that the operator may bind the service to.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::startup {

// Shown when no socket can be made; the program then ends.
inline constexpr const char* kSocketLibraryError = "Winsock.dll Error.";

// True when a UDP socket can be opened (and is closed again at once).
bool CheckSocketLibrary();

// One address of one interface, as the system reports it.
struct InterfaceAddress {
    int family = 0;                            // AF_INET, AF_INET6, AF_PACKET, ... (0: none)
    std::array<std::uint8_t, 4> ipv4Bytes{};   // in network order; meaningful for AF_INET only
    std::array<std::uint8_t, 16> ipv6Bytes{};  // in network order; meaningful for AF_INET6 only
    std::string interfaceName;                 // names the scope of a link-local IPv6 address
};

// The IPv4 addresses among `reported`, in dotted decimal, then the IPv6 ones, in their
// canonical text (RFC 5952), a link-local one with its interface (fe80::1%eth0, which it needs
// to be bound); each family in the order given, each address once.
std::vector<std::string> AddressList(std::span<const InterfaceAddress> reported);

// The addresses of the machine's interfaces, loopback included, as AddressList lists them;
// empty when the interfaces cannot be read.
std::vector<std::string> ListLocalAddresses();

}  // namespace corvane::startup
