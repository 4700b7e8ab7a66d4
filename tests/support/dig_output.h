// What dig printed of the reply it got, cut out of its output, for comparing with the text the
// program makes of the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct DigReply {
    // The lines between ";; Got answer:" and ";; Query time:", each with its "\n".
    std::string message;
    // The ";; MSG SIZE  rcvd: N" line, with its "\n".
    std::string sizeLine;
};

// The last reply dig printed in `output`; none when it printed none.
std::optional<DigReply> ReadDigReply(const std::string& output);

// dig's arguments for one query to 127.0.0.1 on `port`, with one try and a generous time limit
// (which only bounds a failing test), no cookie, and `extra` (the name, the type, options).
std::vector<std::string> DigArguments(std::uint16_t port, const std::vector<std::string>& extra);

}  // namespace corvane::testing
