// Two UDP services side by side on loopback, answering from one zone index: one as corvaned
// serves, one that reports every query to the window's activity block with the recent-queries
// log on. bench/activity floods them in turn with dnsperf and prints their rates.
//
//   activity_server WORK_DIR CPU
// writes WORK_DIR/data.mdb and WORK_DIR/queries.txt (dnsperf's query file), pins both serving
// threads to CPU, prints "ports OFF ON" once both answer, and serves until its input closes.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "activity/query_activity.h"
#include "index/zone_index.h"
#include "service/udp_service.h"
#include "store/zone_database.h"

namespace {

using namespace corvane;

// Five zones of a dozen rows, and a query mix over them: names with rows, fallbacks, mail
// exchangers, an unserved zone.
void WriteData(const std::filesystem::path& dir) {
    const auto file = dir / "data.mdb";
    std::filesystem::remove(file);
    store::ZoneDatabase::Create(file);
    store::ZoneDatabase db(file);
    std::ofstream queries(dir / "queries.txt");
    for (int z = 0; z < 5; ++z) {
        const std::string zone = "zone" + std::to_string(z) + ".example";
        const auto id = db.AddZone(zone, "ns1." + zone, "192.0.2.1");
        db.AddRecord(id, {15, "mail." + zone, "192.0.2.25", "10"});
        for (int h = 0; h < 10; ++h) {
            const std::string host = "host" + std::to_string(h) + "." + zone;
            db.AddRecord(id, {1, host, "192.0.2." + std::to_string(10 + h), {}});
            queries << host << " A\n";
        }
        queries << "nothere." << zone << " A\n" << zone << " MX\nwww.other" << z << ".test A\n";
    }
}

void Pin(std::thread& thread, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(thread.native_handle(), sizeof set, &set);
}

void Serve(service::UdpService& udp, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd readable{udp.fd(), POLLIN, 0};
        if (::poll(&readable, 1, 100) > 0) udp.HandleReadable();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: activity_server WORK_DIR CPU\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const int cpu = std::stoi(argv[2]);
    WriteData(dir);
    index::ZoneIndex zones(dir / "data.mdb");
    // Each service has its own reader, as each serving thread does.
    auto offReader = zones.NewReader();
    auto onReader = zones.NewReader();
    service::UdpService off("127.0.0.1", 0);
    service::UdpService on("127.0.0.1", 0);
    off.Serve(*offReader);
    on.Serve(*onReader);
    activity::QueryActivity activity;
    activity.SetLogging(true);
    on.ReportTo(&activity);

    std::atomic<bool> stop{false};
    std::thread offThread([&] { Serve(off, stop); });
    std::thread onThread([&] { Serve(on, stop); });
    Pin(offThread, cpu);
    Pin(onThread, cpu);
    std::cout << "ports " << off.port() << ' ' << on.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stop = true;
    offThread.join();
    onThread.join();
    const auto totals = activity::ReplyTotals::Read(activity.counters());
    std::cout << "counted " << totals.answered() << " replies, logged "
              << activity.recent().added() << " queries" << std::endl;
    return 0;
}
