#include "index/zone_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <iostream>
#include <unordered_map>

#include "index/zone_reader.h"
#include "store/file_identity.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/zone_database.h"

namespace corvane::index {

namespace {

using Clock = std::chrono::steady_clock;

// Start-up tries this often while another process changes the schema or holds the file.
constexpr int kOpeningTries = 200;
constexpr std::chrono::milliseconds kOpeningPause{25};
// A failed reading, and opening the file afresh after a fault that persists, is tried again
// after this, doubling up to the longest.
constexpr std::chrono::milliseconds kFirstRetry{50};
constexpr std::chrono::milliseconds kLongestRetry{2000};
// How often the wait for a program's own connections to close looks whether the index ends.
constexpr std::chrono::milliseconds kStopCheck{50};

bool Matches(const IndexedZone& zone, const ListedZone& entry) { return zone.listed() == entry; }

// Readings that fail are said once until one succeeds, whatever the engine says each time.
constexpr const char* kReadingFailed = "reading failed";

// The engine's codes for a file that is not what the connections opened, or not readable as a
// database at all: what a file emptied, overwritten or cut short behind its back gives. Only
// opening the file afresh can mend what the connections hold of it.
bool IsFileFault(const store::StoreError& failure) {
    switch (failure.code() & 0xFF) {
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return true;
        default:
            return false;
    }
}

// The file's size by stat(); 0 when it is not there.
std::uintmax_t SizeOf(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// A reader prepares a statement, which fails on a file that cannot be read now; the readings
// make one again, and say why it fails.
std::unique_ptr<ZoneReader> TryReader(store::Connection& connection) {
    try {
        return std::make_unique<ZoneReader>(connection);
    } catch (const store::StoreError&) {
        return nullptr;
    }
}

std::chrono::milliseconds Doubled(std::chrono::milliseconds pause) {
    return std::clamp(pause * 2, kFirstRetry, kLongestRetry);
}

}  // namespace

// What a change reached, and how far the file was taken in by looking at it.
struct ZoneIndex::Plan {
    bool full = false;  // every zone, the list too
    bool list = false;  // the zone list
    std::set<std::int64_t> zones;
    // Compare every zone with what is served, keeping those that are the same.
    bool compare = false;
    // Only the zones the journal named are read: a comparison is due.
    bool journaledOnly = false;
    std::uint64_t rows = 0;  // what the reading costs, by the last reading's counts
    std::int64_t dataVersion = 0;
    std::optional<std::int64_t> journalEnd;
    std::int64_t schema = 0;
};

// Zones read from one state of the file.
struct ZoneIndex::Reading {
    std::uint64_t epoch = 0;
    bool listFailed = false;               // the zone list could not be read
    std::shared_ptr<const ZoneList> list;  // read again, or null
    std::unordered_map<std::int64_t, std::shared_ptr<const IndexedZone>> zones;
    // What the full readings learn of the triggers, and the schema's version they read.
    std::optional<store::Tracking> tracking;
    std::int64_t schema = 0;
};

ZoneIndex::ZoneIndex(const std::filesystem::path& file, IndexOptions options)
    : file_(file), options_(std::move(options)) {
    current_ = std::make_shared<const ZoneSet>();
    // Another process may be changing the schema, or holding the file a moment, while it is
    // opened and first read: try again.
    for (int attempt = 1;; ++attempt) {
        try {
            OpenFiles();
            std::lock_guard lock(syncMutex_);
            if (!syncReader_) syncReader_ = std::make_unique<ZoneReader>(*syncConnection_);
            ReadEverything(*syncReader_, false, true);
            break;
        } catch (const store::StoreError& failure) {
            if (!failure.transient() || attempt == kOpeningTries) throw;
            std::this_thread::sleep_for(kOpeningPause);
        }
    }
    NoteFileSizes();
    ownReader_ = NewReader();
    background_ = std::thread([this] { RunBackground(); });
}

ZoneIndex::~ZoneIndex() {
    {
        std::lock_guard lock(backgroundMutex_);
        stop_ = true;
    }
    backgroundWake_.notify_all();
    if (background_.joinable()) background_.join();
}

std::unique_ptr<store::Connection> ZoneIndex::OpenConnection() const {
    auto connection =
        std::make_unique<store::Connection>(file_, store::Connection::Mode::OpenExisting);
    // These connections only read: they never copy the log into the file, which after a fault
    // may no longer be the one the log belongs to.
    connection->KeepLogOnClose();
    return connection;
}

// Opens the index's connections on the file at the path. The files the path names are
// remembered once the engine has looked at the file: opening an empty file removes a log left
// beside it, which is no fault.
void ZoneIndex::OpenFiles() {
    auto sync = OpenConnection();
    auto background = OpenConnection();
    try {
        store::Statement look(*sync, "PRAGMA schema_version");
        look.step();
    } catch (const store::StoreError&) {
        // Whatever is wrong with the file, the first reading says.
    }
    auto identity = std::make_unique<store::FileIdentity>(sync->fileName());
    {
        std::lock_guard lock(syncMutex_);
        syncReader_.reset();
        syncConnection_ = std::move(sync);
        syncReader_ = TryReader(*syncConnection_);
        seenDataVersion_.reset();
        plannedJournalEnd_.reset();
        plannedSchema_.reset();
    }
    backgroundReader_.reset();
    backgroundConnection_ = std::move(background);
    backgroundReader_ = TryReader(*backgroundConnection_);
    identity_ = std::move(identity);
    // In this order: a reader that sees the new generation may open its connection.
    filesClosed_ = false;
    connectionGeneration_.fetch_add(1);
}

// Closes every connection to the file: the readers', the index's own and, through
// IndexOptions::closeOtherConnections, the program's. None copies its log into the file.
void ZoneIndex::CloseFiles(const std::string& fault) {
    filesClosed_ = true;
    {
        std::lock_guard lock(readersMutex_);
        for (Reader* reader : readers_) reader->Close();
    }
    {
        std::lock_guard lock(syncMutex_);
        syncReader_.reset();
        syncConnection_.reset();
    }
    backgroundReader_.reset();
    backgroundConnection_.reset();
    identity_.reset();
    if (!options_.closeOtherConnections) return;
    std::future<void> closed = options_.closeOtherConnections(fault);
    while (closed.valid() && closed.wait_for(kStopCheck) != std::future_status::ready) {
        std::lock_guard lock(backgroundMutex_);
        if (stop_) return;
    }
}

// The first read of a transaction fixes the state it reads; numbering the snapshots under one
// lock orders them as the states they read.
std::uint64_t ZoneIndex::TakeSnapshot(ZoneReader& reader) {
    std::lock_guard lock(epochMutex_);
    reader.SchemaVersion();
    return ++lastEpoch_;
}

std::shared_ptr<const ZoneSet> ZoneIndex::Current() const {
    std::lock_guard lock(publishMutex_);
    return current_;
}

void ZoneIndex::OnPublished(std::function<void()> listener) {
    std::lock_guard lock(publishMutex_);
    listener_ = std::move(listener);
}

std::optional<std::int64_t> ZoneIndex::JournalTakenUpTo() {
    std::lock_guard lock(syncMutex_);
    return plannedJournalEnd_;
}

void ZoneIndex::Log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        std::cerr << line << '\n';
    }
}

// Reads what the plan names from the state the reader's transaction reads, and counts it.
ZoneIndex::Reading ZoneIndex::Read(ZoneReader& reader, const Plan& plan, const ZoneSet& current,
                                   std::uint64_t epoch) {
    const auto started = Clock::now();
    try {
        Reading reading = ReadPlan(reader, plan, current, epoch);
        CountReading(Clock::now() - started, reading.zones.size(), reading.listFailed);
        return reading;
    } catch (const store::StoreError&) {
        CountReading(Clock::now() - started, 0, true);
        throw;
    }
}

void ZoneIndex::CountReading(Clock::duration took, std::size_t zones, bool failed) {
    if (!options_.readingCounters) return;
    std::lock_guard lock(countingMutex_);
    options_.readingCounters->Record(std::chrono::duration_cast<std::chrono::nanoseconds>(took),
                                     zones, failed);
}

ZoneIndex::Reading ZoneIndex::ReadPlan(ZoneReader& reader, const Plan& plan,
                                       const ZoneSet& current, std::uint64_t epoch) {
    Reading reading;
    reading.epoch = epoch;
    const std::uint64_t tablesBefore = reader.tablesRead();
    std::shared_ptr<const ZoneList> list = current.list();
    if (plan.full || plan.list || !list) {
        try {
            list = std::make_shared<const ZoneList>(reader.ReadList(), epoch);
        } catch (const store::StoreError& failure) {
            if (failure.transient()) throw;
            reading.listFailed = true;  // every query fails until the file changes
            return reading;
        }
        reading.list = list;
    }
    std::set<std::int64_t> untracked;
    if (plan.full) {
        reading.tracking = reader.ReadTracking();
        reading.schema = reader.SchemaVersion();
        untracked.insert(reading.tracking->untracked.begin(), reading.tracking->untracked.end());
    } else {
        std::lock_guard lock(trackingMutex_);
        untracked = untracked_;
    }
    const auto serials = plan.full ? reader.ReadSerials()
                                   : std::unordered_map<std::int64_t, std::int64_t>();
    const auto columns = plan.full ? reader.ColumnsOfTables()
                                   : std::map<std::string, store::RecordColumns, std::less<>>();
    for (const ListedZone& entry : list->zones()) {
        const auto served = current.ZoneById(entry.id);
        const bool same = served && Matches(*served, entry);
        if (!plan.full && same && !plan.zones.contains(entry.id)) continue;
        bool hasTtl = false;
        if (plan.full) {
            const auto table = columns.find(std::to_string(entry.id));
            hasTtl = table != columns.end() && table->second.ttl;
        } else if (entry.hasTable) {
            hasTtl = reader.HasTtl(entry.id);
        }
        std::optional<std::int64_t> serial;
        if (plan.full) {
            if (const auto found = serials.find(entry.id); found != serials.end()) {
                serial = found->second;
            }
        } else {
            serial = reader.ReadSerial(entry.id);
        }
        if (plan.compare && same && served->storedSerial() == serial) {
            const auto fingerprint = reader.ReadFingerprint(entry, hasTtl);
            if (fingerprint ? served->readable() && *fingerprint == served->fingerprint()
                            : !served->readable()) {
                continue;  // what is served is what the file holds
            }
        }
        const SerialOrigin origin{.stored = serial,
                                  .tracked = !untracked.contains(entry.id),
                                  .previous = same ? served.get() : nullptr};
        reading.zones.emplace(entry.id, reader.ReadZone(entry, hasTtl, origin, epoch));
    }
    tablesRead_ += reader.tablesRead() - tablesBefore;
    return reading;
}

// Serves a reading: of each zone the version from the latest state wins, and the zone list too.
void ZoneIndex::Publish(Reading reading) {
    std::function<void()> listener;
    {
        std::lock_guard lock(publishMutex_);
        const ZoneSet& served = *current_;
        std::shared_ptr<const ZoneSet> next;
        const bool newerList = reading.epoch > served.listEpoch();
        if (reading.listFailed) {
            if (newerList) next = std::make_shared<const ZoneSet>(reading.epoch);
        } else {
            const auto list = reading.list && (newerList || !served.listReadable())
                                  ? reading.list
                                  : served.list();
            std::vector<std::shared_ptr<const IndexedZone>> zones;
            zones.reserve(list->zones().size());
            for (const ListedZone& entry : list->zones()) {
                std::shared_ptr<const IndexedZone> best = served.ZoneById(entry.id);
                if (best && !Matches(*best, entry)) best.reset();
                const auto read = reading.zones.find(entry.id);
                if (read != reading.zones.end() && Matches(*read->second, entry) &&
                    (!best || read->second->epoch() > best->epoch())) {
                    best = read->second;
                }
                zones.push_back(std::move(best));
            }
            next = std::make_shared<const ZoneSet>(list, std::move(zones));
        }
        if (next) {
            current_ = std::move(next);
            generation_.fetch_add(1, std::memory_order_release);
            ++readings_;
            listener = listener_;
        }
    }
    if (reading.tracking) {
        std::lock_guard lock(trackingMutex_);
        if (reading.epoch > trackingEpoch_) {
            trackingEpoch_ = reading.epoch;
            untracked_ = {reading.tracking->untracked.begin(), reading.tracking->untracked.end()};
            journalComplete_ =
                reading.tracking->listTracked && !reading.tracking->foreignTriggers;
        }
    }
    if (listener) listener();
}

// A reading of every zone, the first one or after a fault, on the caller's thread: with
// `compare`, the zones that are as served are kept. With `planned` (the synchronous reader, its
// lock held) it also notes how far the file was taken in. Returns whether the zone list was read.
bool ZoneIndex::ReadEverything(ZoneReader& reader, bool compare, bool planned) {
    store::ReadTransaction transaction(reader.connection());
    const std::uint64_t epoch = TakeSnapshot(reader);
    Plan plan;
    plan.full = true;
    plan.compare = compare;
    const auto start = Clock::now();
    Reading reading = Read(reader, plan, *Current(), epoch);
    const bool listRead = !reading.listFailed;
    Publish(std::move(reading));
    lastFullReadingMs_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (planned) {
        seenDataVersion_ = reader.DataVersion();
        plannedJournalEnd_ = reader.JournalEnd();
        plannedSchema_ = reader.SchemaVersion();
    }
    return listRead;
}

// What the commits since the last look reached, by the journal; everything when the journal
// cannot tell. Runs in the reader's transaction, on the synchronous reader.
ZoneIndex::Plan ZoneIndex::PlanChange(ZoneReader& reader, const ZoneSet& current) {
    Plan plan;
    plan.dataVersion = reader.DataVersion();
    plan.schema = reader.SchemaVersion();
    plan.journalEnd = reader.JournalEnd();
    const std::uint64_t total = current.rowCount();
    std::set<std::int64_t> untracked;
    bool journalComplete = false;
    {
        std::lock_guard lock(trackingMutex_);
        untracked = untracked_;
        journalComplete = journalComplete_;
    }
    const bool journalUsable = current.listReadable() && journalComplete && plannedSchema_ &&
                               plan.schema == *plannedSchema_ && plannedJournalEnd_ &&
                               plan.journalEnd && *plan.journalEnd >= *plannedJournalEnd_;
    // A small file is read whole: that is as quick, and needs no comparison afterwards.
    if (!journalUsable || total <= options_.wholeFileRows) {
        plan.full = true;
        plan.rows = total;
        return plan;
    }
    const auto entries = reader.JournalSince(*plannedJournalEnd_, options_.syncRows + 1);
    // Nothing journaled, entries trimmed before they were read, or too many to list here.
    if (entries.empty() || entries.front().seq != *plannedJournalEnd_ + 1 ||
        entries.size() > options_.syncRows) {
        plan.full = true;
        plan.rows = total;
        return plan;
    }
    std::unordered_map<std::int64_t, std::uint64_t> entriesByZone;
    for (const JournalEntry& entry : entries) {
        if (!entry.zoneId || entry.change == store::kListChanged) plan.list = true;
        if (entry.zoneId) {
            plan.zones.insert(*entry.zoneId);
            ++entriesByZone[*entry.zoneId];
        }
    }
    plan.zones.insert(untracked.begin(), untracked.end());
    for (const std::int64_t id : plan.zones) {
        const auto served = current.ZoneById(id);
        plan.rows += served ? served->rowCount() + entriesByZone[id] : entriesByZone[id];
    }
    plan.journaledOnly = true;
    return plan;
}

void ZoneIndex::CatchUp() {
    std::lock_guard lock(syncMutex_);
    // After a file fault every connection stays closed until the index's thread has opened the
    // file afresh; the last zones read answer meanwhile.
    if (!syncConnection_) return;
    try {
        if (!syncReader_) syncReader_ = std::make_unique<ZoneReader>(*syncConnection_);
        if (seenDataVersion_ && syncReader_->DataVersion() == *seenDataVersion_) return;
        store::ReadTransaction transaction(*syncConnection_);
        const std::uint64_t epoch = TakeSnapshot(*syncReader_);
        const auto current = Current();
        const Plan plan = PlanChange(*syncReader_, *current);
        bool listRead = false;
        if (plan.rows <= options_.syncRows && !ReadingBeside()) {
            Reading reading = Read(*syncReader_, plan, *current, epoch);
            listRead = !reading.listFailed;
            Publish(std::move(reading));
            if (plan.journaledOnly && options_.crossCheckDelay.count() > 0) {
                // Twice the last full reading at least, so the comparisons take at most half
                // of the index's thread.
                const auto delay = std::max(
                    options_.crossCheckDelay,
                    std::chrono::milliseconds(2 * lastFullReadingMs_.load()));
                std::lock_guard wake(backgroundMutex_);
                if (!crossCheckAt_) crossCheckAt_ = Clock::now() + delay;
            }
        } else {
            Schedule(plan);
        }
        seenDataVersion_ = plan.dataVersion;
        plannedJournalEnd_ = plan.journalEnd;
        plannedSchema_ = plan.schema;
        if (listRead) {
            NoteSuccess();
            NoteFileSizes();
        }
    } catch (const store::StoreError& failure) {
        seenDataVersion_.reset();
        HandleFailure(failure, false);
    }
    backgroundWake_.notify_all();
}

// Whether a reading beside the answering is due or running. A reading made before the batch
// meanwhile would serve zones of a later state beside those of an earlier one, half of a
// transaction that changed zones of both: it is left to the index's thread, after that one.
bool ZoneIndex::ReadingBeside() {
    std::lock_guard lock(backgroundMutex_);
    return readingBeside_ || pendingFull_ || pendingList_ || !pendingZones_.empty();
}

void ZoneIndex::PublishFailure() {
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(epochMutex_);
        epoch = ++lastEpoch_;
    }
    {
        std::lock_guard lock(publishMutex_);
        if (!current_->listReadable()) return;
    }
    Publish(Reading{.epoch = epoch, .listFailed = true, .list = {}, .zones = {}, .tracking = {},
                    .schema = 0});
}

void ZoneIndex::Schedule(const Plan& plan) {
    std::lock_guard lock(backgroundMutex_);
    pendingFull_ = pendingFull_ || plan.full;
    pendingList_ = pendingList_ || plan.list;
    pendingZones_.insert(plan.zones.begin(), plan.zones.end());
}

// A reading that failed, on the query path or the index's thread. A file fault has the file
// opened afresh; any other failure has every zone read again, at once from the query path,
// after a pause growing with each failure from the index's thread. While the file cannot be
// read at all every query fails; otherwise the last zones read answer.
void ZoneIndex::HandleFailure(const store::StoreError& failure, bool background) {
    const std::string what = "Cannot read the zones from " + file_.string() + ": " + failure.what();
    const bool answering = failure.transient();
    std::error_code error;
    if (IsFileFault(failure) && !std::filesystem::exists(file_, error)) {
        // The file was deleted or moved away (a connection that first opens its log then fails
        // to look at the path): the files' identity says so, and it is opened again once back.
        RequestReopen(what);
    } else if (IsFileFault(failure)) {
        LogOnce(kReadingFailed,
                what + (answering ? "; opening it afresh, answering from the zones last read"
                                  : "; opening it afresh, failing every query until it can"));
        RequestReopen(what);
    } else {
        LogOnce(kReadingFailed, what + "; answering from the zones last read until it can");
        std::lock_guard lock(backgroundMutex_);
        pendingFull_ = true;
        if (background) {
            retryPause_ = Doubled(retryPause_);
            retryAt_ = Clock::now() + retryPause_;
        }
    }
    if (!answering) PublishFailure();
}

void ZoneIndex::LogOnce(const std::string& kind, const std::string& line) {
    failing_ = true;
    {
        std::lock_guard lock(logMutex_);
        if (!logged_.insert(kind).second) return;
    }
    Log(line);
}

// After a reading that read the zone list: says so when something had gone wrong before.
void ZoneIndex::NoteSuccess() {
    if (!failing_.exchange(false)) return;
    {
        std::lock_guard lock(logMutex_);
        logged_.clear();
    }
    {
        std::lock_guard lock(backgroundMutex_);
        retryPause_ = std::chrono::milliseconds(0);
        reopenPause_ = std::chrono::milliseconds(0);
    }
    Log("The zones of " + file_.string() + " are read again");
}

void ZoneIndex::NoteFileSizes() {
    databaseSize_ = SizeOf(file_);
    logSize_ = SizeOf(file_.string() + "-wal");
}

void ZoneIndex::CrossCheck() {
    std::unique_ptr<store::Connection> connection = OpenConnection();
    ZoneReader reader(*connection);
    ReadEverything(reader, true);
    ++crossChecks_;
}

void ZoneIndex::WaitUntilSettled(bool crossCheck) {
    CatchUp();
    std::unique_lock lock(backgroundMutex_);
    backgroundDone_.wait(lock, [&] {
        return stop_ || (!pendingFull_ && !pendingList_ && pendingZones_.empty() &&
                         !backgroundBusy_ && (!crossCheck || !crossCheckAt_));
    });
}

void ZoneIndex::BackgroundReading() {
    Plan plan;
    {
        std::lock_guard lock(backgroundMutex_);
        plan.full = pendingFull_;
        plan.list = pendingList_;
        plan.zones = std::move(pendingZones_);
        pendingFull_ = pendingList_ = false;
        pendingZones_.clear();
    }
    ZoneReader& reader = BackgroundReader();
    bool listRead = false;
    if (plan.full) {
        listRead = ReadEverything(reader, false);
    } else {
        store::ReadTransaction transaction(*backgroundConnection_);
        const std::uint64_t epoch = TakeSnapshot(reader);
        Reading reading = Read(reader, plan, *Current(), epoch);
        listRead = !reading.listFailed;
        Publish(std::move(reading));
    }
    if (listRead) {
        NoteSuccess();
        NoteFileSizes();
    }
}

// The index's thread's reader, made afresh when the file could not be read as it was opened.
ZoneReader& ZoneIndex::BackgroundReader() {
    if (!backgroundReader_) {
        backgroundReader_ = std::make_unique<ZoneReader>(*backgroundConnection_);
    }
    return *backgroundReader_;
}

void ZoneIndex::RunBackground() {
    auto nextFileCheck = Clock::now();
    std::unique_lock lock(backgroundMutex_);
    const auto pending = [&] { return pendingFull_ || pendingList_ || !pendingZones_.empty(); };
    for (;;) {
        backgroundDone_.notify_all();
        // While every connection is closed only opening the file afresh is done.
        auto wakeAt = Clock::time_point::max();
        if (!filesClosed_) {
            wakeAt = nextFileCheck;
            if (crossCheckAt_) wakeAt = std::min(wakeAt, *crossCheckAt_);
            if (retryAt_) wakeAt = std::min(wakeAt, *retryAt_);
        }
        if (reopenFault_) wakeAt = std::min(wakeAt, reopenAt_);
        backgroundWake_.wait_until(lock, wakeAt, [&] {
            const auto now = Clock::now();
            return stop_ || (reopenFault_ && now >= reopenAt_) ||
                   (!filesClosed_ && pending() && (!retryAt_ || now >= *retryAt_));
        });
        if (stop_) return;
        const auto now = Clock::now();
        std::optional<std::string> reopen;
        if (reopenFault_ && now >= reopenAt_) {
            reopen = std::move(reopenFault_);
            reopenFault_.reset();
            // A fault that persists is not met by opening the file again at once.
            reopenAt_ = now + reopenPause_;
            reopenPause_ = Doubled(reopenPause_);
        }
        const bool open = !reopen && !filesClosed_;
        const bool reading = open && pending() && (!retryAt_ || now >= *retryAt_);
        const bool crossCheck = open && !pending() && crossCheckAt_ && *crossCheckAt_ <= now;
        const bool checkFiles = open && now >= nextFileCheck;
        if (reading) {
            retryAt_.reset();
            readingBeside_ = true;
        }
        if (crossCheck) crossCheckAt_.reset();
        backgroundBusy_ = true;
        lock.unlock();
        if (reopen) Reopen(*reopen);
        if (checkFiles) {
            CheckFiles();
            nextFileCheck = now + options_.fileCheckInterval;
        }
        try {
            if (reading) BackgroundReading();
            if (crossCheck) {
                if (ReadEverything(BackgroundReader(), true)) NoteSuccess();
                ++crossChecks_;
            }
        } catch (const store::StoreError& failure) {
            HandleFailure(failure, true);
        }
        lock.lock();
        backgroundBusy_ = false;
        readingBeside_ = false;
    }
}

void ZoneIndex::RequestReopen(const std::string& fault) {
    std::lock_guard lock(backgroundMutex_);
    if (!reopenFault_) reopenFault_ = fault;
}

// Closes every connection and opens the file at the path afresh, for the next batch to read
// every zone from. When it cannot be opened, everything stays closed, the last zones answer,
// and it is tried again a while later.
void ZoneIndex::Reopen(const std::string& fault) {
    // A file simply gone (deleted or moved away while it failed) keeps the connections that
    // still read it, and the last zones answering, until a file is at the path again.
    std::error_code error;
    if (!std::filesystem::exists(file_, error)) {
        RequestReopen(fault);
        return;
    }
    CloseFiles(fault);
    try {
        OpenFiles();
    } catch (const store::StoreError&) {
        RequestReopen(fault);
        return;
    }
    // The next batch reads every zone, as after any change the journal cannot account for.
}

// Looks at the files, queries or none: whether the path still names the files opened, whether
// the file can still be read, and, when one of them got smaller, whether it can be read whole.
void ZoneIndex::CheckFiles() {
    if (!identity_) return;
    if (const auto change = identity_->Change()) {
        std::error_code error;
        if (!std::filesystem::exists(file_, error)) {
            // The connections open still read the file they opened, which nothing else can
            // change now.
            const std::string line =
                *change + "; answering from the zones last read until a file is there again";
            LogOnce(line, line);
            return;
        }
        const std::string line = *change + "; opening " + file_.string() + " afresh";
        LogOnce(line, line);
        RequestReopen(*change);
        return;
    }
    try {
        BackgroundReader().DataVersion();
        VerifyShrunkFiles();
    } catch (const store::StoreError& failure) {
        // Anything but a fault of the file (a writer holding it a moment) passes by itself.
        if (IsFileFault(failure)) HandleFailure(failure, true);
    }
}

// Neither data.mdb nor its log gets smaller in ordinary use but by a checkpoint. One cut short
// behind the engine's back shows only when a page it lost is read, and the connections'
// caches may hold every page: so a file smaller than when last looked at is read whole
// through a connection of its own, whose cache holds nothing yet.
void ZoneIndex::VerifyShrunkFiles() {
    const std::filesystem::path log = file_.string() + "-wal";
    std::error_code error;
    const std::uintmax_t databaseSize = std::filesystem::file_size(file_, error);
    // Gone since the files' identity was looked at: the next look says so.
    if (error) return;
    const std::uintmax_t logSize = SizeOf(log);
    const bool databaseShrunk = databaseSize < databaseSize_.exchange(databaseSize);
    const bool logShrunk = logSize < logSize_.exchange(logSize);
    if (!databaseShrunk && !logShrunk) return;
    auto connection = OpenConnection();
    store::Statement check(*connection, "PRAGMA quick_check(1)");
    std::string problem;
    while (check.step()) problem += std::string(check.textView(0));
    if (problem == "ok") return;
    std::replace(problem.begin(), problem.end(), '\n', ' ');
    const std::string fault = (logShrunk ? log : file_).string() +
                              " got smaller behind the engine's back and cannot be read whole (" +
                              problem + ")";
    LogOnce(fault, fault + "; opening " + file_.string() + " afresh");
    RequestReopen(fault);
}

ZoneIndex::Reader::Reader(ZoneIndex& index) : index_(index) {
    {
        std::lock_guard lock(index_.readersMutex_);
        index_.readers_.insert(this);
    }
    std::lock_guard lock(mutex_);
    try {
        Open();
    } catch (const store::StoreError&) {
        // The file is not there to ask: the index looks itself.
    }
}

ZoneIndex::Reader::~Reader() {
    std::lock_guard lock(index_.readersMutex_);
    index_.readers_.erase(this);
}

// Under mutex_. While the index has every connection closed, opens none.
void ZoneIndex::Reader::Open() {
    reader_.reset();
    connection_.reset();
    dataVersion_.reset();
    connectionGeneration_ = index_.connectionGeneration_.load();
    if (index_.filesClosed_) return;
    connection_ = index_.OpenConnection();
    // Asking whether the file changed must never wait: queries are waiting.
    sqlite3_busy_timeout(connection_->handle(), 0);
}

void ZoneIndex::Reader::Close() {
    std::lock_guard lock(mutex_);
    reader_.reset();
    connection_.reset();
    dataVersion_.reset();
}

bool ZoneIndex::Reader::FileChanged() {
    std::lock_guard lock(mutex_);
    std::optional<std::int64_t> version;
    try {
        if (connectionGeneration_ != index_.connectionGeneration_.load()) Open();
        if (connection_ && !reader_) reader_ = std::make_unique<ZoneReader>(*connection_);
        if (reader_) version = reader_->DataVersion();
    } catch (const store::StoreError&) {
        // Cannot tell: the index looks itself.
    }
    if (version && version == dataVersion_) return false;
    dataVersion_ = version;
    return true;
}

std::unique_ptr<ZoneIndex::Reader> ZoneIndex::NewReader() {
    return std::unique_ptr<Reader>(new Reader(*this));
}

const responder::ZoneSet& ZoneIndex::Reader::BeginBatch() {
    if (FileChanged()) index_.CatchUp();
    const std::uint64_t generation = index_.generation_.load(std::memory_order_acquire);
    if (!state_ || generation != stateGeneration_) {
        state_ = index_.Current();
        stateGeneration_ = generation;
    }
    return *state_;
}

const responder::ZoneSet& ZoneIndex::BeginBatch() { return ownReader_->BeginBatch(); }

}  // namespace corvane::index
