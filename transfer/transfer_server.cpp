/*
 * Runs zone transfers and NOTIFY on one thread of its own, beside the threads that answer ordinary
 * queries. Those hand over connections, datagrams and SOA notes through an inbox under a mutex and
 * wake the thread with an eventfd. Each turn of Loop checks the file for changes, sends due
 * NOTIFYs, polls, and pumps connections. A request goes through Answer, which checks signatures,
 * to Transfer, which checks the peer's right to the zone and picks the records; a ReplyStream then
 * makes the messages. Refresh keeps a zone's rows and recent differences in memory for IXFR.
 */
#include "transfer/transfer_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <random>
#include <set>
#include <unordered_map>

#include "index/zone_set.h"
#include "records/record.h"
#include "responder/edns.h"
#include "responder/query.h"
#include "responder/reply.h"
#include "responder/wire.h"
#include "store/names.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/transfer_tables.h"
#include "store/zone_serial.h"
#include "transfer/access.h"
#include "transfer/catalog.h"
#include "transfer/message_builder.h"
#include "transfer/reply_stream.h"
#include "transfer/zone_forms.h"
#include "transfer/zone_rows.h"
#include "tsig/message.h"
#include "tsig/tsig.h"

namespace corvane::transfer {

namespace {

using Clock = std::chrono::steady_clock;
using records::rrtype::kSoa;

constexpr std::size_t kLengthPrefix = 2;
constexpr std::size_t kMaxMessage = 65535;
// A connection gets its next message only while less than this waits unsent.
constexpr std::size_t kOutputBound = 64 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// Queued datagrams and SOA notes beyond these are dropped (the service answers them).
constexpr std::size_t kMaxQueuedDatagrams = 256;
constexpr std::size_t kMaxQueuedNotes = 1024;
// Differences kept per zone, for secondaries a few changes behind.
constexpr std::size_t kKeptDifferences = 16;
constexpr std::uint16_t kOpcodeNotify = 4;
constexpr std::chrono::seconds kNotifySpacing{1};
// The reply size assumed for a UDP client whose query has no OPT record, and the least that an OPT
// record can lower it to.
constexpr std::size_t kPlainUdp = 512;

// Of the request's flags just the opcode is carried over; the response bit, the RCODE and, where
// asked for, AA are added.
std::uint16_t ReplyFlags(const responder::Header& request, std::uint16_t rcode,
                         bool authoritative) {
    std::uint16_t flags =
        responder::flags::kResponse |
        static_cast<std::uint16_t>(request.flags & responder::flags::kOpcodeMask) | rcode;
    if (authoritative) flags |= responder::flags::kAuthoritative;
    return flags;
}

std::string TypeText(std::uint16_t type) {
    return type == responder::rrtype::kAxfr ? "AXFR" : "IXFR";
}

std::string PeerText(const Address& address, std::uint16_t port) {
    const std::string text = AddressText(address);
    return (text.find(':') != std::string::npos ? "[" + text + "]" : text) + "#" +
           std::to_string(port);
}

std::uint16_t PortOf(const sockaddr* peer) {
    if (peer->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(peer)->sin_port);
    if (peer->sa_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(peer)->sin6_port);
    }
    return 0;
}

std::int64_t UnixNow() { return static_cast<std::int64_t>(tsig::Now()); }

// A zone as this thread has seen it: its rows, kept up to date from the journal, and its form,
// made again only when a whole transfer needs it.
struct ZoneForms {
    std::string name;
    std::uint32_t serial = 0;
    // Held apart from the form, so that a NOTIFY or an IXFR can be answered from the SOA without
    // making the whole form.
    std::shared_ptr<const records::ResourceRecord> soa;
    std::optional<ZoneRows> rows;
    std::int64_t journalEnd = 0;  // the journal's last entry when the rows were last brought in
    std::shared_ptr<const records::StandardForm> form;  // none: to be made from the rows
    // Each difference from one state seen to the next, oldest first.
    std::deque<std::shared_ptr<const Difference>> differences;

    // Makes the form from the rows on first use and keeps it. It stays null when there are no
    // rows, or when MakeForm gives none, so callers have to check.
    const std::shared_ptr<const records::StandardForm>& Form() {
        if (!form && rows) form = MakeForm(name, serial, rows->All());
        return form;
    }
};

// One adopted connection.
struct Link {
    // Also the link's key in Work::links. The link's destructor does not close it: CloseLink does,
    // or the server's destructor for links still there at the end.
    int fd = -1;
    Address peer{};
    std::uint16_t port = 0;
    // Bytes received and not yet answered: messages each behind a two-byte length, the last one
    // perhaps incomplete.
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    // How much of the front of output the socket has taken; what waits is output.size() - sent.
    std::size_t sent = 0;
    // The reply being sent, null between requests. There is one at a time, so requests sent back
    // to back are answered in their order.
    std::unique_ptr<ReplyStream> stream;
    // What the stream sends, for its line when it is done.
    std::string description;
    Clock::time_point started;
    std::size_t streamBytes = 0;
    // The peer has closed its sending side. It may still be reading, so the link stays until what
    // it asked for is sent.
    bool peerDone = false;
    Clock::time_point lastActive;
};

struct Datagram {
    // The socket the datagram came in on, used again for the reply so that it leaves from the
    // address the client asked. It is not closed here.
    int socket = -1;
    std::vector<std::uint8_t> bytes;
    sockaddr_storage peer{};
    socklen_t length = 0;
};

struct SoaNote {
    std::vector<std::uint8_t> query;
    Address peer{};
};

// A NOTIFY waiting for its answer, or for its time to go.
struct PendingNotify {
    // An ID and not a pointer, since ReloadAccess replaces the rows while a NOTIFY waits; the row
    // is looked up again at each use.
    std::int64_t secondaryId = 0;
    std::optional<std::int64_t> zoneId;  // none: the catalog
    std::string zoneName;
    std::uint32_t serial = 0;
    // When it is to be sent, and after sending, when it is to be sent again if no answer has come.
    Clock::time_point due;
    std::chrono::milliseconds pause{0};
    // Sends so far. A value below zero marks the entry as finished, to be erased after the loop
    // that walks the list.
    int tries = 0;
    std::uint16_t id = 0;
    // The MAC of the last request sent, which the answer's signature is checked against; empty
    // when the NOTIFY went out unsigned.
    std::vector<std::uint8_t> requestMac;
    bool sent = false;
};

}  // namespace

struct TransferServer::Work {
    Work(TransferServer& server, const std::filesystem::path& database, index::ZoneIndex& zones,
         TransferOptions settings)
        : owner(server), file(database), index(zones), options(std::move(settings)) {}

    TransferServer& owner;
    const std::filesystem::path file;
    index::ZoneIndex& index;
    const TransferOptions options;

    // Shared with the services' threads.
    mutable std::mutex inboxMutex;
    std::vector<std::unique_ptr<Link>> adopted;
    std::vector<Datagram> datagrams;
    std::vector<SoaNote> notes;
    bool stop = false;
    std::size_t linkCount = 0;  // adopted and held, under inboxMutex
    int wake = -1;

    // The catalog's name as the services compare it, under inboxMutex.
    std::string catalogKey;
    // A release of the file asked for, under inboxMutex.
    std::optional<std::promise<void>> release;

    mutable std::mutex visitsMutex;
    // The last contact of each secondary by its row's ID, written by Visit on the thread and
    // copied out by Visits for other threads.
    std::map<std::int64_t, SecondaryVisit> visits;

    // The thread's own.
    std::unique_ptr<store::Connection> connection;  // none while released after a fault
    std::uint64_t releasedAtReading = 0;            // the index's readings when it was released
    bool released = false;                          // closed after a fault, not yet opened again
    bool opened = false;                            // opened once at least
    std::string lastProblem;                        // the file's fault last logged
    std::unique_ptr<index::ZoneIndex::Reader> reader;
    // The file's version at the last Check. Empty after the file is opened, which differs from any
    // number, so the next Check counts the file as changed.
    std::optional<std::int64_t> dataVersion;
    Access access;
    std::map<std::int64_t, ZoneForms> forms;
    // Holds zones no secondary takes as well, so that they are not looked at again until their
    // serial moves.
    std::map<std::int64_t, std::uint32_t> seenSerials;  // of the index's last state
    records::Name catalogName;
    std::vector<ListedZone> catalogMembers;
    // Below zero, the catalog is made afresh even when its members are unchanged.
    std::int64_t catalogVersion = -1;
    std::shared_ptr<const records::StandardForm> catalogForm;
    // As in ZoneForms, each entry begins at the state where the one before it ended.
    std::deque<std::shared_ptr<const Difference>> catalogDifferences;
    std::map<int, std::unique_ptr<Link>> links;
    std::vector<PendingNotify> notifies;
    std::map<std::string, Clock::time_point> lastNotifyOfZone;
    int notifySocket = -1;
    int notifyFamily = AF_INET;
    std::mt19937 random{std::random_device{}()};
    // Scratch space for one message, shared by the connections, the UDP replies and the NOTIFYs.
    // Its content lasts only until the next of these, so a message is copied or sent at once.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kMaxMessage);
    Clock::time_point nextCheck;
    Clock::time_point nextTrim;
    // Starts as true so that the first turn of Loop runs Check without waiting for a wake-up.
    bool changed = true;

    void Log(const std::string& line) const {
        if (options.log) {
            options.log(line);
        } else {
            std::cerr << line << '\n';
        }
    }

    // The thread's connection to the file, opened on the thread, and again after a release.
    void Open();
    void OpenNotifySocket();
    void WarnOfReadableKeys() const;
    void Loop();
    void TakeInbox();
    void Check();
    void ReloadAccess();
    // With `whole`, the zone is read whole even when its rows are up to date, so that a whole
    // transfer sends what the file holds (a writer without the triggers leaves no entry).
    void Refresh(std::int64_t zoneId, bool whole = false);
    void RefreshCatalog();
    void QueueNotifies(std::optional<std::int64_t> zoneId, const std::string& zoneName,
                       std::uint32_t serial);
    void SendDueNotifies();
    void SendNotify(PendingNotify& pending);
    void ReadNotifyReplies();
    void Visit(const Address& peer, const std::string& kind, const std::string& zone,
               std::uint32_t serial);
    void HandleSoaNote(const SoaNote& note);
    void HandleDatagram(const Datagram& datagram);
    std::unique_ptr<ReplyStream> Answer(std::span<const std::uint8_t> message, const Address& peer,
                                        std::uint16_t port, bool overUdp, std::string& description,
                                        bool soaOnly = false);
    // The responder's reply, signed when the query was.
    std::vector<std::uint8_t> OrdinaryReply(std::span<const std::uint8_t> message,
                                            std::optional<tsig::ReplySigner> signer, bool overUdp);
    std::unique_ptr<ReplyStream> Transfer(const tsig::ParsedMessage& request,
                                          std::span<const std::uint8_t> message,
                                          const Address& peer, std::uint16_t port,
                                          std::optional<tsig::ReplySigner> signer,
                                          const std::optional<records::Name>& keyName,
                                          std::string& description, bool soaOnly);
    void Pump(Link& link);
    // Pump, and a connection whose request fails (the file busy or changing, say) closed with
    // a line, so that one request never stops the others.
    void SafePump(int fd);
    bool Flush(Link& link);
    void CloseLink(int fd);
    void CloseIdleLinks();
    short EventsOf(const Link& link) const;
};

TransferServer::TransferServer(const std::filesystem::path& database, index::ZoneIndex& index,
                               TransferOptions options)
    : work_(std::make_unique<Work>(*this, database, index, std::move(options))) {
    // Non-blocking, so that neither a service's thread in Wake nor this one reading the counter
    // can be held up by it.
    work_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (work_->wake < 0) throw std::runtime_error("Cannot make the transfers' wake-up descriptor");
    // The file is opened on the thread, which tries again while it is busy (another process
    // changing the schema, say) as the index does.
    work_->OpenNotifySocket();
    // Started last, when the wake-up descriptor and the NOTIFY socket that Loop polls are both
    // there.
    thread_ = std::thread([this] { Run(); });
}

// The order matters: stop is set under the lock, the wake-up ends a poll that may be waiting, and
// only after the join are the descriptors closed, when the thread can no longer use them. Links
// still in the inbox are closed too, as no one else has them by then.
TransferServer::~TransferServer() {
    {
        std::lock_guard lock(work_->inboxMutex);
        work_->stop = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    for (auto& [fd, link] : work_->links) ::close(fd);
    for (auto& link : work_->adopted) ::close(link->fd);
    if (work_->notifySocket >= 0) ::close(work_->notifySocket);
    ::close(work_->wake);
}

// The write adds one to the eventfd's counter, so several calls before the thread reads it merge
// into one wake-up. The inbox must be filled first, or the thread could look into it too early.
void TransferServer::Wake() {
    const std::uint64_t one = 1;
    (void)!::write(work_->wake, &one, sizeof one);
}

// Hands a TCP connection to the thread together with the bytes the service had not yet sent and
// those it had not yet answered. On true the descriptor belongs to the thread; on false it has not
// been closed and stays with the caller.
bool TransferServer::AdoptConnection(int fd, std::vector<std::uint8_t> unsent,
                                     std::vector<std::uint8_t> unanswered) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    const auto address = AddressOf(reinterpret_cast<sockaddr*>(&peer), length);
    if (!address) return false;
    auto link = std::make_unique<Link>();
    link->fd = fd;
    link->peer = *address;
    link->port = PortOf(reinterpret_cast<sockaddr*>(&peer));
    link->output = std::move(unsent);
    link->input = std::move(unanswered);
    link->lastActive = Clock::now();
    {
        std::lock_guard lock(work_->inboxMutex);
        // linkCount covers links in the inbox as well as those the thread holds, so a burst of
        // connections cannot pass the limit before the thread takes them in.
        if (work_->stop || work_->linkCount >= work_->options.maxConnections) return false;
        ++work_->linkCount;
        work_->adopted.push_back(std::move(link));
    }
    Wake();
    return true;
}

// Copies the datagram and the peer's address, so the caller's buffers are free again on return.
// False means it was not queued, because the address is too long, the queue is full or the server
// is stopping.
bool TransferServer::TakeDatagram(int socket, std::span<const std::uint8_t> datagram,
                                  const sockaddr* peer, socklen_t length) {
    if (length > sizeof(sockaddr_storage)) return false;
    Datagram taken;
    taken.socket = socket;
    taken.bytes.assign(datagram.begin(), datagram.end());
    std::memcpy(&taken.peer, peer, length);
    taken.length = length;
    {
        std::lock_guard lock(work_->inboxMutex);
        if (work_->stop || work_->datagrams.size() >= kMaxQueuedDatagrams) return false;
        work_->datagrams.push_back(std::move(taken));
    }
    Wake();
    return true;
}

// Whether a query is one this thread has to answer: one that ends in a TSIG record, whatever its
// name, or one for the catalog's name. It looks at neither the question's type nor the signature;
// Answer does that.
bool TransferServer::AnswersSoaQuery(std::span<const std::uint8_t> query) {
    const auto parsed = tsig::ParseMessage(query);
    if (!parsed || !parsed->questionName) return false;
    if (!parsed->additional.empty() && parsed->additional.back().type == tsig::kTsigType) {
        return true;
    }
    // The key is written on the transfers' thread by ReloadAccess, while this runs on a service's
    // thread.
    std::lock_guard lock(work_->inboxMutex);
    return parsed->questionName->key() == work_->catalogKey;
}

void TransferServer::NoteSoaQuery(std::span<const std::uint8_t> query, const sockaddr* peer,
                                  socklen_t length) {
    const auto address = AddressOf(peer, length);
    if (!address) return;
    {
        std::lock_guard lock(work_->inboxMutex);
        // A note is just for the record of visits, so dropping one costs no client its answer.
        if (work_->notes.size() >= kMaxQueuedNotes) return;
        work_->notes.push_back({{query.begin(), query.end()}, *address});
    }
    Wake();
}

// The future becomes ready once Loop has closed its connection to the file. Loop does not open it
// again until the index has read the file afresh.
std::future<void> TransferServer::ReleaseFile() {
    std::future<void> released;
    {
        std::lock_guard lock(work_->inboxMutex);
        work_->release.emplace();
        released = work_->release->get_future();
    }
    Wake();
    return released;
}

std::map<std::int64_t, SecondaryVisit> TransferServer::Visits() const {
    std::lock_guard lock(work_->visitsMutex);
    return work_->visits;
}

void TransferServer::Run() {
    // Named, so that the thread can be told from the query path's (ps -L, taskset).
    pthread_setname_np(pthread_self(), "transfers");
    // An exception leaving a thread's function ends the whole process. Caught here, it ends the
    // transfers alone, with a line in the log.
    try {
        work_->reader = work_->index.NewReader();
        work_->Loop();
    } catch (const std::exception& failure) {
        work_->Log("zone transfers stopped: " + std::string(failure.what()));
    }
}

void TransferServer::Work::Open() {
    connection = std::make_unique<store::Connection>(file, store::Connection::Mode::OpenExisting);
    connection->KeepLogOnClose();
    dataVersion.reset();
    // The warning about readable keys is given on the first opening, not after each release.
    if (!opened) {
        opened = true;
        try {
            WarnOfReadableKeys();
        } catch (const store::StoreError&) {
            // Busy at this moment: no keys are read now, and the warning waits for a restart.
        }
    }
}

void TransferServer::Work::OpenNotifySocket() {
    // NOTIFY leaves from the service's address, on a port of its own, so that the answers come
    // back here and not to the service.
    if (notifySocket < 0) {
        // v4 and v6 are two views of the same zeroed storage. The port is left at 0, so the system
        // picks one, and a length still 0 after both attempts means the address did not parse.
        sockaddr_storage local{};
        socklen_t length = 0;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
        if (inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            length = sizeof *v4;
        } else if (inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            length = sizeof *v6;
        }
        if (length == 0) throw std::runtime_error("no address to send NOTIFY from");
        // Fixed for the server's lifetime: SendNotify turns down secondaries of the other family,
        // since this socket cannot reach them.
        notifyFamily = local.ss_family;
        notifySocket = ::socket(notifyFamily, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (notifySocket < 0 ||
            ::bind(notifySocket, reinterpret_cast<sockaddr*>(&local), length) != 0) {
            throw std::runtime_error("Cannot bind a UDP socket for NOTIFY on " + options.address +
                                     ": " + std::strerror(errno));
        }
    }
}

// The keys' secrets are in the file (and in its log until a checkpoint), in the clear as every
// secondary's configuration holds them: a file others can read gives them away.
void TransferServer::Work::WarnOfReadableKeys() const {
    if (store::ReadTsigKeys(*connection).empty()) return;
    for (const std::string suffix : {"", "-wal"}) {
        const std::string path = connection->fileName() + suffix;
        // A path that cannot be looked up, such as a log that does not exist at the moment, is
        // passed over without a line.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
            Log("warning: " + path + " holds TSIG keys and other users can read it " +
                "(chmod 600 it)");
        }
    }
}

void TransferServer::Work::TakeInbox() {
    std::vector<std::unique_ptr<Link>> newLinks;
    std::vector<Datagram> newDatagrams;
    std::vector<SoaNote> newNotes;
    {
        // Swapping under the lock keeps the services' threads waiting for three swaps at most, and
        // not for the transfers started below.
        std::lock_guard lock(inboxMutex);
        newLinks.swap(adopted);
        newDatagrams.swap(datagrams);
        newNotes.swap(notes);
    }
    for (auto& link : newLinks) {
        const int fd = link->fd;
        links[fd] = std::move(link);
        // Pumped at once, because the request may have come along whole in the adopted input; poll
        // would not report bytes that have already been read from the socket.
        SafePump(fd);
    }
    owner.connectionCount_ = links.size();
    // Notes and datagrams come after the links; a failing datagram is caught on its own, so those
    // behind it are still handled.
    for (const SoaNote& note : newNotes) HandleSoaNote(note);
    for (const Datagram& datagram : newDatagrams) {
        try {
            HandleDatagram(datagram);
        } catch (const std::exception& failure) {
            // The file could not be read just now (busy, changing): the client asks again.
            Log("a transfer request over UDP failed: " + std::string(failure.what()));
        }
    }
}

void TransferServer::Work::Loop() {
    std::vector<pollfd> polled;
    std::vector<int> order;
    nextCheck = Clock::now();
    nextTrim = Clock::now() + options.trimInterval;
    for (;;) {
        {
            std::lock_guard lock(inboxMutex);
            if (stop) return;
            if (release) {
                // Everything read from the file is dropped with the connection: the file at
                // the path may be another one.
                connection.reset();
                forms.clear();
                seenSerials.clear();
                // Check compares this number with the index's current one and leaves the file
                // closed while they are equal.
                releasedAtReading = index.readings();
                released = true;
                Log("zone transfers closed their connection to " + file.string() +
                    " and wait for it to be read afresh");
                // Set after the connection is gone, so whoever waits on the future finds the file
                // closed.
                release->set_value();
                release.reset();
            }
        }
        auto now = Clock::now();
        // Runs when the interval is over or after a wake-up. changed is cleared before Check, so
        // after a failure the next attempt waits for the interval or another wake-up and does not
        // spin.
        if (now >= nextCheck || changed) {
            changed = false;
            try {
                Check();
                // A success forgets the last problem, so the same fault is logged again if it
                // comes back later.
                lastProblem.clear();
            } catch (const store::StoreError& failure) {
                // Said once: the index says what is wrong with the file, and asks for it to be
                // released when it opens it afresh.
                if (failure.what() != lastProblem) {
                    Log("zone transfers cannot read " + file.string() + ": " + failure.what() +
                        "; trying again");
                }
                lastProblem = failure.what();
            }
            nextCheck = Clock::now() + options.checkInterval;
        }
        if (now >= nextTrim && connection) {
            // Never past what the index or this thread's zones have taken in.
            if (auto keep = index.JournalTakenUpTo()) {
                // With the index at entry 120 and two zones at 118 and 95, keep becomes 95: the
                // second zone still needs the entries after it to follow its changes.
                for (const auto& [id, zone] : forms) keep = std::min(*keep, zone.journalEnd);
                store::TrimJournal(*connection, *keep, UnixNow());
            }
            nextTrim = now + options.trimInterval;
        }
        SendDueNotifies();
        CloseIdleLinks();

        // The earliest of the next check, the next NOTIFY and the first link to go idle decides
        // how long poll may sleep.
        auto wakeAt = nextCheck;
        for (const PendingNotify& pending : notifies) wakeAt = std::min(wakeAt, pending.due);
        for (const auto& [fd, link] : links) {
            wakeAt = std::min(wakeAt, link->lastActive + options.idleTimeout);
        }
        now = Clock::now();
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now);
        polled.clear();
        order.clear();
        // The first two places are fixed and the links follow, so order[i] belongs to polled[i +
        // 2] in the loop below.
        polled.push_back({wake, POLLIN, 0});
        polled.push_back({notifySocket, POLLIN, 0});
        for (const auto& [fd, link] : links) {
            polled.push_back({fd, EventsOf(*link), 0});
            order.push_back(fd);
        }
        // The cast to milliseconds cuts off fractions, so one is added: with 0.4 ms left the wait
        // is 1 and not 0, which would spin. A time already past, say -5, becomes 0 and not a
        // negative timeout, for which poll would wait without end.
        const int timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count() + 1, 0, 60000));
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        if (polled[0].revents != 0) {
            // Reading sets the counter back to zero; left alone, it would make each later poll
            // return at once.
            std::uint64_t count = 0;
            (void)!::read(wake, &count, sizeof count);
            changed = true;  // a new state published, or work handed over
        }
        TakeInbox();
        if (polled[1].revents != 0) ReadNotifyReplies();
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (polled[i + 2].revents == 0) continue;
            // Looked up by descriptor, since a link polled a moment ago may have been closed
            // since.
            const auto found = links.find(order[i]);
            if (found == links.end()) continue;
            Link& link = *found->second;
            if ((polled[i + 2].revents & (POLLERR | POLLNVAL)) != 0) {
                CloseLink(link.fd);
                continue;
            }
            if ((polled[i + 2].revents & (POLLIN | POLLHUP)) != 0) {
                const std::size_t had = link.input.size();
                // The input grows by a full chunk for recv to write into, then shrinks to what
                // came: with 10 bytes there and 300 received it ends at 310, and after an error or
                // end of stream at 10 again.
                link.input.resize(had + kReadChunk);
                const ssize_t n = ::recv(link.fd, link.input.data() + had, kReadChunk, 0);
                link.input.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
                if (n > 0) {
                    link.lastActive = Clock::now();
                } else if (n == 0) {
                    link.peerDone = true;
                } else if (errno != EAGAIN && errno != EINTR) {
                    CloseLink(link.fd);
                    continue;
                }
            }
            // Reached for room to write as well as for new input, as Pump deals with both.
            SafePump(link.fd);
        }
    }
}

// Asks for input only while there is no reply under way and no whole request waiting. A peer that
// sends requests faster than it reads replies is thus held back by TCP, and the input does not
// pile up here.
short TransferServer::Work::EventsOf(const Link& link) const {
    short events = 0;
    if (link.output.size() > link.sent) events |= POLLOUT;
    wire::Reader in(link.input);
    in.skip(in.u16());
    // The reader stays ok only if the length and that many bytes are there: 00 1D needs 29 bytes
    // after it, and with 28 the message is still incomplete.
    const bool wholeMessage = in.ok();
    // After the peer's end of stream the socket would be readable for good, so POLLIN is no longer
    // asked for.
    if (!link.stream && !wholeMessage && !link.peerDone) events |= POLLIN;
    return events;
}

// Takes the descriptor and not a reference, because Pump can close the link and destroy it.
void TransferServer::Work::SafePump(int fd) {
    const auto found = links.find(fd);
    if (found == links.end()) return;
    try {
        Pump(*found->second);
    } catch (const std::exception& failure) {
        Log((found->second->description.empty() ? std::string("a transfer request")
                                                : found->second->description) +
            " failed: " + failure.what() + "; connection closed");
        // Cleared so that CloseLink does not log the same transfer a second time.
        found->second->description.clear();
        CloseLink(fd);
    }
}

// Answers and sends until the connection's backlog is full, nothing is left to answer, or the
// connection is closed.
void TransferServer::Work::Pump(Link& link) {
    for (;;) {
        // The bound is tested before a message is made, so the backlog can pass it by one message.
        // A large zone is therefore made piece by piece, as fast as the peer reads.
        while (link.output.size() - link.sent < kOutputBound) {
            if (!link.stream) {
                wire::Reader in(link.input);
                const std::uint16_t length = in.u16();
                const auto message = in.bytes(length);
                // The request is not complete yet: its bytes stay in input, and the next read adds
                // to them.
                if (!in.ok()) break;
                // Copied out, because the erase below would move the bytes that message views.
                std::vector<std::uint8_t> request(message.begin(), message.end());
                link.input.erase(link.input.begin(),
                                 link.input.begin() + static_cast<std::ptrdiff_t>(in.position()));
                link.description.clear();
                link.stream = Answer(request, link.peer, link.port, false, link.description);
                link.started = Clock::now();
                link.streamBytes = 0;
                // The request has been taken off the input already, so this goes on to the next
                // one.
                if (!link.stream) continue;  // no reply at all
            }
            const std::size_t size = link.stream->Next(std::span(buffer).first(kMaxMessage));
            if (size > 0) {
                // The length goes first, high byte first: a message of 300 bytes is preceded by 01
                // 2C.
                link.output.push_back(static_cast<std::uint8_t>(size >> 8));
                link.output.push_back(static_cast<std::uint8_t>(size));
                link.output.insert(link.output.end(), buffer.begin(),
                                   buffer.begin() + static_cast<std::ptrdiff_t>(size));
                link.streamBytes += size + kLengthPrefix;
            }
            // Asked even after a size of 0, since a stream that was cut short is done as well.
            if (link.stream->done()) {
                // The description is filled in by Transfer alone, so ordinary replies and SOA
                // answers are neither logged here nor counted as transfers.
                if (!link.description.empty()) {
                    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        Clock::now() - link.started);
                    Log(link.description + ": " + std::to_string(link.stream->messages()) +
                        " messages, " + std::to_string(link.streamBytes) + " bytes, " +
                        std::to_string(took.count()) + " ms");
                    ++owner.transfers_;
                }
                link.stream.reset();
            }
        }
        // On false the link has been closed and destroyed, so it must not be touched any more.
        if (!Flush(link)) return;
        const bool waiting = link.output.size() > link.sent;
        wire::Reader in(link.input);
        in.skip(in.u16());
        // With bytes still waiting, POLLOUT brings the link back here later. Without a stream or a
        // whole request there is nothing to do until more input comes. Otherwise the output has
        // just been emptied and the next messages can be made.
        if (waiting || (!link.stream && !in.ok())) break;
    }
    // The peer's requests are answered and sent, and no more can come. A partial request left in
    // the input does not keep the link open.
    if (link.peerDone && !link.stream && link.output.size() == link.sent) CloseLink(link.fd);
}

// Sends what the socket takes without blocking. True means the link is still there, whether or not
// bytes are left; false means it was closed.
bool TransferServer::Work::Flush(Link& link) {
    while (link.sent < link.output.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here; without it the
        // SIGPIPE could end the process.
        const ssize_t n = ::send(link.fd, link.output.data() + link.sent,
                                 link.output.size() - link.sent, MSG_NOSIGNAL);
        if (n > 0) {
            link.sent += static_cast<std::size_t>(n);
            // Moved on by each send that gets through, so a slow but steady reader does not run
            // into the idle timeout during a long transfer.
            link.lastActive = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        CloseLink(link.fd);
        return false;
    }
    if (link.sent == link.output.size()) {
        link.output.clear();
        link.sent = 0;
    } else if (link.sent >= kOutputBound) {
        // The sent part is cut off only once it has reached the bound, which spares moving the
        // remaining bytes down after each small send.
        link.output.erase(link.output.begin(),
                          link.output.begin() + static_cast<std::ptrdiff_t>(link.sent));
        link.sent = 0;
    }
    return true;
}

// Destroys the Link, so references to it are dead afterwards. It takes inboxMutex for linkCount,
// so a caller must not hold that mutex. A descriptor no longer in the map is ignored.
void TransferServer::Work::CloseLink(int fd) {
    const auto found = links.find(fd);
    if (found == links.end()) return;
    // A stream still there means the transfer was broken off in the middle.
    if (found->second->stream && !found->second->description.empty()) {
        Log(found->second->description + ": stopped after " +
            std::to_string(found->second->streamBytes) + " bytes, the connection closed");
    }
    ::close(fd);
    links.erase(found);
    owner.connectionCount_ = links.size();
    std::lock_guard lock(inboxMutex);
    --linkCount;
}

void TransferServer::Work::CloseIdleLinks() {
    const auto now = Clock::now();
    // Collected first and closed afterwards, as CloseLink erases from the map this loop walks.
    std::vector<int> idle;
    for (const auto& [fd, link] : links) {
        if (now - link->lastActive >= options.idleTimeout) idle.push_back(fd);
    }
    for (const int fd : idle) {
        if (links[fd]->stream) {
            Log(links[fd]->description + ": the secondary stopped reading; connection closed");
            links[fd]->description.clear();
        }
        CloseLink(fd);
    }
}

// Reads the rows and keys again and takes the catalog's name from its setting, or the default when
// the setting is missing or no DNS name. The whole Access is replaced, so pointers into the old
// one, such as those from FindKey, must not be held across this call.
void TransferServer::Work::ReloadAccess() {
    access = Access::Read(*connection, [this](const std::string& line) { Log(line); });
    std::string problem;
    const auto name =
        store::ReadTransferSetting(*connection, store::transfer_setting::kCatalogZone);
    auto parsed = records::Name::FromDotted(name.value_or(store::kDefaultCatalogZone), problem);
    if (!parsed) {
        Log("setting CatalogZone = '" + name.value_or("") + "' is no DNS name; " +
            store::kDefaultCatalogZone + " is used");
        parsed = records::Name::FromDotted(store::kDefaultCatalogZone, problem);
    }
    // The catalog's form and differences carry its name in their records, so they are of no use
    // under another one.
    if (!parsed->equals(catalogName)) {
        catalogName = *parsed;
        {
            std::lock_guard lock(inboxMutex);
            catalogKey = catalogName.key();
        }
        catalogVersion = -1;  // a new catalog: made afresh
        catalogDifferences.clear();
    }
}

// One look at the file: open it if need be, reload access when it changed, then refresh the wanted
// zones whose serial moved and queue their NOTIFYs. Access comes before the zones, because it
// decides which are wanted and who is told. Store errors go up to Loop, which tries again later.
void TransferServer::Work::Check() {
    // The index takes in what was committed, as a batch of queries would.
    reader->BeginBatch();
    if (!connection) {
        if (released && index.readings() == releasedAtReading) return;  // not read afresh yet
        Open();
        released = false;
        dataVersion.reset();
    }
    const auto state = index.Current();
    const std::int64_t version = connection->dataVersion();
    // An empty dataVersion is unequal to any version, so the first look after opening always
    // reloads.
    const bool fileChanged = version != dataVersion;
    dataVersion = version;
    if (fileChanged) ReloadAccess();
    // Leaving here keeps what is known: with an unreadable list, the erasing at the end would drop
    // zones that may well still exist.
    if (!state->listReadable()) return;
    std::set<std::int64_t> listed;
    for (const auto& zone : state->zones()) {
        if (!zone) continue;
        listed.insert(zone->id());
        // A zone without a stored serial is followed as 0, so it counts as changed once it gets
        // one.
        const auto serial = static_cast<std::uint32_t>(zone->storedSerial().value_or(0));
        const auto seen = seenSerials.find(zone->id());
        if (seen != seenSerials.end() && seen->second == serial) continue;
        seenSerials[zone->id()] = serial;
        // Zones no secondary takes are read when one asks.
        const bool wanted =
            std::any_of(access.secondaries().begin(), access.secondaries().end(),
                        [&](const Secondary& secondary) {
                            return !secondary.row.zoneId || secondary.row.zoneId == zone->id();
                        });
        if (!wanted) continue;
        Refresh(zone->id());
        // At start-up every secondary learns of the zones too, as after a change.
        const auto kept = forms.find(zone->id());
        // Refresh erases a zone it cannot read, and then there is nothing to tell the secondaries.
        if (kept != forms.end()) {
            QueueNotifies(zone->id(), kept->second.name, kept->second.serial);
        }
    }
    // Zones no longer listed are forgotten, so one that comes back under the same ID is treated as
    // new.
    std::erase_if(seenSerials, [&](const auto& entry) { return !listed.contains(entry.first); });
    std::erase_if(forms, [&](const auto& entry) { return !listed.contains(entry.first); });
    // Comes last; RefreshCatalog itself finds out whether the list of zones really differs.
    if (fileChanged) RefreshCatalog();
}

// Brings the zone up to date: from the journal's entries since it was last seen when they
// account for the change, else by reading it whole; the difference from the state before is kept.
void TransferServer::Work::Refresh(std::int64_t zoneId, bool whole) {
    // One transaction, so that the name, serial, journal and rows below all belong to the same
    // state of the file even while another process writes.
    store::ReadTransaction transaction(*connection);
    std::string name;
    {
        store::Statement listed(*connection,
                                "SELECT \"Domain Name\" FROM DomainList WHERE ID = ?1");
        listed.bind(1, zoneId);
        if (!listed.step() || listed.isNull(0)) {
            // The zone has left the list. Callers must look it up in forms again after this call,
            // as the entry can be gone.
            forms.erase(zoneId);
            return;
        }
        name = std::string(store::TrimTrailingSpaces(listed.textView(0)));
    }
    const std::uint32_t serial = store::AnsweredSerial(store::ReadSerial(*connection, zoneId));
    ZoneForms& kept = forms[zoneId];
    // A renamed zone is not the same zone: its records stand under other owner names, so the old
    // rows and differences cannot be carried on.
    const bool sameZone = kept.rows && kept.name == name;
    // Nothing to do while the serial stands still, unless a whole transfer asks and there is no
    // form yet.
    if (sameZone && kept.serial == serial && (!whole || kept.form)) return;
    std::int64_t journalEnd = 0;
    {
        // The newest entry of the whole journal, not just this zone's; coalesce gives 0 for an
        // empty journal.
        store::Statement end(*connection, "SELECT coalesce(max(Seq), 0) FROM ZoneChanges");
        if (end.step()) journalEnd = end.integer(0);
    }
    if (sameZone && !whole) {
        const auto changes = store::ReadZoneJournal(*connection, zoneId, kept.journalEnd);
        // The journal accounts for the change only if its newest entry for the zone carries the
        // serial being answered. Stored serials are cut to 32 bits for this: 4294967298 compares
        // as 2.
        const bool reaches = !changes.empty() && changes.back().serial &&
                             (*changes.back().serial & 0xFFFFFFFF) == serial;
        std::optional<Difference> difference;
        if (reaches) difference = kept.rows->Apply(changes, kept.serial, serial);
        std::int64_t count = -1;
        if (difference) {
            // The rows are counted as a check on the journal. If it led to 41 rows and the table
            // has 42, a row was written without an entry, and the zone is read whole instead.
            store::Statement rows(*connection,
                                  "SELECT count(*) FROM " + store::QuoteZoneTable(zoneId));
            if (rows.step()) count = rows.integer(0);
        }
        if (difference && count == static_cast<std::int64_t>(kept.rows->size())) {
            kept.soa = std::make_shared<const records::ResourceRecord>(difference->newSoa);
            kept.differences.push_back(std::make_shared<const Difference>(std::move(*difference)));
            // The seventeenth difference pushes out the oldest. An IXFR from before that is worked
            // out from the journal by Transfer.
            if (kept.differences.size() > kKeptDifferences) kept.differences.pop_front();
            kept.serial = serial;
            kept.journalEnd = journalEnd;
            // The form shows the state before this change, so it is dropped; Form() or a whole
            // transfer makes it again.
            kept.form.reset();
            return;
        }
    }
    const auto state = ReadZoneState(*connection, zoneId);
    // A zone that cannot be read, or that gives no form, is dropped, and Transfer then answers
    // SERVFAIL.
    auto form = state ? MakeForm(state->name, state->serial, state->rows) : nullptr;
    if (!form) {
        forms.erase(zoneId);
        return;
    }
    // The old form has to be compared before the fields below replace it. Without one the chain of
    // differences is broken, so it is emptied: Transfer joins them on the footing that each starts
    // where the last ended.
    if (sameZone && kept.Form()) {
        kept.differences.push_back(
            std::make_shared<const Difference>(Compare(*kept.Form(), *form)));
        if (kept.differences.size() > kKeptDifferences) kept.differences.pop_front();
    } else {
        kept.differences.clear();
    }
    kept.name = state->name;
    kept.serial = state->serial;
    // A copy, so that holding the SOA does not keep the whole form in memory.
    kept.soa = std::make_shared<const records::ResourceRecord>(form->records.front());
    kept.rows.emplace(state->name, state->rows);
    kept.journalEnd = journalEnd;
    kept.form = std::move(form);
}

void TransferServer::Work::RefreshCatalog() {
    std::vector<ListedZone> members;
    std::int64_t version = 0;
    {
        // The members and the newest change are read in one transaction, so that the serial
        // belongs to exactly this list.
        store::ReadTransaction transaction(*connection);
        members = ListZones(*connection);
        version = store::NewestListChange(*connection);
    }
    // Only IDs and names count, so a change to records within zones gives no new catalog serial
    // and no NOTIFY.
    const bool same = catalogVersion >= 0 && members.size() == catalogMembers.size() &&
                      std::equal(members.begin(), members.end(), catalogMembers.begin(),
                                 [](const ListedZone& a, const ListedZone& b) {
                                     return a.id == b.id && a.name == b.name;
                                 });
    if (same) return;
    // The catalog's serial is the number of the zone list's newest change, which only rises.
    const auto serial = static_cast<std::uint32_t>(std::max<std::int64_t>(version, 1));
    auto form = MakeCatalogForm(catalogName, serial, members);
    // A difference is looked up by its old serial and must lead to another one. With the serial
    // unchanged, or no earlier form of this catalog, the chain starts again from nothing.
    if (catalogForm && catalogVersion >= 0 && SerialOf(catalogForm->records.front()) != serial) {
        catalogDifferences.push_back(
            std::make_shared<const Difference>(Compare(*catalogForm, *form)));
        if (catalogDifferences.size() > kKeptDifferences) catalogDifferences.pop_front();
    } else {
        catalogDifferences.clear();
    }
    catalogForm = std::move(form);
    catalogMembers = std::move(members);
    catalogVersion = version;
    QueueNotifies(std::nullopt, catalogName.presentation(), serial);
}

// Puts one NOTIFY for the zone, or for the catalog when zoneId is none, on the list for each
// secondary that wants it. Nothing is sent here; SendDueNotifies does that in the next turns.
void TransferServer::Work::QueueNotifies(std::optional<std::int64_t> zoneId,
                                         const std::string& zoneName, std::uint32_t serial) {
    for (const Secondary& secondary : access.secondaries()) {
        if (!secondary.row.notify || !secondary.address) continue;
        // A row for zone 5 differs from zone 6 and also from none, so it is told neither of zone 6
        // nor of the catalog.
        if (secondary.row.zoneId && secondary.row.zoneId != zoneId) continue;
        const auto existing =
            std::find_if(notifies.begin(), notifies.end(), [&](const PendingNotify& pending) {
                return pending.secondaryId == secondary.row.id && pending.zoneId == zoneId;
            });
        PendingNotify fresh;
        fresh.secondaryId = secondary.row.id;
        fresh.zoneId = zoneId;
        fresh.zoneName = zoneName;
        fresh.serial = serial;
        // At most one a second per zone: a burst of changes is told once.
        const auto last = lastNotifyOfZone.find(zoneName);
        // Last sent at 10.0 s and changed at 10.3 s, the zone is due at 11.0 s; if the last one is
        // longer ago, the time is already past and it goes out in the next turn.
        fresh.due = last == lastNotifyOfZone.end() ? Clock::now() : last->second + kNotifySpacing;
        fresh.pause = options.notifyRetry;
        // A newer change takes the place of the waiting one: the tries and the pause start again,
        // and a late answer to the old message no longer matches, since sent is false again.
        if (existing != notifies.end()) {
            *existing = fresh;
        } else {
            notifies.push_back(fresh);
        }
    }
}

void TransferServer::Work::SendDueNotifies() {
    const auto now = Clock::now();
    for (PendingNotify& pending : notifies) {
        if (pending.due > now) continue;
        // Sent before and due again means that the pause went by without an accepted answer.
        if (pending.sent) {
            Log("NOTIFY of " + pending.zoneName + " serial " + std::to_string(pending.serial) +
                " to secondary " + std::to_string(pending.secondaryId) + ": no answer after " +
                std::to_string(pending.tries) + (pending.tries == 1 ? " try" : " tries") +
                ", again in " + std::to_string(pending.pause.count() / 1000) + " s");
        }
        SendNotify(pending);
    }
    // SendNotify only marks an entry it gives up, as erasing it there would upset the loop above.
    std::erase_if(notifies, [](const PendingNotify& pending) { return pending.tries < 0; });
}

// Builds and sends one NOTIFY and sets the time of the next try. There is no limit on tries: an
// entry leaves when it is answered or replaced by a newer change, or when it cannot be sent for a
// reason found here.
void TransferServer::Work::SendNotify(PendingNotify& pending) {
    const auto secondary =
        std::find_if(access.secondaries().begin(), access.secondaries().end(),
                     [&](const Secondary& row) { return row.row.id == pending.secondaryId; });
    if (secondary == access.secondaries().end() || !secondary->address) {
        pending.tries = -1;  // the row is gone
        return;
    }
    std::string problem;
    const auto zone = records::Name::FromDotted(pending.zoneName, problem);
    if (!zone) {
        pending.tries = -1;
        return;
    }
    // A new ID for each try, so only an answer to the latest one is accepted.
    pending.id = static_cast<std::uint16_t>(random());
    // RFC 1996 section 3.7: opcode NOTIFY, AA set, the zone's SOA as question and answer.
    MessageBuilder builder(buffer, 0);
    builder.Header(pending.id, static_cast<std::uint16_t>(kOpcodeNotify << 11) |
                                   responder::flags::kAuthoritative);
    builder.Question(*zone, kSoa);
    if (!pending.zoneId) {
        // The SOA is a hint for the secondary; if none is at hand the NOTIFY still goes out with
        // its question alone.
        if (catalogForm) builder.Add(catalogForm->records.front());
    } else if (const auto kept = forms.find(*pending.zoneId);
               kept != forms.end() && kept->second.soa) {
        builder.Add(*kept->second.soa);
    }
    std::size_t size = builder.Finish();
    if (const auto& keyName = secondary->row.keyName) {
        const auto name = records::Name::FromDotted(*keyName, problem);
        const tsig::Key* key = name ? access.FindKey(*name) : nullptr;
        // A row that names a key is not served unsigned: the NOTIFY is given up until a later
        // change queues another.
        if (!key) {
            Log("NOTIFY of " + pending.zoneName + " to secondary " +
                std::to_string(pending.secondaryId) + ": its key '" + *keyName +
                "' is not in TsigKeys; not sent");
            pending.tries = -1;
            return;
        }
        // The signature is appended behind the message, so size grows. requestMac is filled for
        // ReadNotifyReplies, which needs it to check the answer.
        size = tsig::SignRequest(*key, buffer, size, tsig::Now(), pending.requestMac);
    }
    sockaddr_storage to{};
    socklen_t length = 0;
    const Address& address = *secondary->address;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // Twelve bytes of the mapped prefix mean IPv4, whose address is then the last four.
    const bool v4 = std::memcmp(address.data(), kMapped, 12) == 0;
    if (v4 && notifyFamily == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&to);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<std::uint16_t>(secondary->row.port));
        std::memcpy(&in->sin_addr, address.data() + 12, 4);
        length = sizeof *in;
    } else if (!v4 && notifyFamily == AF_INET6) {
        auto* in = reinterpret_cast<sockaddr_in6*>(&to);
        in->sin6_family = AF_INET6;
        in->sin6_port = htons(static_cast<std::uint16_t>(secondary->row.port));
        std::memcpy(&in->sin6_addr, address.data(), 16);
        length = sizeof *in;
    } else {
        Log("NOTIFY of " + pending.zoneName + " to " + secondary->row.address +
            ": cannot be sent from " + options.address + ", an address of the other family");
        pending.tries = -1;
        return;
    }
    // The result of sendto is not looked at: a failed send, like a lost datagram, is made good by
    // the next try.
    if (size > 0) {
        (void)::sendto(notifySocket, buffer.data(), size, 0, reinterpret_cast<sockaddr*>(&to),
                       length);
    }
    // Kept by name, so that QueueNotifies can space out the next change of this zone.
    lastNotifyOfZone[pending.zoneName] = Clock::now();
    pending.sent = true;
    ++pending.tries;
    // The pause is used first and doubled afterwards: beginning at 15 s with a longest of 60 s,
    // the waits are 15, 30, 60 and 60 again.
    pending.due = Clock::now() + pending.pause;
    pending.pause = std::min(pending.pause * 2, options.notifyLongestRetry);
}

// Reads answers until the socket has no more, and matches each to a NOTIFY by its ID and the
// secondary's address. Datagrams that match nothing are dropped without a line.
void TransferServer::Work::ReadNotifyReplies() {
    for (;;) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(notifySocket, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        // The socket does not block, so an empty queue ends the loop here, as does an error.
        if (n <= 0) return;
        const std::span<const std::uint8_t> reply(buffer.data(), static_cast<std::size_t>(n));
        const auto peer = AddressOf(reinterpret_cast<sockaddr*>(&from), length);
        const auto parsed = tsig::ParseMessage(reply);
        if (!peer || !parsed || !parsed->header.isResponse() ||
            parsed->header.opcode() != kOpcodeNotify) {
            continue;
        }
        for (PendingNotify& pending : notifies) {
            // An entry replaced since its last send has sent false, and one already answered has
            // negative tries; neither takes an answer.
            if (!pending.sent || pending.tries < 0 || pending.id != parsed->header.id) continue;
            const auto secondary = std::find_if(
                access.secondaries().begin(), access.secondaries().end(),
                [&](const Secondary& row) { return row.row.id == pending.secondaryId; });
            // The address must be that of the row as well, since the ID has just 16 bits. A row
            // that has lost its address matches no peer.
            if (secondary == access.secondaries().end() || secondary->address != peer) continue;
            const auto rcode = parsed->header.flags & 0xF;
            std::string outcome = "answered";
            if (!pending.requestMac.empty()) {
                std::string problem;
                const auto name = records::Name::FromDotted(*secondary->row.keyName, problem);
                const tsig::Key* key = name ? access.FindKey(*name) : nullptr;
                if (!key || !tsig::VerifyReply(reply, *key, pending.requestMac, tsig::Now())) {
                    Log("NOTIFY of " + pending.zoneName + " to " +
                        PeerText(*peer, PortOf(reinterpret_cast<sockaddr*>(&from))) +
                        ": the answer's signature does not check; sent again later");
                    // The entry stays on the list, so a forged or damaged answer does not stop the
                    // tries.
                    continue;
                }
                outcome = "answered, signed";
            }
            // An error code is logged but still ends the tries, because the secondary has shown
            // that it got the message.
            if (rcode != 0) outcome += " with RCODE " + std::to_string(rcode);
            Log("NOTIFY of " + pending.zoneName + " serial " + std::to_string(pending.serial) +
                " to " + PeerText(*peer, PortOf(reinterpret_cast<sockaddr*>(&from))) + ": " +
                outcome + " after " + std::to_string(pending.tries) +
                (pending.tries == 1 ? " try" : " tries"));
            Visit(*peer, "NOTIFY answered", pending.zoneName, pending.serial);
            ++owner.notifiesAnswered_;
            pending.tries = -1;
        }
        // Erased before the next datagram is read, once the loop over the list is over.
        std::erase_if(notifies, [](const PendingNotify& pending) { return pending.tries < 0; });
    }
}

// Notes the contact for each row with the peer's address, so two rows for one address both show
// it. The lock is there for Visits, which other threads call.
void TransferServer::Work::Visit(const Address& peer, const std::string& kind,
                                 const std::string& zone, std::uint32_t serial) {
    std::lock_guard lock(visitsMutex);
    for (const Secondary& secondary : access.secondaries()) {
        if (secondary.address != peer) continue;
        visits[secondary.row.id] = {kind, zone, serial, std::chrono::system_clock::now()};
    }
}

// Just records that a secondary asked for a SOA; no reply is made here. Queries from addresses in
// no row leave no trace.
void TransferServer::Work::HandleSoaNote(const SoaNote& note) {
    const auto parsed = tsig::ParseMessage(note.query);
    if (!parsed || !parsed->questionName) return;
    const auto state = index.Current();
    // The loop only finds out whether the peer is a secondary. It returns after the first match,
    // as Visit goes through all the matching rows itself.
    for (const Secondary& secondary : access.secondaries()) {
        if (secondary.address != note.peer) continue;
        if (parsed->questionName->equals(catalogName) && catalogForm) {
            Visit(note.peer, "SOA query", catalogName.presentation(),
                  SerialOf(catalogForm->records.front()));
            return;
        }
        const auto dotted = parsed->questionName->dotted();
        const responder::Zone* zone = nullptr;
        if (!dotted || state->FindZone(*dotted, zone) != responder::Lookup::Found) return;
        // FindZone gives the base type; the stored serial is only on the index's own kind of zone,
        // which this state is made of.
        const auto* indexed = static_cast<const index::IndexedZone*>(zone);
        Visit(note.peer, "SOA query", *dotted,
              static_cast<std::uint32_t>(indexed->storedSerial().value_or(0)));
        return;
    }
}

void TransferServer::Work::HandleDatagram(const Datagram& datagram) {
    const auto* peer = reinterpret_cast<const sockaddr*>(&datagram.peer);
    const auto address = AddressOf(peer, datagram.length);
    if (!address) return;
    std::string description;
    auto stream = Answer(datagram.bytes, *address, PortOf(peer), true, description);
    if (!stream) return;
    // The client's own limit (RFC 6891 section 6.2.5), within this server's.
    std::size_t limit = kPlainUdp;
    if (const auto parsed = tsig::ParseMessage(datagram.bytes)) {
        for (const auto& record : parsed->additional) {
            if (record.type == responder::rrtype::kOpt) {
                // In an OPT record the class field holds the payload size the client takes. A
                // value of 400 is raised to 512, and one above the server's own limit is cut to
                // it.
                limit =
                    std::clamp<std::size_t>(record.rrclass, kPlainUdp, responder::kEdnsPayloadSize);
            }
        }
    }
    std::size_t size = stream->Next(std::span(buffer).first(limit));
    // A prepared reply of no bytes still counts as a message, which tells it from a reply whose
    // first record did not fit, where messages() is 0.
    if (size == 0 && stream->done() && stream->messages() > 0) return;  // no reply at all
    if (!stream->done() || size == 0) {
        // RFC 1995 section 2: a reply that does not fit is the current SOA alone, and the
        // client asks again over TCP.
        std::string ignored;
        // Answered anew and not taken up from the first stream, which may already have signed a
        // message and moved past its first records. The second description goes into ignored, so
        // the log line keeps the first.
        auto soaOnly = Answer(datagram.bytes, *address, PortOf(peer), true, ignored, true);
        size = soaOnly ? soaOnly->Next(std::span(buffer).first(limit)) : 0;
        if (size > 0)
            (void)::sendto(datagram.socket, buffer.data(), size, 0, peer, datagram.length);
        if (!description.empty()) Log(description + ": too large for UDP, the SOA alone sent");
        return;
    }
    (void)::sendto(datagram.socket, buffer.data(), size, 0, peer, datagram.length);
    if (!description.empty()) {
        Log(description + " over UDP: " + std::to_string(size) + " bytes");
        ++owner.transfers_;
    }
}

// Sorts a request and checks its signature, then hands it on: ordinary queries to OrdinaryReply,
// the catalog's SOA answered here, AXFR and IXFR to Transfer. A null result means that nothing is
// sent. The signature is settled before any question of access, because the key's name is part of
// that decision.
std::unique_ptr<ReplyStream> TransferServer::Work::Answer(std::span<const std::uint8_t> message,
                                                          const Address& peer, std::uint16_t port,
                                                          bool overUdp, std::string& description,
                                                          bool soaOnly) {
    const auto parsed = tsig::ParseMessage(message);
    // Responses get no answer, or two servers could go on answering each other.
    if (!parsed || parsed->header.isResponse()) return nullptr;
    const responder::Header& header = parsed->header;
    const bool transfer = parsed->questionName && header.opcode() == 0 && header.qdcount == 1 &&
                          (parsed->questionType == responder::rrtype::kAxfr ||
                           parsed->questionType == responder::rrtype::kIxfr);
    tsig::TsigRecord tsigRecord;
    // A TSIG record that does not read counts as signed too, so that it gets its FORMERR below and
    // is not answered as an ordinary query.
    const bool signedQuery = tsig::FindTsig(message, *parsed, tsigRecord) != tsig::Presence::Absent;
    const bool catalogSoa = parsed->questionName && parsed->questionType == kSoa &&
                            parsed->questionName->equals(catalogName);
    if (!transfer && !signedQuery && !catalogSoa) {
        // An ordinary query on a connection adopted for a transfer: answered as the service
        // answers it.
        if (overUdp) return nullptr;
        return ReplyStream::Prepared(OrdinaryReply(message, std::nullopt, false));
    }
    if (!parsed->questionName) return nullptr;
    // REFUSED is the starting value; the branches below change the flags where another code
    // applies.
    ReplyHeader replyHeader{header.id, ReplyFlags(header, responder::rcode::kRefused, false),
                            *parsed->questionName, parsed->questionType};
    const std::string who = PeerText(peer, port);
    const std::string what =
        (transfer ? TypeText(parsed->questionType) : std::string("SOA query")) + " of " +
        parsed->questionName->presentation() + " for " + who;
    tsig::TsigRecord& tsig = tsigRecord;
    const tsig::Presence presence = tsig::FindTsig(message, *parsed, tsig);
    // Without a readable TSIG there is no key to sign with, so the error goes out bare.
    if (presence == tsig::Presence::Malformed) {
        replyHeader.flags = ReplyFlags(header, responder::rcode::kFormatError, false);
        Log(what + " refused: its TSIG record does not read (FORMERR)");
        return ReplyStream::Bare(replyHeader, std::nullopt);
    }
    std::optional<tsig::ReplySigner> signer;
    std::optional<records::Name> keyName;
    if (presence == tsig::Presence::Present) {
        const auto now = tsig::Now();
        const tsig::RequestCheck check = tsig::CheckRequest(
            message, tsig, [this](const records::Name& name) { return access.FindKey(name); }, now);
        if (!check.passed()) {
            replyHeader.flags = ReplyFlags(header, check.rcode, false);
            static const std::map<std::uint16_t, std::string> kErrors = {
                {tsig::error::kBadSig, "BADSIG"},
                {tsig::error::kBadKey, "BADKEY"},
                {tsig::error::kBadTime, "BADTIME"},
                {tsig::error::kBadTrunc, "BADTRUNC"}};
            const auto named = kErrors.find(check.error);
            Log(what + " refused: " +
                (named != kErrors.end()
                     ? named->second + " (key " + tsig.keyName.presentation() + ")"
                     : std::string("a MAC longer than its algorithm's")));
            // Here the key is known and the reply can be signed, so the client can trust the error
            // it is told.
            if (check.signReply) {
                const bool badTime = check.error == tsig::error::kBadTime;
                return ReplyStream::Bare(
                    replyHeader,
                    tsig::ReplySigner(*check.key, check.requestMac,
                                      badTime ? check.requestTime : now, check.error,
                                      badTime ? std::optional<std::uint64_t>(now) : std::nullopt));
            }
            if (check.rcode == responder::rcode::kFormatError) {
                return ReplyStream::Bare(replyHeader, std::nullopt);
            }
            // What remains carries the error code in a TSIG record without a MAC.
            return ReplyStream::Bare(replyHeader, std::nullopt, tsig, check.error);
        }
        signer.emplace(*check.key, check.requestMac, now);
        keyName = check.key->name;
    }
    if (catalogSoa) {
        // The catalog's SOA, for the secondaries that consume it (its other records are only
        // ever transferred).
        if (!catalogForm && connection) RefreshCatalog();
        // None stands for the catalog, so only rows for every zone can allow it.
        if (access.Check(peer, std::nullopt, keyName) != Access::Verdict::Allowed) {
            Log(what + " refused: no row of Secondaries names that address for the catalog");
            return ReplyStream::Bare(replyHeader, std::move(signer));
        }
        if (!catalogForm) {
            replyHeader.flags = ReplyFlags(header, responder::rcode::kServerFailure, false);
            return ReplyStream::Bare(replyHeader, std::move(signer));
        }
        Visit(peer, "SOA query", catalogName.presentation(),
              SerialOf(catalogForm->records.front()));
        replyHeader.flags = ReplyFlags(header, responder::rcode::kNoError, true);
        // The stream views the first record and holds catalogForm, so the record stays alive even
        // if the catalog is made again before the reply has gone out.
        return std::make_unique<ReplyStream>(replyHeader,
                                             std::vector{std::span(catalogForm->records).first(1)},
                                             catalogForm, std::move(signer));
    }
    // A signed query that is no transfer gets the service's own answer with a signature added.
    if (!transfer) return ReplyStream::Prepared(OrdinaryReply(message, std::move(signer), overUdp));
    return Transfer(*parsed, message, peer, port, std::move(signer), keyName, description, soaOnly);
}

std::vector<std::uint8_t> TransferServer::Work::OrdinaryReply(
    std::span<const std::uint8_t> message, std::optional<tsig::ReplySigner> signer, bool overUdp) {
    const responder::ZoneSet& zones = reader->BeginBatch();
    std::vector<std::uint8_t> reply(overUdp ? responder::kMaxUdpReply : responder::kMaxTcpReply);
    // The reply is built into a smaller space when it has to be signed, so that the TSIG record
    // still fits behind it.
    const std::size_t room = signer ? reply.size() - signer->recordSize() : reply.size();
    std::size_t size =
        responder::BuildReply(message, zones, std::span(reply).first(room),
                              overUdp ? responder::Transport::Udp : responder::Transport::Tcp);
    // Size 0 means no reply is due; it is left unsigned and gives an empty vector.
    if (size > 0 && signer) size = signer->Sign(reply, size);
    reply.resize(size);
    return reply;
}

// Answers one AXFR or IXFR whose signature has been settled. It finds the zone, checks the peer's
// right to it, then picks the cheapest answer that serves: the SOA alone, a difference from
// memory, one from the journal, or the whole zone. Refusals are logged here; a transfer under way
// is described in description and logged by the caller when it ends.
std::unique_ptr<ReplyStream> TransferServer::Work::Transfer(
    const tsig::ParsedMessage& request, std::span<const std::uint8_t> message, const Address& peer,
    std::uint16_t port, std::optional<tsig::ReplySigner> signer,
    const std::optional<records::Name>& keyName, std::string& description, bool soaOnly) {
    const responder::Header& header = request.header;
    const records::Name& zoneName = *request.questionName;
    const std::uint16_t type = request.questionType;
    ReplyHeader replyHeader{header.id, ReplyFlags(header, responder::rcode::kRefused, false),
                            zoneName, type};
    const std::string what =
        TypeText(type) + " of " + zoneName.presentation() + " for " + PeerText(peer, port);
    if (!connection) {
        replyHeader.flags = ReplyFlags(header, responder::rcode::kServerFailure, false);
        Log(what + " failed: the file is being opened afresh (SERVFAIL)");
        return ReplyStream::Bare(replyHeader, std::move(signer));
    }
    const bool catalog = zoneName.equals(catalogName);
    std::optional<std::int64_t> zoneId;
    if (!catalog) {
        // Looked up in the file itself and not in forms, as zones no secondary takes are not kept
        // there.
        store::ReadTransaction transaction(*connection);
        zoneId = FindZone(*connection, zoneName);
    }
    if (!catalog && !zoneId) {
        Log(what + " refused: no such zone is served");
        return ReplyStream::Bare(replyHeader, std::move(signer));
    }
    switch (access.Check(peer, zoneId, keyName)) {
        case Access::Verdict::Allowed:
            break;
        case Access::Verdict::Unlisted:
            Log(what + " refused: no row of Secondaries names that address for the zone");
            return ReplyStream::Bare(replyHeader, std::move(signer));
        case Access::Verdict::NeedsKey:
            Log(what + " refused: unsigned, and the secondary's row asks for a key");
            return ReplyStream::Bare(replyHeader, std::move(signer));
        case Access::Verdict::WrongKey:
            Log(what + " refused: signed with a key the secondary's row does not name");
            // This verdict is given to signed requests alone, so the answer is NOTAUTH and not
            // REFUSED.
            replyHeader.flags = ReplyFlags(header, tsig::kNotAuth, false);
            return ReplyStream::Bare(replyHeader, std::move(signer));
    }
    // The IXFR's starting point: the SOA in its authority section (RFC 1995 section 3).
    std::optional<std::uint32_t> from;
    if (type == responder::rrtype::kIxfr) {
        for (const auto& record : request.authority) {
            // The serial is read with the whole message at hand, since the names before it in the
            // SOA may be compressed.
            if (record.type == kSoa) from = tsig::SoaSerial(message, record);
        }
        if (!from) {
            replyHeader.flags = ReplyFlags(header, responder::rcode::kFormatError, false);
            Log(what + " refused: no SOA to start from (FORMERR)");
            return ReplyStream::Bare(replyHeader, std::move(signer));
        }
    }
    std::shared_ptr<const records::StandardForm> form;  // made only when the whole zone goes
    std::shared_ptr<const records::ResourceRecord> soaRecord;
    const std::deque<std::shared_ptr<const Difference>>* differences = nullptr;
    std::string shownName;
    ZoneForms* kept = nullptr;
    if (catalog) {
        if (!catalogForm) RefreshCatalog();
        form = catalogForm;
        // Points at the first record but shares ownership of the whole form, so the record lives
        // as long as this pointer.
        soaRecord = std::shared_ptr<const records::ResourceRecord>(form, &form->records.front());
        differences = &catalogDifferences;
        shownName = catalogName.presentation();
    } else {
        // The reply starts from the file's present state, not from that of the last Check. Refresh
        // can erase the entry, hence the lookup after it.
        Refresh(*zoneId);
        const auto found = forms.find(*zoneId);
        if (found == forms.end() || !found->second.soa) {
            replyHeader.flags = ReplyFlags(header, responder::rcode::kServerFailure, false);
            Log(what + " failed: the zone cannot be read (SERVFAIL)");
            return ReplyStream::Bare(replyHeader, std::move(signer));
        }
        kept = &found->second;
        // A shared pointer of its own: a later Refresh may give the zone another SOA while this
        // reply is still being sent.
        soaRecord = kept->soa;
        differences = &kept->differences;
        shownName = zoneName.presentation();
    }
    replyHeader.flags = ReplyFlags(header, responder::rcode::kNoError, true);
    const records::ResourceRecord* soa = soaRecord.get();
    const std::uint32_t serial = SerialOf(*soa);
    std::vector<std::span<const records::ResourceRecord>> segments;
    const std::span<const records::ResourceRecord> soaAlone(soa, 1);
    if (from) {
        Visit(peer, "IXFR", shownName, *from);
        // Up to date, or ahead (a serial from the future gets the whole zone, below).
        if (*from == serial || soaOnly) {
            description = what + " from serial " + std::to_string(*from) + ": up to date";
            return std::make_unique<ReplyStream>(replyHeader, std::vector{soaAlone}, soaRecord,
                                                 std::move(signer));
        }
        // From memory: the differences seen since that serial, condensed.
        std::optional<Difference> difference;
        // With 10 to 11, 11 to 12 and 12 to 13 kept and a client at 11, the search stops at the
        // second and joins the third to it, giving one difference from 11 to 13.
        for (auto it = differences->begin(); it != differences->end(); ++it) {
            if (SerialOf((*it)->oldSoa) != *from) continue;
            Difference condensed = **it;
            for (auto next = std::next(it); next != differences->end(); ++next) {
                condensed = Condense(condensed, **next);
            }
            // Used only if the chain ends at the serial of the SOA being sent; otherwise the
            // records would not lead to the state the reply announces.
            if (SerialOf(condensed.newSoa) == serial) difference = std::move(condensed);
            break;
        }
        // Else from the journal: the rows as they were at that serial.
        if (!difference && !catalog) {
            store::ReadTransaction transaction(*connection);
            const auto now = ReadZoneState(*connection, *zoneId);
            // The file may have moved on since Refresh. The journal is used only while its state
            // is still the one whose SOA is going out.
            if (now && now->serial == serial) {
                if (const auto rows = RowsAtSerial(*connection, *now, *from)) {
                    const auto before = MakeForm(now->name, *from, *rows);
                    // The rows as they were are made into a form and compared with the present
                    // one, so the result has the same shape as a difference from memory.
                    if (before && kept->Form()) difference = Compare(*before, *kept->Form());
                }
            }
        }
        if (difference) {
            // The segments view both the difference and the SOA, so the two are put into one
            // object that the stream keeps until it is done. The spans are taken from held after
            // the move, not from the local difference.
            auto held = std::make_shared<
                std::pair<Difference, std::shared_ptr<const records::ResourceRecord>>>(
                std::move(*difference), soaRecord);
            const Difference& changes = held->first;
            // The order of an incremental reply from 11 to 13: SOA 13, SOA 11, the removed
            // records, SOA 13, the added records, SOA 13. The client tells the parts apart by
            // these SOAs alone.
            segments = {soaAlone,        std::span(&changes.oldSoa, 1),
                        changes.removed, soaAlone,
                        changes.added,   soaAlone};
            description = what + " from serial " + std::to_string(*from) + " to " +
                          std::to_string(serial) + " (" + std::to_string(changes.removed.size()) +
                          " removed, " + std::to_string(changes.added.size()) + " added)";
            return std::make_unique<ReplyStream>(replyHeader, std::move(segments), held,
                                                 std::move(signer));
        }
        description = what + " from serial " + std::to_string(*from) +
                      ": the journal does not reach it, the whole zone at serial " +
                      std::to_string(serial);
    } else {
        Visit(peer, "AXFR", shownName, serial);
    }
    // Refresh drops the form when it follows the journal, so a whole transfer reads the zone
    // again. The entry may be replaced or erased by that, so kept is looked up anew.
    if (kept && !kept->form) {
        Refresh(*zoneId, true);
        const auto found = forms.find(*zoneId);
        kept = found == forms.end() ? nullptr : &found->second;
    }
    // From here the reply has its own hold on the form, and later changes to the zone do not touch
    // the records being sent.
    if (kept) form = kept->form;
    if (!form) {
        replyHeader.flags = ReplyFlags(header, responder::rcode::kServerFailure, false);
        Log(what + " failed: the zone cannot be read (SERVFAIL)");
        return ReplyStream::Bare(replyHeader, std::move(signer));
    }
    if (!from) {
        description = what + " at serial " + std::to_string(serial) + " (" +
                      std::to_string(form->records.size()) + " records)";
    }
    // The whole zone, SOA first and last (RFC 5936 section 2.2).
    soa = &form->records.front();
    // The form begins with its SOA, so the closing one is a second view of that record and not a
    // copy.
    segments = {std::span(form->records), std::span(soa, 1)};
    return std::make_unique<ReplyStream>(replyHeader, std::move(segments), form, std::move(signer));
}

}  // namespace corvane::transfer
