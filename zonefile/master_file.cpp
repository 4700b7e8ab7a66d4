/*
 * Turns master-file text into records, or into one reason for refusing it. A file is read piece by
 * piece into a string, checked for control bytes, given plain line feeds, and then handed to the
 * scanner, which stops after each record so that it can be checked and copied out. The first fault
 * ends the loop and drops the records gathered so far. Since the scanner's line counter stands
 * where a record ends, the loop keeps the end of the last record and walks the gap after it to
 * learn where the next one starts.
 */
#include "zonefile/master_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

extern "C" {
#include <libzscanner/scanner.h>
}

namespace corvane::zonefile {

namespace {

// Given to the scanner as the class of records that name none, and then the one class the loop
// accepts.
constexpr std::uint16_t kClassIn = 1;
// Records without a TTL of their own before any $TTL.
constexpr std::uint32_t kDefaultTtl = 3600;

std::string AtLine(std::uint64_t line, const std::string& reason) {
    return "line " + std::to_string(line) + ": " + reason;
}

// The first byte that is neither a blank nor a line feed nor any other control byte a text file
// holds; none for a text file.
std::optional<std::string> NotText(std::string_view text) {
    std::uint64_t line = 1;
    for (const char byte : text) {
        // Where char is signed, a byte such as 0xE9 would be negative and fall below 0x20. As 233
        // it passes here and is left to the scanner.
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\n') {
            ++line;
        } else if ((c < 0x20 && c != '\t' && c != '\v' && c != '\f' && c != '\r') || c == 0x7F) {
            return AtLine(line, "the control byte " + std::to_string(c) +
                                    " is there, so this is not a text file");
        }
    }
    return std::nullopt;
}

// The scanner takes line feeds only; CR LF becomes LF.
std::string WithLineFeeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF goes; a lone CR stays. Since no LF is dropped, line
        // numbers in the result are those of the original.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// The line on which the next record starts, reading from `from` (the end of the last one, on
// line `line`) up to `to`: blanks, comments and directive lines come before it.
std::uint64_t StartLine(const char* from, const char* to, std::uint64_t line, bool atLineStart) {
    for (const char* at = from; at < to; ++at) {
        const char c = *at;
        if (c == '\n') {
            ++line;
            atLineStart = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            atLineStart = false;
            continue;
        }
        if (c == ';' || (c == '$' && atLineStart)) {
            while (at + 1 < to && at[1] != '\n') ++at;
            continue;
        }
        return line;
    }
    return line;
}

std::string ScannerReason(int code) {
    switch (code) {
        case ZS_BAD_TEXT_CHAR:
            return "invalid text character (a quote that is not closed, or a byte outside ASCII "
                   "that must be written as \\DDD)";
        case ZS_UNSUPPORTED_TYPE:
            return "unsupported record type or class";
        case ZS_BAD_DIRECTIVE:
            return "unknown directive (the directives read are $ORIGIN and $TTL)";
        default:
            return zs_strerror(code);
    }
}

struct ScannerDeleter {
    // zs_deinit works on the struct, so it must run before the delete.
    void operator()(zs_scanner_t* scanner) const {
        zs_deinit(scanner);
        delete scanner;
    }
};

std::span<const std::uint8_t> Span(const std::uint8_t* data, std::size_t size) {
    return {data, size};
}

}  // namespace

ScannedFile ScanMasterText(std::string_view original, const records::Name& origin) {
    ScannedFile result;
    if (auto reason = NotText(original)) {
        result.error = *reason;
        return result;
    }
    const std::string text = WithLineFeeds(original);
    // The scanner keeps its buffers inline, some 200 KiB: never on the stack.
    std::unique_ptr<zs_scanner_t, ScannerDeleter> scanner(new zs_scanner_t{});
    zs_scanner_t* s = scanner.get();
    if (zs_init(s, origin.presentation().c_str(), kClassIn, kDefaultTtl) != 0 ||
        zs_set_input_string(s, text.data(), text.size()) != 0) {
        result.error = AtLine(1, ScannerReason(s->error.code));
        return result;
    }
    // StartLine walks from this pointer to the scanner's input.current, so both must point into
    // `text`, which has to stay unchanged while the loop runs.
    const char* lastEnd = text.data();
    std::uint64_t lastLine = 1;
    bool atLineStart = true;
    for (;;) {
        const int status = zs_parse_record(s);
        // The end and $INCLUDE come with status 0 and differ by state alone. They are tested first
        // because the check after them takes every state but ZS_STATE_DATA for an error.
        if (status == 0 && (s->state == ZS_STATE_EOF || s->state == ZS_STATE_STOP)) break;
        if (status == 0 && s->state == ZS_STATE_INCLUDE) {
            result.error = AtLine(StartLine(lastEnd, s->input.current, lastLine, atLineStart),
                                  "$INCLUDE is refused: an import reads only the file it is given");
            break;
        }
        if (status != 0 || s->state != ZS_STATE_DATA) {
            // That a parenthesis is unclosed is known only when the text ends, so line_counter
            // would name the wrong place; the start of the unfinished record is reported.
            if (s->error.code == ZS_UNCLOSED_MULTILINE) {
                result.error = AtLine(StartLine(lastEnd, s->input.current, lastLine, atLineStart),
                                      "a parenthesis opened here is not closed");
            } else {
                result.error = AtLine(s->line_counter, ScannerReason(s->error.code));
            }
            break;
        }
        // Must come before the three updates below, which move the starting point to this record's
        // end. They go together: a new lastEnd with an old lastLine would shift every later line
        // number.
        const std::uint64_t line = StartLine(lastEnd, s->input.current, lastLine, atLineStart);
        lastEnd = s->input.current;
        lastLine = s->line_counter;
        atLineStart = false;
        if (s->r_class != kClassIn) {
            result.error = AtLine(line, "class " + std::to_string(s->r_class) +
                                            " is not IN, the only class a zone holds here");
            break;
        }
        if (s->r_ttl > records::kMaxTtl) {
            result.error = AtLine(line, "the TTL " + std::to_string(s->r_ttl) +
                                            " is more than 2147483647 (RFC 2181 section 8)");
            break;
        }
        auto owner = records::Name::FromWire(Span(s->r_owner, s->r_owner_length));
        if (!owner) {
            result.error = AtLine(line, "the owner name does not read");
            break;
        }
        // The RDATA is copied out because the scanner's buffers are filled again by the next
        // record.
        records::ResourceRecord record{
            std::move(*owner), s->r_type, s->r_ttl,
            std::vector<std::uint8_t>(s->r_data, s->r_data + s->r_data_length),
            records::CompressibleNameOffset(s->r_type)};
        result.records.push_back({line, std::move(record)});
    }
    // A caller gets the records or the error, not the part of a zone that came before the fault.
    if (result.error) result.records.clear();
    return result;
}

ScannedFile ScanMasterFile(const std::filesystem::path& file, const records::Name& origin) {
    ScannedFile result;
    // Cleared so that a code left by an earlier call is not reported as this file's reason.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    std::string text;
    // A piece at a time, so that a file of any size costs at most the limit.
    std::vector<char> piece(std::size_t{1} << 20);
    // A file of exactly 64 MiB fills 64 pieces and is not over the limit, so one more read runs
    // and meets the end.
    while (in && text.size() <= kMaxFileBytes) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read is usually short and fails the stream, yet its bytes count: gcount says
        // how many are new in `piece`.
        text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    // A file that did not open skips the loop and arrives here without eof and with no text, so it
    // takes the errno branch.
    if (!in.eof()) {
        if (text.size() > kMaxFileBytes) {
            text.resize(kMaxFileBytes);
            const auto lines =
                static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
            result.error =
                AtLine(lines + 1, "the file goes on past 64 MiB, more than an import reads");
        } else {
            result.error = std::string("cannot be read: ") +
                           (errno != 0 ? std::strerror(errno) : "a read failed");
        }
        return result;
    }
    return ScanMasterText(text, origin);
}

}  // namespace corvane::zonefile
