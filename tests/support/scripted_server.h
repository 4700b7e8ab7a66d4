// A UDP server on 127.0.0.1 that answers each datagram with whatever a test's function makes of
// it, on a thread of its own, and keeps what it sent: for showing a client such as dig exactly
// the bytes a test chooses.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/hex.h"

namespace corvane::testing {

class ScriptedServer {
public:
    // `reply` gets each query and returns the reply to send; an empty one sends nothing.
    explicit ScriptedServer(std::function<Bytes(const Bytes& query)> reply);
    // Stops the thread.
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // The last reply sent.
    Bytes lastReply() const;

    // A reply function that sends `reply` with the query's ID put in.
    static std::function<Bytes(const Bytes&)> Always(Bytes reply);

private:
    void Run();

    std::function<Bytes(const Bytes&)> reply_;
    int fd_ = -1;
    int stop_ = -1;  // an eventfd
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    Bytes last_;
    std::thread thread_;
};

}  // namespace corvane::testing
