// Server cookies as dig and kdig see them: a small server on loopback answers each query with
// the cookie ServerCookies gives it, and the clients must show the cookie as good and send it
// back on their next query, where it verifies.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cookies/server_cookies.h"
#include "responder/edns.h"
#include "responder/query.h"
#include "tests/support/process.h"

namespace corvane {
namespace {

using cookies::CookieOutcome;
using testing::RunCommand;

// Answers every query on a loopback port with an empty NOERROR reply (FORMERR for a malformed
// cookie) carrying the server cookie, and records each query's cookie outcome. Runs on a thread
// of its own until it goes away.
class CookieServer {
public:
    CookieServer() : cookies_({.current = cookies::NewSecret()}) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind a loopback UDP port");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CookieServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

    [[nodiscard]] std::uint16_t port() const { return port_; }
    std::vector<CookieOutcome> outcomes() {
        const std::lock_guard lock(mutex_);
        return outcomes_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd ready{.fd = fd_, .events = POLLIN};
            if (poll(&ready, 1, 50) <= 0) continue;  // wakes to see whether to stop
            std::array<std::uint8_t, 4096> query{};
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t size = recvfrom(fd_, query.data(), query.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (size <= 0) continue;
            std::array<std::uint8_t, 512> reply{};
            const std::size_t replySize =
                Answer(std::span(query).first(static_cast<std::size_t>(size)), from, reply);
            if (replySize > 0) {
                sendto(fd_, reply.data(), replySize, 0, reinterpret_cast<sockaddr*>(&from),
                       fromLength);
            }
        }
    }

    std::size_t Answer(std::span<const std::uint8_t> datagram, const sockaddr_in& from,
                       std::span<std::uint8_t> buffer) {
        responder::ParsedQuery query;
        if (responder::ParseQuery(datagram, query) != responder::ParseOutcome::Query) return 0;
        const auto edns = responder::ReadEdns(query);
        const auto received = cookies::ReadCookie(edns.options);
        std::array<std::uint8_t, 4> address{};
        std::memcpy(address.data(), &from.sin_addr.s_addr, 4);
        const auto now = static_cast<std::uint32_t>(
            std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
        const auto check = cookies_.Check(received, address, now);
        {
            const std::lock_guard lock(mutex_);
            outcomes_.push_back(check.outcome);
        }
        const bool formatError = check.outcome == CookieOutcome::FormatError;
        wire::Writer out(buffer);
        out.u16(query.header.id);
        out.u16(static_cast<std::uint16_t>(
            responder::flags::kResponse | responder::flags::kAuthoritative |
            (query.header.flags & responder::flags::kRecursionDesired) |
            (formatError ? responder::rcode::kFormatError : responder::rcode::kNoError)));
        out.u16(1);
        out.u16(0);
        out.u16(0);
        out.u16(edns.status == responder::EdnsQuery::Status::Present ? 1 : 0);
        out.bytes(query.question.name.wire());
        out.u16(query.question.qtype);
        out.u16(query.question.qclass);
        if (edns.status == responder::EdnsQuery::Status::Present) {
            responder::WriteOpt(out, 0, false, check.reply.wire());
        }
        return out.ok() ? out.size() : 0;
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    cookies::ServerCookies cookies_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<CookieOutcome> outcomes_;
};

// The cookie a client printed (client cookie and server cookie, in hexadecimal), and whether
// it found the reply's client cookie its own: dig says "(good)", kdig warns of a mismatch.
struct PrintedCookie {
    std::string hex;
    bool good = false;
};

std::optional<PrintedCookie> CookieIn(const std::string& program,
                                      const testing::CommandResult& result) {
    const std::string output = result.out + result.err;
    const std::string label = "COOKIE: ";
    const auto at = output.find(label);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + label.size();
    const auto end = output.find_first_not_of("0123456789abcdefABCDEF", start);
    PrintedCookie cookie{.hex = output.substr(start, end - start)};
    cookie.good = program == "dig" ? output.compare(end, 7, " (good)") == 0
                                   : output.find("COOKIE mismatch") == std::string::npos;
    return cookie;
}

TEST(CookieClients, DigAndKdigGetAServerCookieThatVerifiesOnTheNextQuery) {
    struct Client {
        const char* program;
        std::vector<std::string> first;  // options of the first query, after server and port
        std::string sendBack;            // the option that sends a cookie back, before its hex
    };
    const Client clients[] = {
        {"dig", {"+cookie", "+tries=1", "+timeout=30"}, "+cookie="},
        {"kdig", {"+cookie", "+retry=0", "+timeout=30"}, "+cookie="},
    };
    for (const Client& client : clients) {
        SCOPED_TRACE(client.program);
        CookieServer server;
        const std::string at = "@127.0.0.1";
        const std::string port = std::to_string(server.port());
        std::vector<std::string> first = {client.program, at, "-p", port, "host.example.com"};
        first.insert(first.end(), client.first.begin(), client.first.end());
        const auto learned = RunCommand(first);
        ASSERT_EQ(learned.exitCode, 0) << learned.out << learned.err;
        const auto cookie = CookieIn(client.program, learned);
        ASSERT_TRUE(cookie) << learned.out;
        // The client cookie and a server cookie of 16 bytes, which the client checked.
        EXPECT_EQ(cookie->hex.size(), 2u * (8 + 16)) << learned.out;
        EXPECT_TRUE(cookie->good) << learned.out;

        std::vector<std::string> second = {
            client.program, at, "-p", port, "host.example.com", client.sendBack + cookie->hex};
        second.insert(second.end(), client.first.begin() + 1, client.first.end());
        const auto answered = RunCommand(second);
        ASSERT_EQ(answered.exitCode, 0) << answered.out << answered.err;
        const auto renewed = CookieIn(client.program, answered);
        ASSERT_TRUE(renewed) << answered.out;
        EXPECT_TRUE(renewed->good) << answered.out;
        // Young and ours: the same cookie comes back.
        EXPECT_EQ(renewed->hex, cookie->hex);
        EXPECT_EQ(server.outcomes(),
                  (std::vector<CookieOutcome>{CookieOutcome::ClientOnly, CookieOutcome::Valid}));
    }
}

}  // namespace
}  // namespace corvane
