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

}  // namespace
}  // namespace corvane
