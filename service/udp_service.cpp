#include "service/udp_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "metrics/query_counters.h"

namespace corvane::service {

namespace {

// Datagrams per recvmmsg/sendmmsg. Under load a call takes dozens of datagrams, so a larger
// batch spreads the fixed cost of the two calls and of the check for changes over more queries.
constexpr std::size_t kBatch = 64;
// A datagram can carry up to 65535 bytes; anything beyond the question is read and ignored.
constexpr std::size_t kDatagramLimit = 65535;
// Each datagram of a batch is received into a slot of its own. The slots lie side by side and
// hold any usual query; the rest of a larger datagram goes to an overflow area of the slot's
// own. So the memory the kernel writes in every batch stays small and compact (slots 64 KiB
// apart would each fall on a page of their own, and into the same cache sets).
constexpr std::size_t kSlotSize = 2048;
constexpr std::size_t kOverflowSize = kDatagramLimit - kSlotSize;
// Batches per call before the loop gets back control. Under load, queries keep arriving while
// a batch is answered, so the next receive is tried straight away rather than after another
// wait for readiness: a receive that finds nothing costs less than that wait.
constexpr int kBatchesPerCall = 16;

// Room for a client's address of either family, and no more: the kernel writes one per datagram.
union PeerAddress {
    sockaddr_in ipv4;
    sockaddr_in6 ipv6;
};

std::string BindFailure(const std::string& address, std::uint16_t port, int error) {
    return "Cannot bind UDP port " + std::to_string(port) + " on " + address + ": " +
           std::strerror(error);
}

// Replies leave with DF set and are never fragmented, whatever path MTU an ICMP message claims:
// so no forged "fragmentation needed" can make this server split a reply, the opening for
// forged second fragments (see RFC 9715). A reply is at most kUdpReplyLimit bytes, which
// fits every usual path; behind a smaller one it is lost, and the client asks again as after any
// loss (over TCP, or with a smaller size). Datagrams that cannot be fragmented also need no
// fragment ID, which spares the kernel some work per reply. Failing to set it is harmless: the
// replies then go out as the system's default has them.
//
// Over IPv6 no router fragments, and a reply of at most kUdpReplyLimit bytes fits the smallest
// MTU an IPv6 link may have (1280, RFC 8200 section 5), so the same setting only keeps a forged
// "packet too big" from making the sender fragment.
void KeepRepliesWhole(int fd, int family) {
    if (family == AF_INET6) {
        const int mode = IPV6_PMTUDISC_PROBE;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &mode, sizeof mode);
    } else {
        const int mode = IP_PMTUDISC_PROBE;
        ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
    }
}

}  // namespace

UdpService::UdpService(const std::string& address, std::uint16_t port)
    : address_(address),
      // Not cleared: only the pages that datagrams reach ever become resident.
      receiveSlots_(std::make_unique_for_overwrite<std::uint8_t[]>(kBatch * kSlotSize)),
      receiveOverflow_(std::make_unique_for_overwrite<std::uint8_t[]>(kBatch * kOverflowSize)),
      largeDatagram_(std::make_unique_for_overwrite<std::uint8_t[]>(kDatagramLimit)),
      replyBuffers_(std::make_unique_for_overwrite<std::uint8_t[]>(kBatch * kUdpReplyLimit)) {
    const auto parsed = ParseIpAddress(address, port);
    if (!parsed) {
        throw BindError(BindFailure(address, port, EINVAL) + " (not an IP address)");
    }
    local_ = *parsed;
    fd_ = ::socket(local_.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw BindError(BindFailure(address, port, errno));
    // An IPv6 socket takes IPv6 alone; IPv4 queries come to the IPv4 sockets bound beside it.
    const int on = 1;
    if (local_.family() == AF_INET6) {
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    KeepRepliesWhole(fd_, local_.family());
    if (::bind(fd_, local_.get(), local_.length) != 0) {
        const int error = errno;
        Close();
        throw BindError(BindFailure(address, port, error));
    }
    socklen_t length = sizeof local_.storage;
    ::getsockname(fd_, local_.get(), &length);
    port_ = local_.port();
}

UdpService::~UdpService() { Close(); }

void UdpService::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::span<const std::uint8_t> UdpService::Datagram(std::size_t slot, std::size_t size) {
    const std::uint8_t* start = receiveSlots_.get() + slot * kSlotSize;
    if (size <= kSlotSize) return {start, size};
    // Rare: the datagram is put together in one piece, as the responder reads it.
    std::memcpy(largeDatagram_.get(), start, kSlotSize);
    std::memcpy(largeDatagram_.get() + kSlotSize, receiveOverflow_.get() + slot * kOverflowSize,
                size - kSlotSize);
    return {largeDatagram_.get(), size};
}

void UdpService::HandleReadable() {
    for (int i = 0; i < kBatchesPerCall && fd_ >= 0 && zones_; ++i) {
        if (!HandleBatch()) return;
    }
}

// Receives up to one batch, answers it and sends the replies. Returns false when the socket had
// nothing to read.
bool UdpService::HandleBatch() {
    std::array<mmsghdr, kBatch> in{};
    std::array<std::array<iovec, 2>, kBatch> inVectors{};
    std::array<PeerAddress, kBatch> peers{};
    for (std::size_t i = 0; i < kBatch; ++i) {
        inVectors[i][0] = {receiveSlots_.get() + i * kSlotSize, kSlotSize};
        inVectors[i][1] = {receiveOverflow_.get() + i * kOverflowSize, kOverflowSize};
        in[i].msg_hdr.msg_iov = inVectors[i].data();
        in[i].msg_hdr.msg_iovlen = inVectors[i].size();
        in[i].msg_hdr.msg_name = &peers[i];
        in[i].msg_hdr.msg_namelen = sizeof peers[i];
    }
    const int received = ::recvmmsg(fd_, in.data(), kBatch, 0, nullptr);
    if (received <= 0) return false;

    const responder::ZoneSet& zones = zones_->BeginBatch();
    std::array<mmsghdr, kBatch> out{};
    std::array<iovec, kBatch> outVectors{};
    unsigned replies = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(received); ++i) {
        // A truncated datagram was longer than any DNS message can be: it gets no reply.
        if ((in[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
            if (counters_) counters_->CountReply(responder::Transport::Udp, {});
            continue;
        }
        const std::span<const std::uint8_t> query = Datagram(i, in[i].msg_len);
        if (transfers_) {
            const auto* peer = reinterpret_cast<const sockaddr*>(&peers[i]);
            const Asked asked = WhatIsAsked(query);
            const bool handed = asked == Asked::Ixfr ||
                                (asked == Asked::Soa && transfers_->AnswersSoaQuery(query));
            if (handed && transfers_->TakeDatagram(fd_, query, peer, in[i].msg_hdr.msg_namelen)) {
                continue;
            }
            if (asked == Asked::Soa) transfers_->NoteSoaQuery(query, peer, in[i].msg_hdr.msg_namelen);
        }
        std::span<std::uint8_t> reply(replyBuffers_.get() + replies * kUdpReplyLimit,
                                      kUdpReplyLimit);
        const std::size_t size =
            responder::BuildReply(query, zones, reply, responder::Transport::Udp);
        if (counters_) counters_->CountReply(responder::Transport::Udp, reply.first(size));
        if (observer_) {
            observer_->Answered(responder::Transport::Udp,
                                *reinterpret_cast<const sockaddr*>(&peers[i]), query,
                                reply.first(size));
        }
        if (size == 0) continue;
        outVectors[replies] = {reply.data(), size};
        out[replies].msg_hdr.msg_iov = &outVectors[replies];
        out[replies].msg_hdr.msg_iovlen = 1;
        out[replies].msg_hdr.msg_name = &peers[i];
        out[replies].msg_hdr.msg_namelen = in[i].msg_hdr.msg_namelen;
        ++replies;
    }
    zones_->EndBatch();
    for (unsigned sent = 0; sent < replies;) {
        const int n = ::sendmmsg(fd_, out.data() + sent, replies - sent, 0);
        if (n <= 0) {
            // A reply that cannot go out (a full buffer, an unreachable peer) is dropped, like
            // a lost datagram; the rest of the batch still gets its chance.
            if (n < 0 && errno == EINTR) continue;
            ++sent;
            continue;
        }
        sent += static_cast<unsigned>(n);
    }
    return true;
}

}  // namespace corvane::service
