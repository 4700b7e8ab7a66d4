// The opt-in HTTP listener that serves the counters at /metrics, for Prometheus and the tools
// that speak its protocol to scrape. It runs on a thread of its own and only reads counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace corvane::metrics {

// The listener could not be made: a one-line reason with the address, the port and the
// system's text.
class EndpointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpEndpoint {
public:
    // The page served at /metrics, made afresh for each request on the listener's thread.
    using Page = std::function<std::string()>;

    // Binds `address` (IPv4 or IPv6, see service::ParseIpAddress) and `port` (0: a free one)
    // now, so that a taken port stops the start before anything is served; requests are
    // answered from Start(). Throws EndpointError.
    HttpEndpoint(const std::string& address, std::uint16_t port, Page page);
    // Stops the listener and waits for its thread.
    ~HttpEndpoint();
    HttpEndpoint(const HttpEndpoint&) = delete;
    HttpEndpoint& operator=(const HttpEndpoint&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Serves requests on a thread of its own, one at a time: GET /metrics gets the page, any
    // other path 404, any other method 405. A client that sends nothing for five seconds is
    // dropped, and each connection carries one request, so no client holds the listener.
    void Start();

private:
    std::unique_ptr<httplib::Server> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

}  // namespace corvane::metrics
