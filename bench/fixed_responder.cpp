// The benchmark's ceiling: a single-threaded UDP responder that answers every
// datagram with one fixed reply, only the query ID copied in.  It does no
// parsing and no lookup, so its rate is what the socket calls alone allow on
// one core; the servers are judged by their share of it.
//
// Usage: fixed_responder ADDRESS PORT   (PORT 0 picks a free port)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr unsigned kBatch = 64;            // datagrams per recvmmsg/sendmmsg
constexpr std::size_t kMaxDatagram = 512;  // plain DNS over UDP
constexpr std::size_t kIdSize = 2;

// www.alpha.test A 192.0.2.10, authoritative, TTL 20865: the size and shape of
// a typical answer of the servers under test.
constexpr std::array<std::uint8_t, 48> kFixedReply = {
    0x00, 0x00,                                            // ID, replaced per query
    0x85, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x03, 'w', 'w', 'w', 0x05, 'a', 'l', 'p', 'h', 'a', 0x04, 't', 'e', 's', 't', 0x00,
    0x00, 0x01, 0x00, 0x01,                                // QTYPE A, QCLASS IN
    0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01,                    // answer name, type, class
    0x00, 0x00, 0x51, 0x81, 0x00, 0x04, 192, 0, 2, 10};    // TTL, RDLENGTH, address

volatile std::sig_atomic_t g_stop = 0;

void RequestStop(int) { g_stop = 1; }

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fixed_responder: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

bool ParsePort(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

int BindUdp(const char* address, std::uint16_t port, sockaddr_in& bound) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (inet_pton(AF_INET, address, &local.sin_addr) != 1) {
    std::fprintf(stderr, "fixed_responder: not an IPv4 address: %s\n", address);
    std::exit(2);
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) Fail("socket");
  // As Corvane sends them: DF set, the path MTU ignored, so the kernel needs
  // no fragment ID per reply. The ceiling gets every saving a server can have.
  const int never_fragment = IP_PMTUDISC_PROBE;
  if (setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &never_fragment, sizeof never_fragment) != 0) {
    Fail("setsockopt IP_MTU_DISCOVER");
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) Fail("bind");
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) Fail("getsockname");
  return fd;
}

// Receive buffers, peer addresses and the replies of one batch; the reply of
// slot i goes back to the sender of datagram i.
struct Batch {
  std::array<std::array<std::uint8_t, kMaxDatagram>, kBatch> queries{};
  std::array<std::array<std::uint8_t, kFixedReply.size()>, kBatch> replies{};
  std::array<sockaddr_in, kBatch> peers{};
  std::array<iovec, kBatch> query_iov{};
  std::array<iovec, kBatch> reply_iov{};
  std::array<mmsghdr, kBatch> received{};
  std::array<mmsghdr, kBatch> to_send{};

  Batch() {
    for (unsigned i = 0; i < kBatch; ++i) {
      replies[i] = kFixedReply;
      query_iov[i] = {queries[i].data(), queries[i].size()};
      reply_iov[i] = {replies[i].data(), replies[i].size()};
    }
  }

  void PrepareReceive() {
    for (unsigned i = 0; i < kBatch; ++i) {
      received[i] = {};
      received[i].msg_hdr.msg_name = &peers[i];
      received[i].msg_hdr.msg_namelen = sizeof peers[i];
      received[i].msg_hdr.msg_iov = &query_iov[i];
      received[i].msg_hdr.msg_iovlen = 1;
    }
  }

  // Builds the replies for the first count datagrams; returns how many to send
  // (datagrams too short to hold an ID get none).
  unsigned PrepareReplies(unsigned count) {
    unsigned out = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (received[i].msg_len < kIdSize) continue;
      std::memcpy(replies[out].data(), queries[i].data(), kIdSize);
      peers[out] = peers[i];
      to_send[out] = {};
      to_send[out].msg_hdr.msg_name = &peers[out];
      to_send[out].msg_hdr.msg_namelen = received[i].msg_hdr.msg_namelen;
      to_send[out].msg_hdr.msg_iov = &reply_iov[out];
      to_send[out].msg_hdr.msg_iovlen = 1;
      ++out;
    }
    return out;
  }
};

void SendAll(int fd, Batch& batch, unsigned count) {
  unsigned sent = 0;
  while (sent < count && !g_stop) {
    const int result = sendmmsg(fd, &batch.to_send[sent], count - sent, 0);
    if (result < 0) {
      if (errno == EINTR) continue;
      // A reply the kernel will not take (a full buffer, an unreachable
      // peer) is dropped, as a real server would drop it.
      ++sent;
      continue;
    }
    sent += static_cast<unsigned>(result);
  }
}

void Serve(int fd) {
  static Batch batch;  // large; kept off the stack
  while (!g_stop) {
    batch.PrepareReceive();
    const int count = recvmmsg(fd, batch.received.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (count < 0) {
      if (errno == EINTR) continue;
      Fail("recvmmsg");
    }
    SendAll(fd, batch, batch.PrepareReplies(static_cast<unsigned>(count)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  if (argc != 3 || !ParsePort(argv[2], port)) {
    std::fprintf(stderr, "usage: fixed_responder ADDRESS PORT\n");
    return 2;
  }
  struct sigaction action{};
  action.sa_handler = RequestStop;  // no SA_RESTART: a signal ends the blocking receive
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  sockaddr_in bound{};
  const int fd = BindUdp(argv[1], port, bound);
  std::array<char, INET_ADDRSTRLEN> text{};
  inet_ntop(AF_INET, &bound.sin_addr, text.data(), text.size());
  std::printf("fixed_responder: serving on %s:%u\n", text.data(), unsigned{ntohs(bound.sin_port)});
  std::fflush(stdout);

  Serve(fd);
  close(fd);
  return 0;
}
