#include "metrics/http_endpoint.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "metrics/prometheus_text.h"
#include "service/socket_address.h"

namespace corvane::metrics {

namespace {

constexpr int kTimeoutSeconds = 5;

// Requests are answered on the listener's own thread, one after another: the pages are small,
// and a flood of connections waits in the kernel's bounded backlog instead of a queue that
// grows without bound.
class OnListenerThread final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override {}
};

// SO_REUSEADDR so that a restart need not wait for connections in TIME_WAIT, but not the
// library's default SO_REUSEPORT, which would let a second process bind the same port beside
// this one and take half of the scrapes.
void ListenerOptions(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);  // fails harmlessly on IPv4
}

std::string Failure(const std::string& address, std::uint16_t port, int error) {
    return "Cannot bind the metrics port " + std::to_string(port) + " on " + address + ": " +
           std::strerror(error);
}

// Binds a socket as the library will, to learn why the address cannot be had: the library
// only says that it could not.
int ProbeBind(const service::SocketAddress& local) {
    const int fd = ::socket(local.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    ListenerOptions(fd);
    const int error = ::bind(fd, local.get(), local.length) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

}  // namespace

HttpEndpoint::HttpEndpoint(const std::string& address, std::uint16_t port, Page page)
    : server_(std::make_unique<httplib::Server>()) {
    const auto local = service::ParseIpAddress(address, port);
    if (!local) throw EndpointError(Failure(address, port, EINVAL) + " (not an IP address)");
    if (port != 0) {
        if (const int error = ProbeBind(*local); error != 0) {
            throw EndpointError(Failure(address, port, error));
        }
    }
    server_->new_task_queue = [] { return new OnListenerThread; };
    server_->set_socket_options(ListenerOptions);
    server_->set_keep_alive_max_count(1);
    server_->set_read_timeout(kTimeoutSeconds, 0);
    server_->set_write_timeout(kTimeoutSeconds, 0);
    server_->Get("/metrics", [page = std::move(page)](const httplib::Request&,
                                                       httplib::Response& response) {
        response.set_content(page(), kPrometheusContentType);
    });
    server_->set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.status == 404) {
            response.set_content("Not found: the counters are at /metrics\n", "text/plain");
        }
    });
    if (port == 0) {
        const int bound = server_->bind_to_any_port(address);
        if (bound <= 0) throw EndpointError(Failure(address, port, errno));
        port_ = static_cast<std::uint16_t>(bound);
    } else {
        if (!server_->bind_to_port(address, port)) {
            throw EndpointError(Failure(address, port, errno != 0 ? errno : EADDRINUSE));
        }
        port_ = port;
    }
}

HttpEndpoint::~HttpEndpoint() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void HttpEndpoint::Start() {
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        finished_ = true;
    });
    // The library's stop() stops only a listener already running, so a stop right after the
    // start would otherwise leave the thread accepting for ever: wait until it runs.
    while (!server_->is_running() && !finished_) std::this_thread::yield();
}

}  // namespace corvane::metrics
