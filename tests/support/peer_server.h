// Another DNS server, NSD or Knot, serving master files on a free loopback port: its own
// configuration, state and log in a temporary folder; stopped when this goes away, and killed
// with the test process however that ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace corvane::testing {

class PeerServer {
public:
    enum class Kind { Nsd, Knot };
    struct Zone {
        std::string name;
        std::filesystem::path file;
    };

    // Starts the server and waits until it answers every zone's SOA query. Throws
    // std::runtime_error with the server's log when it does not: a zone it refused to load,
    // say.
    PeerServer(Kind kind, const std::vector<Zone>& zones);
    ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

    // The records of one section of the server's reply to `name` `type` (without recursion),
    // as the server's own client prints them (dig for NSD, kdig for Knot): one a line, fields
    // apart by one blank: "owner TTL class type data".
    enum class Section { Answer, Authority, Additional };
    std::vector<std::string> Ask(const std::string& name, const std::string& type,
                                 Section section = Section::Answer) const;

private:
    bool Start(Kind kind, const std::vector<Zone>& zones);
    void Stop();

    Kind kind_;
    TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// A record line with its fields apart by one blank, as Ask gives them.
std::string OneBlankApart(const std::string& line);

}  // namespace corvane::testing
