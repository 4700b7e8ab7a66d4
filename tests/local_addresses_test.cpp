#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "service/socket_address.h"
#include "startup/socket_library.h"

namespace corvane {
namespace {

using startup::InterfaceAddress;

InterfaceAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {AF_INET, {a, b, c, d}};
}

InterfaceAddress V6(const char* text, const char* interfaceName = "eth0") {
    InterfaceAddress address{AF_INET6};
    inet_pton(AF_INET6, text, address.ipv6Bytes.data());
    address.interfaceName = interfaceName;
    return address;
}

TEST(AddressList, ListsTheIpv4AddressesInOrderOnceThenTheIpv6Ones) {
    const InterfaceAddress none{};  // an interface without an address
    const InterfaceAddress v6 = V6("2001:db8::");
    const InterfaceAddress link{AF_PACKET, {1, 2, 3, 4}};
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> reported;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"two addresses keep the system's order",
         {V4(192, 168, 1, 20), V4(127, 0, 0, 1)},
         {"192.168.1.20", "127.0.0.1"}},
        {"zero bytes and no leading zeros",
         {V4(10, 0, 0, 5), V4(0, 0, 0, 0)},
         {"10.0.0.5", "0.0.0.0"}},
        {"largest bytes", {V4(255, 255, 255, 255)}, {"255.255.255.255"}},
        {"an address on two interfaces is listed once",
         {V4(127, 0, 0, 1), V4(10, 1, 2, 3), V4(127, 0, 0, 1)},
         {"127.0.0.1", "10.1.2.3"}},
        {"other families and address-less interfaces are left out",
         {link, v6, none, V4(127, 0, 0, 1), v6},
         {"127.0.0.1", "2001:db8::"}},
        {"nothing reported", {}, {}},
        {"no IPv4 address at all", {link, v6}, {"2001:db8::"}},
        {"IPv6 after every IPv4 address, each family in the system's order",
         {V6("::1", "lo"), V4(127, 0, 0, 1), V6("2001:db8::5"), V4(192, 168, 1, 20)},
         {"127.0.0.1", "192.168.1.20", "::1", "2001:db8::5"}},
        {"IPv6 in canonical text",
         {V6("2001:0DB8:0000:0000:0001:0000:0000:0001"), V6("fd00:0:0:0:0:0:0:2")},
         {"2001:db8::1:0:0:1", "fd00::2"}},
        {"a link-local address with the interface it belongs to",
         {V6("fe80::fc:ff:fe00:1", "eth0"), V6("fe80::1", "wlan0")},
         {"fe80::fc:ff:fe00:1%eth0", "fe80::1%wlan0"}},
        {"the same link-local address on two links is two choices",
         {V6("fe80::1", "eth0"), V6("fe80::1", "eth1"), V6("fe80::1", "eth0")},
         {"fe80::1%eth0", "fe80::1%eth1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startup::AddressList(c.reported), c.listed) << c.what;
    }
}

TEST(AddressList, ReadsThisMachinesInterfacesWithLoopback) {
    const auto addresses = startup::ListLocalAddresses();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()).size(), addresses.size());
    bool ipv6Seen = false;
    for (const std::string& address : addresses) {
        // Each one as the service takes it, so that picking it binds it.
        const auto parsed = service::ParseIpAddress(address);
        ASSERT_TRUE(parsed.has_value()) << address;
        if (parsed->family() == AF_INET6) ipv6Seen = true;
        EXPECT_TRUE(parsed->family() == AF_INET6 || !ipv6Seen) << address << " after IPv6";
    }
}

TEST(SocketLibrary, PassesWhenASocketCanBeMadeAndFailsWhenNoneCan) {
    EXPECT_TRUE(startup::CheckSocketLibrary());
    // A child that may open no descriptor at all cannot make a socket.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(2);
        _exit(startup::CheckSocketLibrary() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace corvane
