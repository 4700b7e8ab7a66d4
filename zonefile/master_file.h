// Reading master files (RFC 1035 section 5) with Knot's zone scanner, libzscanner: $ORIGIN,
// $TTL, parentheses, relative names, "@", escapes, quoted strings, comments, and class and TTL
// in either order, as BIND, Knot and NSD write them. $INCLUDE is refused: an import reads the
// one file it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/name.h"
#include "records/record.h"

namespace corvane::zonefile {

// The largest file an import reads; a zone of a million records is about a tenth of it.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

struct FileRecord {
    std::uint64_t line;  // where the record starts
    records::ResourceRecord record;
};

// Every record of the file, or the reason it was refused: one line that starts with
// "line N: ", where N is the line at fault.
struct ScannedFile {
    std::vector<FileRecord> records;
    std::optional<std::string> error;
};

// Reads master-file text; relative names before any $ORIGIN are relative to `origin`. Refused:
// text that does not scan (the scanner's reason, with its line), a NUL or other control byte
// (the file is not text), a class other than IN, a TTL over 2147483647, and $INCLUDE. Lines may
// end in CR LF.
ScannedFile ScanMasterText(std::string_view text, const records::Name& origin);

// Reads the file, which may hold at most kMaxFileBytes, then its text as above.
ScannedFile ScanMasterFile(const std::filesystem::path& file, const records::Name& origin);

}  // namespace corvane::zonefile
