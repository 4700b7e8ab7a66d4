/*
 * Parses the window program's arguments in one left-to-right pass that stops at the first bad one,
 * and builds the help text around the caller's default database path.
 */
#include "startup/command_line.h"

namespace corvane::startup {

std::optional<WindowOptions> ParseWindowOptions(const std::vector<std::string>& arguments,
                                                std::string& error) {
    WindowOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        if (flag == "--help" || flag == "-h") {
            // The loop goes on, so a bad argument after --help still makes the call fail.
            options.help = true;
        } else if (flag == "--database") {
            // The bounds test must come first, or a trailing --database would read past the end.
            if (i + 1 == arguments.size() || arguments[i + 1].empty()) {
                error = "--database needs a file name";
                return std::nullopt;
            }
            // Advancing i keeps the value from being read as a flag: "--database --help" names a
            // file "--help". A repeated --database replaces the earlier one.
            options.database = arguments[++i];
        } else {
            error = "unknown argument '" + flag + "'";
            return std::nullopt;
        }
    }
    return options;
}

std::string WindowUsage(const std::filesystem::path& defaultDatabase) {
    return "usage: corvane [--database FILE] [Qt's options, such as -platform offscreen]\n"
           "\n"
           "Asks which of the machine's addresses to serve on, then serves the zones of an SQLite\n"
           "zone database over DNS on UDP and TCP port 53 of that address, with a window to\n"
           "administer them.\n"
           "\n"
           "  --database FILE  the zone database (default " + defaultDatabase.string() + ")\n"
           "  --help           show this text and end\n"
           "\n"
           "See corvane(1).\n";
}

}  // namespace corvane::startup
