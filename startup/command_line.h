// The window program's own command line: --database FILE and --help, beside Qt's options
// (-platform, ...), which QApplication takes out before this reads the rest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::startup {

struct WindowOptions {
    std::filesystem::path database;  // empty: the default
    bool help = false;  // main() answers --help before Qt starts
};

// Reads the arguments after the program's name. On a bad one returns none and sets `error` to
// a one-line reason.
std::optional<WindowOptions> ParseWindowOptions(const std::vector<std::string>& arguments,
                                                std::string& error);

// The text of --help, naming the database used when none is given.
std::string WindowUsage(const std::filesystem::path& defaultDatabase);

}  // namespace corvane::startup
