// crash_writer DATABASE SEED OPERATIONS [KILL_AT]
//
// Edits a zone database through store::ZoneDatabase, the calls the dialogs make: adds and deletes
// zones, adds, changes and deletes records, chosen by a PRNG seeded with SEED, OPERATIONS times.
// Before each change it prints "begin" and the change, after its commit "end" (and the new zone's
// ID for an added zone), so that whoever kills it knows what was committed and what was in
// flight. With KILL_AT it sends itself SIGKILL at the KILL_AT-th write, sync or truncation of any
// database file (before that call for odd counts, after it for even ones): a kill in the middle
// of a commit or a checkpoint, at a moment that the seed decides.
#include <signal.h>
#include <sqlite3.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "store/zone_database.h"

namespace {

using namespace corvane;

// ---- The counting file system: the default one, with a countdown on every write, sync and
// truncation. -------------------------------------------------------------------------------

sqlite3_vfs* realVfs = nullptr;
// Shared by every file opened through the counting file system, so the count runs over the
// database and whatever other files SQLite opens beside it, in the order of the calls. It stays 0
// when that file system is not installed.
long ioCalls = 0;
// BeforeIo raises ioCalls to at least 1 before any comparison, so 0 can't match. A value beyond
// the last call of the run doesn't match either, and the program then ends normally.
long killAt = 0;  // 0: never

// Counts the call, so it must run exactly once ahead of each real call, with AfterIo behind it.
// With killAt 7 the process dies here and the seventh call never reaches the disk; with killAt 8
// it passes, and AfterIo kills it once the eighth call has been made.
void BeforeIo() {
    ++ioCalls;
    if (ioCalls == killAt && killAt % 2 == 1) raise(SIGKILL);
}

// Needs no parity test: for an odd killAt the process has already died in BeforeIo at this count.
void AfterIo() {
    if (ioCalls == killAt) raise(SIGKILL);
}

// SQLite handles this only as a sqlite3_file*, and Real casts that pointer back, so base must stay
// the first member.
struct CountingFile {
    sqlite3_file base;
    sqlite3_file* real;  // the default file system's file, right after this struct
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<CountingFile*>(file)->real; }

// Closes the real file but frees nothing: both structs lie in one block that SQLite allocated and
// releases itself.
int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
// Reads are passed on uncounted, since a kill at a read would leave the file no different from a
// kill just after the write before it.
int Read(sqlite3_file* f, void* data, int n, sqlite3_int64 offset) {
    return Real(f)->pMethods->xRead(Real(f), data, n, offset);
}
// The call counts whether or not the real write succeeds, and SQLite gets the real result code
// unchanged.
int Write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
    BeforeIo();
    const int rc = Real(f)->pMethods->xWrite(Real(f), data, n, offset);
    AfterIo();
    return rc;
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    BeforeIo();
    const int rc = Real(f)->pMethods->xTruncate(Real(f), size);
    AfterIo();
    return rc;
}
int Sync(sqlite3_file* f, int flags) {
    BeforeIo();
    const int rc = Real(f)->pMethods->xSync(Real(f), flags);
    AfterIo();
    return rc;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
// Changes made through shared or mapped memory are plain stores that pass through no method here,
// so they are not counted.
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int n, void** out) {
    return Real(f)->pMethods->xFetch(Real(f), offset, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* data) {
    return Real(f)->pMethods->xUnfetch(Real(f), offset, data);
}

// Version 3 tells SQLite that the shared-memory methods (since version 2) and xFetch and xUnfetch
// (since version 3) may be called. They forward without a check, so the real file's method table
// must have them too.
const sqlite3_io_methods kCountingMethods = {
    .iVersion = 3,
    .xClose = Close,
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    .xSync = Sync,
    .xFileSize = FileSize,
    .xLock = Lock,
    .xUnlock = Unlock,
    .xCheckReservedLock = CheckReservedLock,
    .xFileControl = FileControl,
    .xSectorSize = SectorSize,
    .xDeviceCharacteristics = DeviceCharacteristics,
    .xShmMap = ShmMap,
    .xShmLock = ShmLock,
    .xShmBarrier = ShmBarrier,
    .xShmUnmap = ShmUnmap,
    .xFetch = Fetch,
    .xUnfetch = Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* counting = reinterpret_cast<CountingFile*>(file);
    // The real file's struct starts right behind this one, in the room that szOsFile reserves for
    // it.
    counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
    const int rc = realVfs->xOpen(realVfs, name, counting->real, flags, outFlags);
    // SQLite calls xClose after a failed open too if pMethods is set, so this follows the real
    // file: with null there, a later Close would call through a null table.
    counting->base.pMethods = counting->real->pMethods ? &kCountingMethods : nullptr;
    return rc;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) {
    return realVfs->xDelete(realVfs, name, syncDir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return realVfs->xAccess(realVfs, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return realVfs->xFullPathname(realVfs, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return realVfs->xDlOpen(realVfs, name); }
void DlError(sqlite3_vfs*, int n, char* out) { realVfs->xDlError(realVfs, n, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return realVfs->xDlSym(realVfs, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { realVfs->xDlClose(realVfs, handle); }
int Randomness(sqlite3_vfs*, int n, char* out) { return realVfs->xRandomness(realVfs, n, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return realVfs->xSleep(realVfs, microseconds); }
int CurrentTime(sqlite3_vfs*, double* out) { return realVfs->xCurrentTime(realVfs, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return realVfs->xGetLastError(realVfs, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return realVfs->xCurrentTimeInt64(realVfs, out);
}

// SQLite keeps the pointer it is given at registration, so this must live as long as the process.
sqlite3_vfs countingVfs;

// Makes the counting file system the default, so ZoneDatabase opens its file through it.
void InstallCountingVfs(long killAtCall) {
    // Looked up before the registration below; afterwards the default would be countingVfs itself,
    // and each call would forward to itself without end.
    realVfs = sqlite3_vfs_find(nullptr);
    countingVfs = sqlite3_vfs{};
    // Version 2 covers xCurrentTimeInt64; version 3 would promise the system-call methods, which
    // are left null here.
    countingVfs.iVersion = 2;
    // SQLite allocates this many bytes per open file: our struct and, behind it, the real one.
    countingVfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + realVfs->szOsFile;
    countingVfs.mxPathname = realVfs->mxPathname;
    countingVfs.zName = "counting";
    countingVfs.xOpen = Open;
    countingVfs.xDelete = Delete;
    countingVfs.xAccess = Access;
    countingVfs.xFullPathname = FullPathname;
    countingVfs.xDlOpen = DlOpen;
    countingVfs.xDlError = DlError;
    countingVfs.xDlSym = DlSym;
    countingVfs.xDlClose = DlClose;
    countingVfs.xRandomness = Randomness;
    countingVfs.xSleep = Sleep;
    countingVfs.xCurrentTime = CurrentTime;
    countingVfs.xGetLastError = GetLastError;
    countingVfs.xCurrentTimeInt64 = CurrentTimeInt64;
    sqlite3_vfs_register(&countingVfs, 1);
    killAt = killAtCall;
}

// ---- The edits. ---------------------------------------------------------------------------

struct Editor {
    store::ZoneDatabase& db;
    std::mt19937 random;
    std::string tag;  // makes names unique across runs
    int serial = 0;

    // A number from 0 to n - 1; n must not be 0.
    std::size_t Pick(std::size_t n) { return random() % n; }

    std::string Address() {
        return "10." + std::to_string(Pick(256)) + "." + std::to_string(Pick(256)) + "." +
               std::to_string(Pick(256));
    }

    // The counter is shared by all prefixes: with tag 1003, a first zone gets z1003-0 and a host
    // added next host1003-1.
    std::string Fresh(const std::string& what) {
        return what + tag + "-" + std::to_string(serial++);
    }

    // The host names of a zone's rows after its name-server row, which are the ones edited.
    std::vector<std::string> Hosts(std::int64_t zone) {
        // Starts at 1 to skip the name-server row, so that no update or deletion hits it; a zone
        // with that row alone gives an empty list.
        std::vector<std::string> hosts;
        const auto records = db.ListRecords(zone, store::RecordKind::Any);
        for (std::size_t i = 1; i < records.size(); ++i) hosts.push_back(records[i].name);
        return hosts;
    }

    // Makes one change. Each report line ends in std::endl because SIGKILL discards whatever is
    // still buffered: "begin" must be out before the store is called, and "end" only after it has
    // returned.
    void Step() {
        const auto zones = db.ListZones();
        const std::size_t choice = zones.empty() ? 0 : Pick(10);
        // Also taken whenever fewer than two zones exist, so a deletion always leaves at least
        // one.
        if (choice < 3 || zones.size() < 2) {
            const std::string zone = Fresh("z") + ".test";
            const std::string ns = "ns1." + zone;
            const std::string ip = Address();
            std::cout << "begin add-zone " << zone << ' ' << ns << ' ' << ip << std::endl;
            const auto id = db.AddZone(zone, ns, ip);
            // The reader can't work out the new ID from the "begin" line, so it is reported here.
            std::cout << "end " << id << std::endl;
            return;
        }
        const auto& zone = zones[Pick(zones.size())];
        const auto hosts = Hosts(zone.id);
        // Only 3 gets here, as 0 to 2 have added a zone: one step in ten once there are two zones.
        if (choice < 4) {
            std::cout << "begin delete-zone " << zone.id << std::endl;
            db.DeleteZone(zone.id);
        } else if (choice < 7 || hosts.empty()) {
            // Reached for 4 to 6, and for 7 to 9 when the zone has no host to edit. One record in
            // three is a mail exchanger.
            const bool mail = Pick(3) == 0;
            const std::string name = Fresh(mail ? "mail" : "host") + "." + zone.name;
            const std::string ip = Address();
            const std::string preference = std::to_string(Pick(100));
            // The literals 15 and 1 must equal the store's two type constants, since the test
            // compares the printed type with the stored one.
            std::cout << "begin add-record " << zone.id << ' ' << (mail ? 15 : 1) << ' ' << name
                      << ' ' << ip << ' ' << (mail ? preference : "-") << std::endl;
            db.AddRecord(zone.id, {mail ? store::kMailExchangerType : store::kAddressType, name,
                                   ip, mail ? std::optional(preference) : std::nullopt});
        } else if (choice < 9) {
            // Names from Fresh don't repeat, so the first record of this name is also the only
            // one.
            const std::string& name = hosts[Pick(hosts.size())];
            const std::string ip = Address();
            std::cout << "begin update " << zone.id << ' ' << name << ' ' << ip << std::endl;
            db.UpdateFirstRecord(zone.id, store::RecordKind::Any, name, ip, std::nullopt);
        } else {
            const std::string& name = hosts[Pick(hosts.size())];
            std::cout << "begin delete-records " << zone.id << ' ' << name << std::endl;
            db.DeleteRecordsNamed(zone.id, name);
        }
        std::cout << "end" << std::endl;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::cerr << "usage: crash_writer DATABASE SEED OPERATIONS [KILL_AT]\n";
        return 2;
    }
    const unsigned seed = static_cast<unsigned>(std::stoul(argv[2]));
    const int operations = std::stoi(argv[3]);
    // Must come before the database is opened, because SQLite picks the default file system at
    // that moment.
    if (argc == 5) InstallCountingVfs(std::stol(argv[4]));
    try {
        store::ZoneDatabase db(argv[1]);
        // The seed doubles as the name tag, so runs on the same database need different seeds to
        // keep names unique.
        Editor editor{db, std::mt19937(seed), std::to_string(seed)};
        for (int i = 0; i < operations; ++i) editor.Step();
    } catch (const std::exception& error) {
        // A change that threw has its "begin" line but no "end", so a reader sees it as still in
        // flight; exit code 1 tells this from a kill.
        std::cerr << "crash_writer: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
