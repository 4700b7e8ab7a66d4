// Zone transfers (AXFR, RFC 5936; IXFR, RFC 1995), NOTIFY (RFC 1996) and the catalog zone
// (RFC 9432), on a thread of their own, so that no transfer, however large or slow its reader,
// and no secondary that is down ever holds up an answer.
//
// The services hand over what concerns transfers (service/transfer_hook.h): a TCP connection
// whose next message asks for a transfer is adopted whole (its later queries are answered here
// too, from the same zone index), an IXFR datagram is answered from the service's own socket,
// and SOA queries are noted as a secondary's visit. A transfer's messages are made one at a time
// as the connection takes them: a connection holds at most two messages beyond what its reader
// has read, and one idle for the idle timeout is closed.
//
// Who may transfer what comes from the Secondaries and TsigKeys tables (transfer/access.h), read
// again after every commit. Each zone's standard form is read in one read transaction of the
// thread's own connection and kept, with the differences between the forms seen one after
// another, so that a secondary one change behind gets its IXFR from memory; one further behind
// gets it rebuilt from the change journal, and one the journal does not reach gets the whole
// zone (AXFR-style, RFC 1995 section 4).
//
// After each change the index serves (the thread asks for it every checkInterval, through a
// reader of its own, as a batch of queries would), every secondary with Notify = 1 for that zone is
// sent NOTIFY from the service's address, signed with its key when it has one, at most one a second
// per zone, and again with a growing pause until it answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "index/zone_index.h"
#include "service/transfer_hook.h"

namespace corvane::transfer {

struct TransferOptions {
    // The address the service is bound to (IPv4 or IPv6): NOTIFY leaves from it.
    std::string address = "127.0.0.1";
    // One line per transfer and per NOTIFY outcome, and per row that cannot be used.
    std::function<void(const std::string&)> log;
    // A connection with nothing received or sent for this long is closed.
    std::chrono::milliseconds idleTimeout{20000};
    // Connections held at most; beyond it a request is answered by the service (REFUSED).
    std::size_t maxConnections = 1024;
    // How often the file is asked whether it changed, beside the index's own notices.
    std::chrono::milliseconds checkInterval{200};
    // The first pause before NOTIFY is sent again, doubled up to the longest.
    std::chrono::milliseconds notifyRetry{1000};
    std::chrono::milliseconds notifyLongestRetry{60000};
    // How often the change journal is trimmed.
    std::chrono::milliseconds trimInterval{60000};
};

// What a secondary last did, as the window shows it.
struct SecondaryVisit {
    std::string kind;  // "SOA query", "AXFR", "IXFR", "NOTIFY answered"
    std::string zone;
    std::uint32_t serial = 0;  // the serial it asked from (IXFR) or was given
    std::chrono::system_clock::time_point when;
};

class TransferServer final : public service::TransferHook {
  public:
    // Opens a connection of its own to the database and starts the thread.
    TransferServer(const std::filesystem::path& database, index::ZoneIndex& index,
                   TransferOptions options = {});
    ~TransferServer() override;
    TransferServer(const TransferServer&) = delete;
    TransferServer& operator=(const TransferServer&) = delete;

    bool AdoptConnection(int fd, std::vector<std::uint8_t> unsent,
                         std::vector<std::uint8_t> unanswered) override;
    bool TakeDatagram(int socket, std::span<const std::uint8_t> datagram, const sockaddr* peer,
                      socklen_t length) override;
    bool AnswersSoaQuery(std::span<const std::uint8_t> query) override;
    void NoteSoaQuery(std::span<const std::uint8_t> query, const sockaddr* peer,
                      socklen_t length) override;

    // After a fault of the file (index/zone_index.h): closes the thread's own connection to the
    // file, and makes the future ready once it is closed; the thread opens the file again once
    // the index has read it afresh. Transfers asked meanwhile get SERVFAIL.
    std::future<void> ReleaseFile();

    // The last visit of each secondary, by its row's ID.
    [[nodiscard]] std::map<std::int64_t, SecondaryVisit> Visits() const;
    // How many transfers have been sent whole, and NOTIFY messages answered. For tests.
    [[nodiscard]] std::uint64_t transfers() const { return transfers_.load(); }
    [[nodiscard]] std::uint64_t notifiesAnswered() const { return notifiesAnswered_.load(); }
    [[nodiscard]] std::size_t connections() const { return connectionCount_.load(); }

    struct Work;

  private:
    void Wake();
    void Run();

    std::unique_ptr<Work> work_;
    std::atomic<std::uint64_t> transfers_{0};
    std::atomic<std::uint64_t> notifiesAnswered_{0};
    std::atomic<std::size_t> connectionCount_{0};
    std::thread thread_;
};

}  // namespace corvane::transfer
