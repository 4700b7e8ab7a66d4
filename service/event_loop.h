// A single-threaded epoll loop for the daemon: file descriptors with a callback each, run until
// Stop(). Level-triggered, so a handler that leaves work behind is called again.
#pragma once

#include <functional>
#include <unordered_map>

namespace corvane::service {

class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Calls `onReadable` whenever `fd` is readable, until Remove(fd).
    void Add(int fd, std::function<void()> onReadable);
    void Remove(int fd);
    // Runs handlers until Stop() is called by one of them.
    void Run();
    void Stop() { running_ = false; }

private:
    int epoll_ = -1;
    bool running_ = false;
    std::unordered_map<int, std::function<void()>> handlers_;
};

// A descriptor that becomes readable when SIGINT or SIGTERM arrives; the signals are blocked so
// they no longer end the process by themselves.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace corvane::service
