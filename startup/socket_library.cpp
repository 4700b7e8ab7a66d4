#include "startup/socket_library.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace corvane::startup {

bool CheckSocketLibrary() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::vector<std::string> AddressList(std::span<const InterfaceAddress> reported) {
    std::vector<std::string> list;
    for (const InterfaceAddress& entry : reported) {
        if (entry.family != AF_INET) continue;
        const auto& b = entry.ipv4Bytes;
        std::string dotted = std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' +
                             std::to_string(b[2]) + '.' + std::to_string(b[3]);
        // An address on two interfaces (or reported twice) is one choice for the operator.
        if (std::find(list.begin(), list.end(), dotted) == list.end()) {
            list.push_back(std::move(dotted));
        }
    }
    return list;
}

std::vector<std::string> ListLocalAddresses() {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return {};
    std::vector<InterfaceAddress> reported;
    for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        InterfaceAddress address;
        if (entry->ifa_addr) {
            address.family = entry->ifa_addr->sa_family;
            if (address.family == AF_INET) {
                sockaddr_in ipv4{};
                std::memcpy(&ipv4, entry->ifa_addr, sizeof ipv4);
                std::memcpy(address.ipv4Bytes.data(), &ipv4.sin_addr, address.ipv4Bytes.size());
            }
        }
        reported.push_back(address);
    }
    ::freeifaddrs(interfaces);
    return AddressList(reported);
}

}  // namespace corvane::startup
