#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::daemon {

struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 53;
    std::filesystem::path database;  // empty: data.mdb next to the executable
    bool init = false;
    bool help = false;
};

// Reads the command line (without the program name). On a bad argument returns none and sets
// `error` to a one-line reason.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string& error);

inline constexpr const char* kUsage =
    "usage: corvaned [--address A] [--port P] [--database FILE]\n"
    "       corvaned --init [--database FILE]\n";

}  // namespace corvane::daemon
