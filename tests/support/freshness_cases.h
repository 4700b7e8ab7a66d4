// Changes other processes commit to a served file, each as one run of the sqlite3 shell, with
// the answers that must follow from the next query: the writers that the change journal alone
// cannot account for (triggers turned off, a table dropped and made again, the zone list
// changed), for the freshness tests of corvaned and of the window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hex.h"

namespace corvane::testing {

struct FreshnessCase {
    const char* what;
    std::string sql;  // for the sqlite3 shell, with a busy timeout
    // Names asked for their address, each with its answer: the address, or "rcode N".
    std::vector<std::pair<std::string, std::string>> answers;
};

// The two zones the cases start from: example.com (ID 1) and example.net (ID 2), each with a
// name server and a host.
void MakeFreshnessZones(const std::filesystem::path& file);
// The cases, in order: each starts from the state the one before left.
std::vector<FreshnessCase> FreshnessCases();
// How a case writes the reply to an address query: the address, or "rcode N".
std::string AnswerText(const std::optional<Bytes>& reply);

}  // namespace corvane::testing
