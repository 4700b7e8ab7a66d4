// Master files in and out at the size of a large zone: a file of 100,000 records (addresses,
// IPv6 addresses, texts, aliases, services) imported into a new database, and the zone exported
// again. Prints the median, least and most time over the rounds, each against its limit (2 s
// for the import, 1 s for the export), the import's parts (scanning, planning, writing), and
// named-checkzone reading the same file as a peer's loader for comparison.
//
//   build-release/bin/zone_file_benchmark [--records N] [--rounds R]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "records/standard_form.h"
#include "store/zone_database.h"
#include "store/zone_files.h"
#include "tests/support/temp_dir.h"
#include "zonefile/import_export.h"
#include "zonefile/import_plan.h"
#include "zonefile/master_file.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

// A zone of `records` records in the mix a large zone has: about 68 % A, 17 % AAAA, 7 % TXT,
// 4 % CNAME and 4 % SRV, and the apex's SOA, NS and MX.
void WriteZone(const std::filesystem::path& file, std::size_t records) {
    std::ofstream out(file);
    out << "$ORIGIN large.example.\n$TTL 3600\n"
        << "@ SOA ns1 hostmaster 1 3600 900 1209600 300\n"
        << "@ NS ns1\n@ NS ns2.example.net.\n@ MX 10 mail\nns1 A 192.0.2.1\n";
    // The five records above (SOA, two NS, MX and the address of ns1) count towards `records`, so
    // asking for fewer than five still writes these.
    std::size_t written = 5;
    for (std::size_t i = 0; written < records; ++i) {
        const std::string host = "host" + std::to_string(i);
        // One byte of i, since >> binds tighter than &: for i = 70000 the bytes are 1, 17 and 112,
        // so host70000 gets 10.1.17.112.
        const auto b = [&](std::size_t shift) { return std::to_string(i >> shift & 255); };
        out << host << " A 10." << b(16) << '.' << b(8) << '.' << b(0) << '\n';
        ++written;
        // The count is checked again before each optional record, so that the file stops at
        // `records` instead of overshooting within one host.
        if (i % 4 == 0 && written < records) {
            // The hex setting sticks to the stream, so std::dec must follow: without it the TXT
            // line of host20 would say "host 14".
            out << host << " AAAA 2001:db8::" << std::hex << (i >> 16) << ":" << (i & 0xFFFF)
                << std::dec << "\n";
            ++written;
        }
        if (i % 10 == 0 && written < records) {
            out << host << " TXT \"v=spf1 ip4:10.0.0.0/8 -all\" \"host " << i << "\"\n";
            ++written;
        }
        if (i % 16 == 0 && written < records) {
            out << "www." << host << " CNAME " << host << '\n';
            ++written;
        }
        if (i % 16 == 8 && written < records) {
            out << "_sip._tcp." << host << " SRV 10 20 5060 " << host << '\n';
            ++written;
        }
    }
}

// Times a single call on the steady clock, which a change of the system time does not move; an
// exception from `work` passes through and yields no figure.
double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figures {
    std::vector<double> seconds;
    void Add(double s) { seconds.push_back(s); }
    // Sorts a copy, leaving the rounds in order. With an even count it takes the upper of the two
    // middle values, the third smallest of four. At least one figure must have been added, which
    // main's minimum of one round provides.
    [[nodiscard]] double Median() const {
        auto sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    [[nodiscard]] double Least() const { return *std::min_element(seconds.begin(), seconds.end()); }
    [[nodiscard]] double Most() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

// A limit of 0 means none and leaves out the percentage; otherwise the median is weighed against
// it, so 0.5 s against 2 s prints 25.0 %.
void Print(const char* what, const Figures& figures, double limit) {
    std::printf("%-34s %8.3f s  (least %.3f, most %.3f)", what, figures.Median(), figures.Least(),
                figures.Most());
    if (limit > 0) std::printf("  %5.1f %% of its %.0f s", 100 * figures.Median() / limit, limit);
    std::printf("\n");
}

// Runs argv to its end without its output; false when it does not run or fails.
bool Run(std::vector<std::string> argv) {
    // posix_spawnp wants mutable strings and a null pointer at the end; the pointers lead into
    // argv, which is taken by value and outlives the call.
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: pid is waited for only once the spawn succeeded, and status is read only
    // once waitpid returned that child. An end by a signal counts as a failure too.
    return failed == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t records = 100'000;
    int rounds = 5;
    // Flags come in pairs with their value: a last flag without one is dropped, and an unknown one
    // is skipped along with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--records") records = std::stoul(argv[i + 1]);
        if (flag == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
    }
    testing::TempDir dir;
    const auto file = dir / "large.example.zone";
    WriteZone(file, records);
    std::printf("zone file: %zu records, %.1f MiB, %d rounds\n", records,
                static_cast<double>(std::filesystem::file_size(file)) / (1 << 20), rounds);

    Figures import, scan, plan, exported, peer;
    std::string problem;
    std::size_t rows = 0, listed = 0, exportedBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        // A database file per round, so that each import starts from a new one and not from the
        // last round's rows.
        const auto database = dir / ("round" + std::to_string(round) + ".mdb");
        store::ZoneDatabase::Create(database);
        store::ZoneDatabase db(database);
        zonefile::ImportResult result;
        import.Add(Seconds([&] { result = zonefile::ImportZoneFile(db, {file, {}, false, false});
    }));
    if (result.outcome != zonefile::ImportResult::Outcome::Imported) {
        std::fprintf(stderr, "zone_file_benchmark: the import failed: %s\n", result.error.c_str());
        return 1;
    }
    rows = result.rows;
    listed = result.listed.size();

    const records::Name apex = *records::Name::FromDotted("large.example", problem);
    zonefile::ScannedFile scanned;
    // Scanning and planning are repeated here on their own just to be timed: the plan is thrown
    // away and does not touch the database. It works on this scan's records, so the scan must come
    // first.
    scan.Add(Seconds([&] { scanned = zonefile::ScanMasterFile(file, apex); }));
    plan.Add(Seconds([&] { (void)zonefile::PlanImport(apex, scanned.records, problem); }));

    zonefile::ExportResult text;
    exported.Add(Seconds([&] { text = zonefile::ExportZone(db, "large.example"); }));
    exportedBytes = text.text.size();
    peer.Add(Seconds([&] {
        if (!Run({"named-checkzone", "-q", "large.example", file.string()})) peer.seconds.clear();
    }));
}
std::printf("imported into %zu rows, %zu records listed; exported %.1f MiB\n\n", rows, listed,
            static_cast<double>(exportedBytes) / (1 << 20));
Print("import (scan, plan, write)", import, 2);
Print("  scanning the file", scan, 0);
Print("  planning the rows", plan, 0);
Print("export (read, standard form, text)", exported, 1);
if (peer.seconds.size() == static_cast<std::size_t>(rounds)) {
    Print("named-checkzone of the same file", peer, 0);
    std::printf("\nimport / named-checkzone: %.2f\n", import.Median() / peer.Median());
}
// The exit status tells whether both medians stayed under their limits, whatever --records was;
// the time of named-checkzone has no say.
return import.Median() < 2 && exported.Median() < 1 ? 0 : 1;
}
