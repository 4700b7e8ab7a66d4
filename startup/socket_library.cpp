#include "startup/socket_library.h"

#include <arpa/inet.h>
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

namespace {

std::string Ipv6Text(const InterfaceAddress& entry) {
    in6_addr address{};
    std::memcpy(&address, entry.ipv6Bytes.data(), sizeof address);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    std::string listed = text;
    if (IN6_IS_ADDR_LINKLOCAL(&address) && !entry.interfaceName.empty()) {
        listed += '%' + entry.interfaceName;
    }
    return listed;
}

void AddOnce(std::vector<std::string>& list, std::string address) {
    // An address on two interfaces (or reported twice) is one choice for the operator.
    if (std::find(list.begin(), list.end(), address) == list.end()) {
        list.push_back(std::move(address));
    }
}

}  // namespace

std::vector<std::string> AddressList(std::span<const InterfaceAddress> reported) {
    std::vector<std::string> list;
    for (const InterfaceAddress& entry : reported) {
        if (entry.family != AF_INET) continue;
        const auto& b = entry.ipv4Bytes;
        AddOnce(list, std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' +
                          std::to_string(b[2]) + '.' + std::to_string(b[3]));
    }
    for (const InterfaceAddress& entry : reported) {
        if (entry.family == AF_INET6) AddOnce(list, Ipv6Text(entry));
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
            } else if (address.family == AF_INET6) {
                sockaddr_in6 ipv6{};
                std::memcpy(&ipv6, entry->ifa_addr, sizeof ipv6);
                std::memcpy(address.ipv6Bytes.data(), &ipv6.sin6_addr, address.ipv6Bytes.size());
                address.interfaceName = entry->ifa_name ? entry->ifa_name : "";
            }
        }
        reported.push_back(std::move(address));
    }
    ::freeifaddrs(interfaces);
    return AddressList(reported);
}

}  // namespace corvane::startup
