#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "service/udp_service.h"

namespace corvane {
namespace {

// The socket asks never to fragment replies: they leave with DF set and the path MTU is ignored,
// so a forged "fragmentation needed" cannot make the service split them.
TEST(UdpService, SocketAsksNeverToFragmentReplies) {
    service::UdpService udp("127.0.0.1", 0);
    int mode = -1;
    socklen_t length = sizeof mode;
    ASSERT_EQ(::getsockopt(udp.fd(), IPPROTO_IP, IP_MTU_DISCOVER, &mode, &length), 0);
    EXPECT_EQ(mode, IP_PMTUDISC_PROBE);
}

// The same over IPv6, where a forged "packet too big" is what would make the sender fragment;
// and the socket takes IPv6 alone, so that it never answers IPv4 from an address of its own.
TEST(UdpService, Ipv6SocketAsksNeverToFragmentAndTakesIpv6Only) {
    service::UdpService udp("::1", 0);
    EXPECT_EQ(udp.local().family(), AF_INET6);
    EXPECT_NE(udp.port(), 0);
    int mode = -1;
    socklen_t length = sizeof mode;
    ASSERT_EQ(::getsockopt(udp.fd(), IPPROTO_IPV6, IPV6_MTU_DISCOVER, &mode, &length), 0);
    EXPECT_EQ(mode, IPV6_PMTUDISC_PROBE);
    int only = 0;
    length = sizeof only;
    ASSERT_EQ(::getsockopt(udp.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &only, &length), 0);
    EXPECT_EQ(only, 1);
}

}  // namespace
}  // namespace corvane
