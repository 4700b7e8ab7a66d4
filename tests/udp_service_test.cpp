#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "service/udp_service.h"

namespace corvane {
namespace {

// A forged "fragmentation needed" must not make the service split its replies, and none of its
// replies is ever fragmented: they leave with DF set and the path MTU is ignored.
TEST(UdpService, RepliesAreNeverFragmented) {
    service::UdpService udp("127.0.0.1", 0);
    int mode = -1;
    socklen_t length = sizeof mode;
    ASSERT_EQ(::getsockopt(udp.fd(), IPPROTO_IP, IP_MTU_DISCOVER, &mode, &length), 0);
    EXPECT_EQ(mode, IP_PMTUDISC_PROBE);
}

}  // namespace
}  // namespace corvane
