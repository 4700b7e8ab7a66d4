#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "startup/socket_library.h"

namespace corvane {
namespace {

using startup::InterfaceAddress;

InterfaceAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {AF_INET, {a, b, c, d}};
}

TEST(AddressList, ListsTheIpv4AddressesInOrderOnce) {
    const InterfaceAddress none{};  // an interface without an address
    const InterfaceAddress v6{AF_INET6, {0x20, 0x01, 0x0d, 0xb8}};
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
         {"127.0.0.1"}},
        {"nothing reported", {}, {}},
        {"no IPv4 address at all", {link, v6}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startup::AddressList(c.reported), c.listed) << c.what;
    }
}

TEST(AddressList, ReadsThisMachinesInterfacesWithLoopback) {
    const auto addresses = startup::ListLocalAddresses();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()).size(), addresses.size());
    for (const std::string& address : addresses) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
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
