#include "service/event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvane::service {

namespace {

[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

void EventLoop::Add(int fd, std::function<void()> onReadable) {
    Remove(fd);
    watched_.push_back({fd, std::move(onReadable)});
}

void EventLoop::Remove(int fd) {
    std::erase_if(watched_, [fd](const Watched& watched) { return watched.fd == fd; });
}

void EventLoop::Run() {
    running_ = true;
    std::vector<pollfd> polled;
    while (running_) {
        polled.clear();
        for (const Watched& watched : watched_) polled.push_back({watched.fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            ThrowSystemError("poll");
        }
        for (const pollfd& entry : polled) {
            if (!running_) break;
            if (entry.revents == 0) continue;
            // Not an open descriptor: it can never become readable.
            if ((entry.revents & POLLNVAL) != 0) {
                Remove(entry.fd);
                continue;
            }
            // Looked up afresh, and called through a copy: an earlier handler may have removed
            // it, and this one may add or remove descriptors.
            const auto watched = std::find_if(watched_.begin(), watched_.end(),
                                              [&](const Watched& w) { return w.fd == entry.fd; });
            if (watched == watched_.end()) continue;
            const std::function<void()> onReadable = watched->onReadable;
            onReadable();
        }
    }
}

}  // namespace corvane::service
