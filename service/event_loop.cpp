#include "service/event_loop.h"

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvane::service {

namespace {

[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

EventLoop::EventLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) ThrowSystemError("epoll_create1");
}

EventLoop::~EventLoop() { ::close(epoll_); }

void EventLoop::Add(int fd, std::function<void()> onReadable) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) ThrowSystemError("epoll_ctl");
    handlers_[fd] = std::move(onReadable);
}

void EventLoop::Remove(int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    handlers_.erase(fd);
}

void EventLoop::Run() {
    running_ = true;
    std::array<epoll_event, 16> events{};
    while (running_) {
        const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            ThrowSystemError("epoll_wait");
        }
        for (int i = 0; i < ready && running_; ++i) {
            auto handler = handlers_.find(events[static_cast<std::size_t>(i)].data.fd);
            if (handler != handlers_.end()) handler->second();
        }
    }
}

TerminationSignals::TerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) ThrowSystemError("sigprocmask");
    fd_ = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) ThrowSystemError("signalfd");
}

TerminationSignals::~TerminationSignals() { ::close(fd_); }

}  // namespace corvane::service
