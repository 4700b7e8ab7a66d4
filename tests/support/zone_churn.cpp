#include "tests/support/zone_churn.h"

#include <stdexcept>
#include <string>

namespace corvane::testing {

namespace {

// Round n adds zone firstId + n whole and drops the zone of the round before, each in a
// transaction of its own.
std::string Round(int firstId, int round) {
    const std::string id = std::to_string(firstId + round);
    std::string sql = "BEGIN IMMEDIATE; INSERT INTO DomainList (ID, \"Domain Name\") VALUES (" +
                      id + ", 'churn" + id + ".test'); CREATE TABLE \"" + id +
                      "\" (type int, name char(255), IP char(255), Additional char(255)); "
                      "INSERT INTO \"" + id + "\" VALUES (1, 'ns.churn" + id +
                      ".test', '192.0.2.1', NULL); COMMIT;\n";
    if (round > 0) {
        const std::string old = std::to_string(firstId + round - 1);
        sql += "BEGIN IMMEDIATE; DROP TABLE \"" + old + "\"; DELETE FROM DomainList WHERE ID = " +
               old + "; COMMIT;\n";
    }
    return sql;
}

}  // namespace

ZoneChurn::ZoneChurn(const std::filesystem::path& database, int firstId)
    : shell_({"sqlite3", "-bail", database.string()}), firstId_(firstId) {
    // A long busy timeout: the churn must never fail because a reader held the file a moment.
    shell_.Write(".timeout 60000\n" + Round(firstId_, 0) + ".print churning\n");
    if (!shell_.ReadUntil("churning\n")) throw std::runtime_error("the churning shell failed");
    rounds_ = 1;
    writer_ = std::thread([this] {
        for (int round = 1; !stop_; ++round) {
            if (!shell_.Write(Round(firstId_, round))) return;
            rounds_ = round + 1;
        }
    });
}

ZoneChurn::~ZoneChurn() { Stop(); }

int ZoneChurn::Stop() {
    if (exitCode_) return *exitCode_;
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    shell_.CloseInput();
    exitCode_ = shell_.Wait(120).code;
    return *exitCode_;
}

}  // namespace corvane::testing
