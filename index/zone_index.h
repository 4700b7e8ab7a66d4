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
//   the reading it started.
// - The zones read replace the old ones whole, in a new state that shares the zones no reading
//   touched. A state stays valid for as long as anyone holds it, so a batch never sees half a
//   reading, and one copy of the zones serves every thread.
// - When only the zones the journal named were read, every zone is read again a moment later
//   (IndexOptions::crossCheckDelay), comparing what the file holds with what is served: this
//   catches a writer with its triggers turned off that committed beside another's journaled
//   change.
// - The files are watched: when data.mdb, its -wal or its -shm is deleted, moved or replaced,
//   the index says so once, opens the file at the path afresh and reads every zone again.
//
// The index never writes to the file from the query path. Its own thread gives zone tables that
// another tool made their triggers and serial (ZoneDatabase::TrackZones), in transactions that
// never wait for another writer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "index/zone_set.h"
#include "responder/zone_data.h"

namespace corvane::store {
class Connection;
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
    // Whether the index's thread gives zone tables that another tool made their triggers.
    bool trackTables = true;
    // How often the files' identity is looked at.
    std::chrono::milliseconds fileCheckInterval{250};
    // One line per event (a file fault, a reading that failed, and when it succeeds again).
    std::function<void(const std::string&)> log;
};

class ZoneIndex final : public responder::ZoneSource {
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
        void Open();

        ZoneIndex& index_;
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
    void Publish(Reading reading);
    void PublishFailure();
    void ReadEverything(ZoneReader& reader, bool crossCheck);
    void Schedule(const Plan& plan);
    void RunBackground();
    void BackgroundReading();
    void CheckFiles();
    void Reopen();
    void NoteFailure(const std::string& what);
    void NoteSuccess();
    void Log(const std::string& line) const;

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
    bool failing_ = false;
    std::string lastFault_;  // the file fault last reported

    // What the latest full reading learnt of the triggers.
    std::mutex trackingMutex_;
    std::uint64_t trackingEpoch_ = 0;
    std::set<std::int64_t> untracked_;  // zones whose changes the journal does not show
    bool journalComplete_ = false;      // the zone list's triggers are there, no foreign ones
    std::optional<std::int64_t> trackedAtSchema_;  // the schema tracking was last tried for

    // Snapshots are numbered in the order they were taken, so that of two readings of a zone
    // the later one wins.
    std::mutex epochMutex_;
    std::uint64_t lastEpoch_ = 0;

    mutable std::mutex publishMutex_;
    std::shared_ptr<const ZoneSet> current_;
    std::atomic<std::uint64_t> generation_{0};
    std::function<void()> listener_;

    // The index's own thread: larger readings, comparisons, the files' watch, the triggers of
    // tables other tools made.
    std::mutex backgroundMutex_;
    std::condition_variable backgroundWake_;
    std::condition_variable backgroundDone_;
    bool pendingFull_ = false;
    bool pendingList_ = false;
    std::set<std::int64_t> pendingZones_;
    std::optional<std::chrono::steady_clock::time_point> crossCheckAt_;
    bool trackPending_ = false;
    bool backgroundBusy_ = false;
    bool stop_ = false;
    std::unique_ptr<store::Connection> backgroundConnection_;
    std::unique_ptr<ZoneReader> backgroundReader_;
    std::unique_ptr<store::FileIdentity> identity_;
    std::atomic<std::uint64_t> connectionGeneration_{0};
    std::atomic<std::int64_t> lastFullReadingMs_{0};
    std::thread background_;

    std::atomic<std::uint64_t> readings_{0};
    std::atomic<std::uint64_t> tablesRead_{0};
    std::atomic<std::uint64_t> crossChecks_{0};
    std::unique_ptr<Reader> ownReader_;
};

}  // namespace corvane::index
