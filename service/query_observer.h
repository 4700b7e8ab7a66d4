// What the services tell of each message they answer, for the daemon's query log.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <span>

#include "responder/reply.h"

namespace corvane::service {

class QueryObserver {
public:
    virtual ~QueryObserver() = default;
    // One message received from `peer` over `transport`, and its reply (empty: it got none).
    // Called on the service's thread, between receiving and sending; must not block.
    virtual void Answered(responder::Transport transport, const sockaddr& peer,
                          std::span<const std::uint8_t> query,
                          std::span<const std::uint8_t> reply) = 0;
};

}  // namespace corvane::service
