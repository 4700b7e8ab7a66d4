// Real servers for the transfer tests, each in a temporary folder of its own, on a free
// loopback port, stopped when the object goes away (and killed with the test process): corvaned
// as the primary with its log kept, and knotd, named and nsd as its secondaries.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace corvane::testing {

// A port free for both UDP and TCP on 127.0.0.1 when asked.
std::uint16_t FreePort();

// corvaned on 127.0.0.1 and a free port, its standard error kept in a file.
class Primary {
  public:
    explicit Primary(const std::filesystem::path& database);
    ~Primary();
    Primary(const Primary&) = delete;
    Primary& operator=(const Primary&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Everything it has logged so far.
    [[nodiscard]] std::string Log() const;
    // Waits until its log holds `text`, at most `limitSeconds` (a bound for failing tests).
    bool WaitForLog(const std::string& text, int limitSeconds = 60) const;
    void Stop();

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// A TSIG key as the peers' configurations write it.
struct PeerKey {
    std::string name;
    std::string algorithm;  // "hmac-sha256", ...
    std::string secret;     // base64
};

enum class PeerKind { Knot, Bind, Nsd };
std::string PeerName(PeerKind kind);

// A secondary of the primary on `primaryPort`, for `zones`, or with `catalog` for every zone
// of that catalog zone (knotd and named only), signing with `key` when given.
class PeerSecondary {
  public:
    PeerSecondary(PeerKind kind, std::uint16_t primaryPort, std::vector<std::string> zones,
                  std::optional<PeerKey> key, std::optional<std::string> catalog = std::nullopt);
    ~PeerSecondary();
    PeerSecondary(const PeerSecondary&) = delete;
    PeerSecondary& operator=(const PeerSecondary&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] PeerKind kind() const { return kind_; }
    [[nodiscard]] std::string Log() const;
    void Stop();

  private:
    void WriteKnotConfig(const std::vector<std::string>& zones, const std::optional<PeerKey>& key,
                         const std::optional<std::string>& catalog);
    void WriteBindConfig(const std::vector<std::string>& zones, const std::optional<PeerKey>& key,
                         const std::optional<std::string>& catalog);
    void WriteNsdConfig(const std::vector<std::string>& zones, const std::optional<PeerKey>& key);

    PeerKind kind_;
    TempDir dir_;
    std::uint16_t primaryPort_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// What `kdig` prints of the answer section for a query over UDP: one line per record,
// "owner TTL class type data", sorted; none when the query failed or was not answered
// NOERROR. `extra` are further kdig options (a key, +tcp).
std::optional<std::vector<std::string>> Answer(std::uint16_t port, const std::string& name,
                                               const std::string& type,
                                               const std::vector<std::string>& extra = {});
// The SOA serial a server answers for the zone; none without an answer.
std::optional<std::uint32_t> SerialAt(std::uint16_t port, const std::string& zone);
// Polls until the server answers `serial` (or, with `atLeast`, one not older) for the zone, at
// most `limitSeconds`.
bool WaitForSerial(std::uint16_t port, const std::string& zone, std::uint32_t serial,
                   int limitSeconds = 60);
// Polls until the server's answer for name and type is `expected` (none: no NOERROR answer).
bool WaitForAnswer(std::uint16_t port, const std::string& name, const std::string& type,
                   const std::optional<std::vector<std::string>>& expected, int limitSeconds = 60);

}  // namespace corvane::testing
