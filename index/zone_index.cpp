#include "index/zone_index.h"

#include <sqlite3.h>

#include <algorithm>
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

// Start-up and the readings after a file fault try this often before serving what they have.
constexpr int kOpeningTries = 40;
constexpr std::chrono::milliseconds kOpeningPause{25};
// A failed reading is tried again after this, doubling up to the longest.
constexpr std::chrono::milliseconds kFirstRetry{50};
constexpr std::chrono::milliseconds kLongestRetry{2000};

bool Matches(const IndexedZone& zone, const ListedZone& entry) { return zone.listed() == entry; }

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
    syncConnection_ = OpenConnection();
    syncReader_ = std::make_unique<ZoneReader>(*syncConnection_);
    identity_ = std::make_unique<store::FileIdentity>(syncConnection_->fileName());
    current_ = std::make_shared<const ZoneSet>();
    // Another process may be changing the schema while the file is opened: try again.
    for (int attempt = 1;; ++attempt) {
        try {
            std::lock_guard lock(syncMutex_);
            ReadEverything(*syncReader_, false);
            break;
        } catch (const store::StoreError& failure) {
            if (!failure.transient() || attempt == kOpeningTries) throw;
            std::this_thread::sleep_for(kOpeningPause);
        }
    }
    backgroundConnection_ = OpenConnection();
    backgroundReader_ = std::make_unique<ZoneReader>(*backgroundConnection_);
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

// Reads what the plan names from the state the reader's transaction reads.
ZoneIndex::Reading ZoneIndex::Read(ZoneReader& reader, const Plan& plan, const ZoneSet& current,
                                   std::uint64_t epoch) {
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
    if (plan.full) {
        reading.tracking = reader.ReadTracking();
        reading.schema = reader.SchemaVersion();
    }
    const auto serials = plan.full ? reader.ReadSerials()
                                   : std::unordered_map<std::int64_t, std::int64_t>();
    for (const ListedZone& entry : list->zones()) {
        const auto served = current.ZoneById(entry.id);
        const bool same = served && Matches(*served, entry);
        if (!plan.full && same && !plan.zones.contains(entry.id)) continue;
        std::optional<std::int64_t> serial;
        if (plan.full) {
            if (const auto found = serials.find(entry.id); found != serials.end()) {
                serial = found->second;
            }
        } else {
            serial = reader.ReadSerial(entry.id);
        }
        if (plan.compare && same && served->storedSerial() == serial) {
            const auto fingerprint = reader.ReadFingerprint(entry);
            if (fingerprint ? served->readable() && *fingerprint == served->fingerprint()
                            : !served->readable()) {
                continue;  // what is served is what the file holds
            }
        }
        reading.zones.emplace(entry.id, reader.ReadZone(entry, serial, epoch));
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
            // Tried once per state of the schema: a file that cannot be written stays as it is.
            const bool untrackedParts = !untracked_.empty() || !reading.tracking->listTracked;
            if (untrackedParts && trackedAtSchema_ != reading.schema) {
                trackedAtSchema_ = reading.schema;
                std::lock_guard wake(backgroundMutex_);
                trackPending_ = true;
            }
        }
    }
    if (listener) listener();
}

// A reading of every zone, the first one or after a fault, on the caller's thread: with
// `compare`, the zones that are as served are kept.
void ZoneIndex::ReadEverything(ZoneReader& reader, bool compare) {
    store::ReadTransaction transaction(reader.connection());
    const std::uint64_t epoch = TakeSnapshot(reader);
    Plan plan;
    plan.full = true;
    plan.compare = compare;
    const auto start = Clock::now();
    Publish(Read(reader, plan, *Current(), epoch));
    lastFullReadingMs_ =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (&reader == syncReader_.get()) {
        seenDataVersion_ = reader.DataVersion();
        plannedJournalEnd_ = reader.JournalEnd();
        plannedSchema_ = reader.SchemaVersion();
    }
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
    try {
        if (seenDataVersion_ && syncReader_->DataVersion() == *seenDataVersion_ && !failing_) {
            return;
        }
        store::ReadTransaction transaction(*syncConnection_);
        const std::uint64_t epoch = TakeSnapshot(*syncReader_);
        const auto current = Current();
        const Plan plan = PlanChange(*syncReader_, *current);
        if (plan.rows <= options_.syncRows) {
            Publish(Read(*syncReader_, plan, *current, epoch));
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
        NoteSuccess();
    } catch (const store::StoreError& failure) {
        NoteFailure(failure.what());
        seenDataVersion_.reset();
        if (failure.transient()) {
            // The index's own thread tries again, with a pause, until it succeeds; the last
            // zones read answer meanwhile.
            Plan everything;
            everything.full = true;
            Schedule(everything);
        } else {
            // The file itself is at fault (not a database, say): every query fails, until a
            // change to it can be read.
            PublishFailure();
        }
    }
    backgroundWake_.notify_all();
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

void ZoneIndex::NoteFailure(const std::string& what) {
    if (!failing_) Log("Cannot read the zones from " + file_.string() + ": " + what +
                       "; answering from the zones last read until it can");
    failing_ = true;
}

void ZoneIndex::NoteSuccess() {
    if (failing_) Log("The zones of " + file_.string() + " are read again");
    failing_ = false;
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
    if (plan.full) {
        ReadEverything(*backgroundReader_, false);
        return;
    }
    store::ReadTransaction transaction(*backgroundConnection_);
    const std::uint64_t epoch = TakeSnapshot(*backgroundReader_);
    Publish(Read(*backgroundReader_, plan, *Current(), epoch));
}

void ZoneIndex::RunBackground() {
    auto retry = kFirstRetry;
    auto nextFileCheck = Clock::now();
    std::unique_lock lock(backgroundMutex_);
    for (;;) {
        backgroundDone_.notify_all();
        auto wakeAt = nextFileCheck;
        if (crossCheckAt_) wakeAt = std::min(wakeAt, *crossCheckAt_);
        backgroundWake_.wait_until(lock, wakeAt, [&] {
            return stop_ || pendingFull_ || pendingList_ || !pendingZones_.empty() ||
                   trackPending_;
        });
        if (stop_) return;
        const auto now = Clock::now();
        const bool reading = pendingFull_ || pendingList_ || !pendingZones_.empty();
        const bool crossCheck = !reading && crossCheckAt_ && *crossCheckAt_ <= now;
        const bool track = !reading && trackPending_;
        if (crossCheck) crossCheckAt_.reset();
        if (track) trackPending_ = false;
        backgroundBusy_ = true;
        lock.unlock();
        try {
            if (now >= nextFileCheck) {
                CheckFiles();
                nextFileCheck = now + options_.fileCheckInterval;
            }
            if (reading) BackgroundReading();
            if (crossCheck) {
                ReadEverything(*backgroundReader_, true);
                ++crossChecks_;
            }
            // Zone tables another tool made get their triggers, so that their changes are
            // journaled; a file that cannot be written now is left until the next schema change.
            if (track && options_.trackTables) store::ZoneDatabase(file_).TrackZones();
            retry = kFirstRetry;
            if (reading || crossCheck) {
                std::lock_guard sync(syncMutex_);
                NoteSuccess();
            }
        } catch (const std::exception& failure) {
            {
                std::lock_guard sync(syncMutex_);
                NoteFailure(failure.what());
            }
            std::this_thread::sleep_for(retry);
            retry = std::min(retry * 2, kLongestRetry);
            Plan everything;
            everything.full = true;
            Schedule(everything);
        }
        lock.lock();
        backgroundBusy_ = false;
    }
}

// When the database file or its log files are no longer the ones opened, the connections are
// opened afresh on the file at the path and every zone is read again.
void ZoneIndex::CheckFiles() {
    std::optional<std::string> change;
    {
        std::lock_guard lock(syncMutex_);
        change = identity_->Change();
    }
    if (!change) return;
    if (*change != lastFault_) Log(*change + "; opening " + file_.string() + " afresh");
    lastFault_ = *change;
    try {
        Reopen();
        lastFault_.clear();
    } catch (const store::StoreError&) {
        // Not there (yet): the last zones read answer, and the next look tries again.
    }
}

void ZoneIndex::Reopen() {
    // Opened first, so that a file not there keeps the old connections, and the last zones
    // answering, until it is back.
    auto sync = OpenConnection();
    auto background = OpenConnection();
    auto identity = std::make_unique<store::FileIdentity>(sync->fileName());
    {
        std::lock_guard lock(syncMutex_);
        // The old connections never write into the file they were opened on.
        syncReader_.reset();
        syncConnection_ = std::move(sync);
        syncReader_ = std::make_unique<ZoneReader>(*syncConnection_);
        identity_ = std::move(identity);
        backgroundReader_.reset();
        backgroundConnection_ = std::move(background);
        backgroundReader_ = std::make_unique<ZoneReader>(*backgroundConnection_);
        connectionGeneration_.fetch_add(1);
        seenDataVersion_.reset();
        plannedJournalEnd_.reset();
        plannedSchema_.reset();
    }
    Plan everything;
    everything.full = true;
    Schedule(everything);
}

ZoneIndex::Reader::Reader(ZoneIndex& index) : index_(index) { Open(); }

ZoneIndex::Reader::~Reader() = default;

void ZoneIndex::Reader::Open() {
    connectionGeneration_ = index_.connectionGeneration_.load();
    reader_.reset();
    connection_ = index_.OpenConnection();
    // Asking whether the file changed must never wait: queries are waiting.
    sqlite3_busy_timeout(connection_->handle(), 0);
    reader_ = std::make_unique<ZoneReader>(*connection_);
    dataVersion_.reset();
}

std::unique_ptr<ZoneIndex::Reader> ZoneIndex::NewReader() {
    return std::unique_ptr<Reader>(new Reader(*this));
}

const responder::ZoneSet& ZoneIndex::Reader::BeginBatch() {
    if (connectionGeneration_ != index_.connectionGeneration_.load()) {
        try {
            Open();
        } catch (const store::StoreError&) {
            // The file is not there to ask: the last state answers.
        }
    }
    std::optional<std::int64_t> version;
    try {
        if (reader_) version = reader_->DataVersion();
    } catch (const store::StoreError&) {
        // Cannot tell: the index looks itself.
    }
    if (!version || version != dataVersion_) {
        dataVersion_ = version;
        index_.CatchUp();
    }
    const std::uint64_t generation = index_.generation_.load(std::memory_order_acquire);
    if (!state_ || generation != stateGeneration_) {
        state_ = index_.Current();
        stateGeneration_ = generation;
    }
    return *state_;
}

const responder::ZoneSet& ZoneIndex::BeginBatch() { return ownReader_->BeginBatch(); }

}  // namespace corvane::index
