// Where the services hand what zone transfers concern, so that none of that work runs on the
// query path: a TCP connection whose next message asks for a transfer, an IXFR asked over UDP,
// and the SOA queries by which secondaries learn a zone's serial.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::service {

class TransferHook {
  public:
    virtual ~TransferHook() = default;

    // Takes over the TCP connection `fd`, with the replies not yet sent (`unsent`, with their
    // length prefixes) and what was received and not yet answered (`unanswered`, starting with
    // the transfer request's prefix). The hook then owns the descriptor. False when it cannot
    // take the connection now: the service keeps it and answers the request itself.
    virtual bool AdoptConnection(int fd, std::vector<std::uint8_t> unsent,
                                 std::vector<std::uint8_t> unanswered) = 0;
    // Takes a datagram asking IXFR, to be answered from `socket` to `peer` later. False when it
    // cannot take it now: the service answers it itself.
    virtual bool TakeDatagram(int socket, std::span<const std::uint8_t> datagram,
                              const sockaddr* peer, socklen_t length) = 0;
    // Whether the hook answers this SOA query itself (a zone only it serves, or a signed query,
    // whose reply must be signed): the service then hands it over as it hands transfers. Must
    // return at once.
    virtual bool AnswersSoaQuery(std::span<const std::uint8_t> query) = 0;
    // An SOA query from `peer`, which the service answers itself. Must return at once.
    virtual void NoteSoaQuery(std::span<const std::uint8_t> query, const sockaddr* peer,
                              socklen_t length) = 0;
};

enum class Asked { Other, Axfr, Ixfr, Soa };
// What a query (opcode QUERY, not a response) asks for, from its first question's type; Other
// for anything else or a message that does not read that far. Costs a walk over the question's
// labels, no copy.
Asked WhatIsAsked(std::span<const std::uint8_t> message);

}  // namespace corvane::service
