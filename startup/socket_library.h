// The host's socket library as the start-up sees it: whether UDP sockets can be made at all, and
// the machine's IPv4 addresses that the operator may bind the service to.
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
    int family = 0;                           // AF_INET, AF_INET6, AF_PACKET, ... (0: none)
    std::array<std::uint8_t, 4> ipv4Bytes{};  // in network order; meaningful for AF_INET only
};

// The IPv4 addresses among `reported`, in dotted decimal, in the order given, each once.
std::vector<std::string> AddressList(std::span<const InterfaceAddress> reported);

// The IPv4 addresses of the machine's interfaces, loopback included, in the order the system
// reports them, each once; empty when the interfaces cannot be read.
std::vector<std::string> ListLocalAddresses();

}  // namespace corvane::startup
