// The zones of a zone database held in memory, for answering queries at the cost of a hash lookup
// instead of a few statements. It gives the same answers as the zone tables under the store's
// rules, and keeps to the promise that every change committed to the file, by anyone, is
// answered:
//
// - Before each batch of queries, a reader asks the file whether anything was committed since
//   it last asked (PRAGMA data_version, on a connection of its own). If so, the index works out
//   what the commits reached, from the change journal the zone tables' triggers keep
//   (store/schema.h), the schema's version and the zones that have no triggers. What the journal
//   cannot account for (a schema change, a gap in the journal, a commit that left no entry, such
//   as one by a writer with its triggers turned off) makes every zone be read again.
// - A reading that takes few rows (IndexOptions::syncRows: a change to a small zone, every zone of
//   a small file) is made before the batch is answered, so that the batch answers it. A larger
//   one runs beside the answering on the index's own thread, and until it is done queries are
//   answered from the last complete state: such a change is answered from the first batch after
//   the reading it started. What is committed while such a reading is due or running is read
//   after it, on that thread too: read before a batch, it would serve zones of a later state
//   beside those of the earlier one, half of a transaction that changed zones of both.
// - The zones read replace the old ones whole, in a new state that shares the zones no reading
//   touched. A state stays valid for as long as anyone holds it, so a batch never sees half a
//   reading, and one copy of the zones serves every thread.
// - When only the zones the journal named were read, every zone is read again a moment later
//   (IndexOptions::crossCheckDelay), comparing what the file holds with what is served: this
//   catches a writer with its triggers turned off that committed beside another's journaled
//   change.
// - The files are watched, queries or none, every IndexOptions::fileCheckInterval on the index's
//   own thread: whether data.mdb, its -wal or its -shm was deleted, moved or replaced
//   (store::FileIdentity), and whether the file can still be read. A file emptied or overwritten
//   in place shows as the engine's I/O error, damaged file or foreign file, in that look or in a
//   reading; a log cut short in place only when a page it lost is read, so a file smaller than
//   when last looked at is read whole through a connection whose cache holds nothing. After any
//   of these the index says so once, closes every connection it has to the file, and opens the
//   file at the path afresh, for the next batch to read every zone; while the file cannot be
//   read it opens it again, waiting longer each time. Every connection goes first: the engine
//   shares one log index, and the locks, among all of a process's connections to a file, so one
//   left open would tie the new ones to the old file's log and keep writers waiting on a lock
//   nobody needs. None of them ever copies its log into the file when it closes. A file that is
//   simply gone keeps the last zones answering, from the connections open, until a file is at
//   the path again.
//
// The index never writes to the file. Zone tables another tool made get their triggers when the
// file is opened and before the administration's next change (ZoneDatabase::TrackZones); until
// then their changes are read after every change to the file, and their serial, kept in memory,
// rises with each change read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "index/zone_set.h"
#include "metrics/zone_readings.h"
#include "responder/zone_data.h"

namespace corvane::store {
class Connection;
class StoreError;
class FileIdentity;
}  // namespace corvane::store

namespace corvane::index {

class ZoneReader;

struct IndexOptions {
    // A reading of at most this many rows (by the last reading's counts) is made before the
    // batch that saw the change is answered; a larger one runs beside the answering.
    std::uint64_t syncRows = 20000;
    // A file of at most this many rows is read whole after every change: that is as quick as
    // working out what changed, and needs no comparison afterwards.
    std::uint64_t wholeFileRows = 20000;
    // How long after a reading of only the zones the journal named every zone is compared with
    // the file; zero turns the comparison off.
    std::chrono::milliseconds crossCheckDelay{1000};
    // How often the files' identity is looked at.
    std::chrono::milliseconds fileCheckInterval{250};
    // One line per event (a file fault, a reading that failed, and when it succeeds again).
    std::function<void(const std::string&)> log;
    // For a program that keeps connections of its own to the file: called on the index's thread
    // after a file fault, once the index has closed its own connections and before it opens the
    // file afresh, with what happened. The program closes its connections to the file (see the
    // header comment) and then makes the future ready; the index waits for that.
    std::function<std::future<void>(const std::string& fault)> closeOtherConnections;
    // Where every reading of the file is counted, with the zones it read and its time; none
    // counts nothing. The index records one reading at a time, under a lock of its own, so it
    // is the counters' one writer whichever thread read.
    metrics::ZoneReadingCounters* readingCounters = nullptr;
};

class ZoneIndex final : public responder::ZoneSource {
    using Clock = std::chrono::steady_clock;

public:
    // Reads every zone of the database file at `file`, which must exist. Throws StoreError when
    // it cannot be opened; a zone list that cannot be read is served as failing every query.
    explicit ZoneIndex(const std::filesystem::path& file, IndexOptions options = {});
    ~ZoneIndex() override;
    ZoneIndex(const ZoneIndex&) = delete;
    ZoneIndex& operator=(const ZoneIndex&) = delete;

    // One thread's way to the zones: each thread that answers queries has its own, with a
    // connection of its own for asking the file whether it changed.
    class Reader final : public responder::ZoneSource {
    public:
        ~Reader() override;
        const responder::ZoneSet& BeginBatch() override;
        void EndBatch() override {}

    private:
        friend class ZoneIndex;
        explicit Reader(ZoneIndex& index);
        // Whether the file changed since this reader last asked (or it cannot tell).
        bool FileChanged();
        void Open();
        void Close();

        ZoneIndex& index_;
        // Guards the connection, which the index's thread closes after a file fault.
        std::mutex mutex_;
        std::unique_ptr<store::Connection> connection_;
        std::unique_ptr<ZoneReader> reader_;
        std::uint64_t connectionGeneration_ = 0;
        std::optional<std::int64_t> dataVersion_;
        std::shared_ptr<const ZoneSet> state_;
        std::uint64_t stateGeneration_ = 0;
    };
    std::unique_ptr<Reader> NewReader();

    // For a program that answers on one thread: the index's own reader.
    const responder::ZoneSet& BeginBatch() override;
    void EndBatch() override {}

    // The latest complete state.
    [[nodiscard]] std::shared_ptr<const ZoneSet> Current() const;

    // Takes in every change committed so far that the index can read before answering, as the
    // next batch would; a larger reading is started.
    void CatchUp();
    // Compares every zone with what the file holds now, on the caller's thread, reading again
    // those that differ: what a comparison due after a reading does.
    void CrossCheck();
    // Waits until the readings started so far (and, with `crossCheck`, the comparison due after
    // them) are done and their zones served. For tests and benchmarks.
    void WaitUntilSettled(bool crossCheck = false);

    // Called after each new state is served, on whichever thread made it.
    void OnPublished(std::function<void()> listener);
    // The last change-journal entry the index has taken in; none while it has not read the
    // journal. Entries up to it can be trimmed without the index missing a change.
    [[nodiscard]] std::optional<std::int64_t> JournalTakenUpTo();

    // How many readings have been served, the first included, and how many zone tables they and
    // the comparisons read.
    [[nodiscard]] std::uint64_t readings() const { return readings_.load(); }
    [[nodiscard]] std::uint64_t tablesRead() const { return tablesRead_.load(); }
    [[nodiscard]] std::uint64_t crossChecks() const { return crossChecks_.load(); }

    struct Reading;

private:
    struct Plan;

    std::unique_ptr<store::Connection> OpenConnection() const;
    std::uint64_t TakeSnapshot(ZoneReader& reader);
    Plan PlanChange(ZoneReader& reader, const ZoneSet& current);
    Reading Read(ZoneReader& reader, const Plan& plan, const ZoneSet& current,
                 std::uint64_t epoch);
    Reading ReadPlan(ZoneReader& reader, const Plan& plan, const ZoneSet& current,
                 std::uint64_t epoch);
    void CountReading(Clock::duration took, std::size_t zones, bool failed);
    void Publish(Reading reading);
    void PublishFailure();
    bool ReadEverything(ZoneReader& reader, bool crossCheck, bool planned = false);
    void Schedule(const Plan& plan);
    bool ReadingBeside();
    void RunBackground();
    void BackgroundReading();
    ZoneReader& BackgroundReader();
    void OpenFiles();
    void CloseFiles(const std::string& fault);
    void Reopen(const std::string& fault);
    void RequestReopen(const std::string& fault);
    void CheckFiles();
    void VerifyShrunkFiles();
    void HandleFailure(const store::StoreError& failure, bool background);
    void NoteSuccess();
    void LogOnce(const std::string& kind, const std::string& line);
    void Log(const std::string& line) const;
    void NoteFileSizes();

    const std::filesystem::path file_;
    const IndexOptions options_;

    // The readings that must be answered before a batch: one at a time, on the connection of
    // whichever thread saw the change.
    std::mutex syncMutex_;
    std::unique_ptr<store::Connection> syncConnection_;
    std::unique_ptr<ZoneReader> syncReader_;
    // How far the index has taken the file in: read, or handed to its own thread.
    std::optional<std::int64_t> seenDataVersion_;
    std::optional<std::int64_t> plannedJournalEnd_;
    std::optional<std::int64_t> plannedSchema_;

    // The kinds of fault and failure said since the zones were last read whole: each once.
    std::mutex logMutex_;
    std::set<std::string> logged_;
    std::atomic<bool> failing_{false};

    // What the latest full reading learnt of the triggers.
    std::mutex trackingMutex_;
    std::uint64_t trackingEpoch_ = 0;
    std::set<std::int64_t> untracked_;  // zones whose changes the journal does not show
    bool journalComplete_ = false;      // the zone list's triggers are there, no foreign ones

    // Snapshots are numbered in the order they were taken, so that of two readings of a zone
    // the later one wins.
    std::mutex epochMutex_;
    std::uint64_t lastEpoch_ = 0;

    mutable std::mutex publishMutex_;
    std::shared_ptr<const ZoneSet> current_;
    std::atomic<std::uint64_t> generation_{0};
    std::function<void()> listener_;

    // The index's own thread: larger readings, comparisons, the files' watch.
    std::mutex backgroundMutex_;
    std::condition_variable backgroundWake_;
    std::condition_variable backgroundDone_;
    bool pendingFull_ = false;
    bool pendingList_ = false;
    std::set<std::int64_t> pendingZones_;
    std::optional<std::chrono::steady_clock::time_point> crossCheckAt_;
    bool backgroundBusy_ = false;
    bool readingBeside_ = false;  // the index's thread is reading zones
    bool stop_ = false;
    std::optional<Clock::time_point> retryAt_;  // a failed reading is tried again then
    std::chrono::milliseconds retryPause_{0};
    // A file fault to recover from by opening the file afresh, not before reopenAt_.
    std::optional<std::string> reopenFault_;
    Clock::time_point reopenAt_{};
    std::chrono::milliseconds reopenPause_{0};
    std::unique_ptr<store::Connection> backgroundConnection_;
    std::unique_ptr<ZoneReader> backgroundReader_;
    std::unique_ptr<store::FileIdentity> identity_;
    // The sizes of data.mdb and its -wal when last looked at: neither gets smaller in ordinary
    // use but by a checkpoint, so a smaller one is read through to tell a fault from that.
    std::atomic<std::uintmax_t> databaseSize_{0};
    std::atomic<std::uintmax_t> logSize_{0};
    // Set while every connection is closed after a file fault: none may be opened until the
    // index's thread has opened the file afresh.
    std::atomic<bool> filesClosed_{false};
    std::atomic<std::uint64_t> connectionGeneration_{0};
    std::mutex readersMutex_;
    std::set<Reader*> readers_;
    std::atomic<std::int64_t> lastFullReadingMs_{0};
    std::thread background_;

    std::atomic<std::uint64_t> readings_{0};
    std::atomic<std::uint64_t> tablesRead_{0};
    std::mutex countingMutex_;  // one reading recorded at a time into options_.readingCounters
    std::atomic<std::uint64_t> crossChecks_{0};
    std::unique_ptr<Reader> ownReader_;
};

}  // namespace corvane::index
