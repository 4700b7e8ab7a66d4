// Open TCP connections counted per client address, so that one host cannot hold every
// connection the service allows: a client at its limit has its new connection refused, and the
// connections of other clients are left alone.
//
// One instance belongs to the thread that accepts and closes the connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ratelimit/address.h"

namespace corvane::ratelimit {

class ClientConnections {
public:
    // At most `perClient` open connections per client address (0: no limit of its own), with
    // clients in `exempt` never limited. `expected` is how many connections may be open at once
    // (the service's own limit), which the table is sized for.
    ClientConnections(std::uint32_t perClient, std::size_t expected,
                      std::vector<Prefix> exempt = {});

    // A new connection from `client`: true when it is admitted, and counted until Close; false
    // when the client already holds its limit, and it is not counted (the caller closes it).
    bool Open(const IpAddress& client);
    // An admitted connection from `client` has closed. A client without one is left as it is.
    void Close(const IpAddress& client);

    // A new limit for the connections opened from now on; those open stay open.
    void SetPerClient(std::uint32_t perClient) { perClient_ = perClient; }

    [[nodiscard]] std::uint32_t OpenFrom(const IpAddress& client) const;
    // Clients with a connection open.
    [[nodiscard]] std::size_t clients() const { return open_.size(); }
    // Connections refused since the start.
    [[nodiscard]] std::uint64_t refused() const { return refused_; }

private:
    struct AddressHash {
        std::size_t operator()(const IpAddress& address) const;
    };

    std::uint32_t perClient_;
    std::vector<Prefix> exempt_;
    std::unordered_map<IpAddress, std::uint32_t, AddressHash> open_;
    std::uint64_t refused_ = 0;
};

}  // namespace corvane::ratelimit
