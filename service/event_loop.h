// A single-threaded loop for the daemon: file descriptors with a callback each, run until
// Stop(). Level-triggered, so a handler that leaves work behind is called again.
//
// It waits with poll(), which puts the loop on a socket's wait queue only while it waits. An
// epoll registration stays on the queue while the loop is busy too, and every datagram the
// socket sends then runs the kernel's wake-up for write space through it: under load that was
// about 4.5 % of the time per query.
#pragma once

#include <functional>
#include <vector>

namespace corvane::service {

class EventLoop {
public:
    EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Calls `onReadable` whenever `fd` is readable, until Remove(fd).
    void Add(int fd, std::function<void()> onReadable);
    void Remove(int fd);
    // Runs handlers until Stop() is called by one of them; those of one wait run in the order
    // their descriptors were added.
    void Run();
    void Stop() { running_ = false; }

private:
    struct Watched {
        int fd;
        std::function<void()> onReadable;
    };
    bool running_ = false;
    std::vector<Watched> watched_;
};

}  // namespace corvane::service
