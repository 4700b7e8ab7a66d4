// What a row of a zone table means. A zone table has the columns type, name, IP and
// Additional, and in tables this build creates a TTL (NULL: the type's default). Rows of the
// types below are records of that type; every other type code is an old type, whose row answers
// address queries for its name with its IP text, as every row of files made before did.
//
//   type        name                      IP                       Additional
//   1 A         owner                     IPv4, dotted             -
//   15 MX       the exchanger's host      the exchanger's IPv4     preference
//   2 NS        owner: apex or delegation name server's host name  -
//   5 CNAME     owner                     target name              -
//   12 PTR      owner                     target name              -
//   16 TXT      owner                     text                     the text's continuation
//   28 AAAA     owner                     IPv6 address text        -
//   33 SRV      owner                     target host name         "priority weight port"
//   257 CAA     owner                     value                    "flags tag"
//
// Names are dotted text, absolute, with or without one final dot, compared without regard to
// ASCII letter case or trailing spaces. An MX row's own record stands at the zone's apex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/name.h"
#include "records/record.h"

namespace corvane::records {

struct Row {
    std::int64_t type = rrtype::kA;
    std::optional<std::string> name;  // none: NULL
    std::optional<std::string> ip;
    std::optional<std::string> additional;
    std::optional<std::int64_t> ttl;  // none: the type's default
};

// The most characters a text column holds.
inline constexpr std::size_t kMaxColumnCharacters = 255;

// The seven types whose rows are records of their own: AAAA, CNAME, TXT, SRV, CAA, PTR, NS.
// They never answer an address or mail-exchanger query the old way.
inline constexpr std::int64_t kOwnRecordTypes[] = {rrtype::kNs,  rrtype::kCname, rrtype::kPtr,
                                                   rrtype::kTxt, rrtype::kAaaa,  rrtype::kSrv,
                                                   rrtype::kCaa};
bool IsOwnRecordType(std::int64_t type);
// Every type that answers address queries for its row's name: 1, 15 and every unknown code.
inline bool IsOldType(std::int64_t type) { return !IsOwnRecordType(type); }

// The TTL a row of the type has when its TTL is NULL.
std::uint32_t DefaultTtl(std::int64_t type);

// The record a row stands for: for an old type the A record of its name, for MX the mail
// exchanger at `zone`'s apex, for the others their own type. None, with the reason in `problem`,
// when a value cannot be read.
std::optional<ResourceRecord> ParseRow(const Name& zone, const Row& row, std::string& problem);

// The A record an old-type row answers for its name (an MX row's exchanger too): the name with
// the row's IP. None, with the reason, when the name or the address cannot be read.
std::optional<ResourceRecord> ParseRowAddress(const Row& row, std::string& problem);

// The row that stands for a record: an A, MX, NS, CNAME, PTR, TXT, AAAA, SRV or CAA record (an
// MX's IP is left empty for the caller, who knows the exchanger's address). The TTL is NULL
// when it is the type's default. None, with the reason, for any other type, or a value the
// columns cannot hold.
std::optional<Row> RowFromRecord(const ResourceRecord& record, std::string& problem);

// The character strings a TXT row's text (IP, then Additional) stands for. Text that starts
// with '"' is one or more quoted strings in master-file syntax, with the escapes \", \\ and
// \DDD; any other text is taken as it is, one string for each 255 bytes (the empty text is one
// empty string, RFC 1035 section 3.3.14). None, with the reason, for a quoted form that does
// not read or a quoted string over 255 bytes.
std::optional<std::vector<std::string>> TxtStrings(std::string_view text, std::string& problem);
// The text a TXT row holds for these strings: the strings as they are when that reads back as
// them (only printable ASCII, not starting with '"'), the quoted form otherwise.
std::string TxtText(const std::vector<std::string>& strings);
// A text split into the IP column and the continuation in Additional (none when it all fits);
// none when it is longer than the two columns hold.
std::optional<std::pair<std::string, std::optional<std::string>>> SplitTxtText(
    std::string_view text);

// The checks of the values a record takes, as the dialogs make them: none when the text is
// good, else a message that names what is wrong.
std::optional<std::string> CheckHostName(std::string_view what, std::string_view text);
std::optional<std::string> CheckIpv4(std::string_view text);
std::optional<std::string> CheckIpv6(std::string_view text);
std::optional<std::string> CheckTxtText(std::string_view text);
// "priority weight port", three decimal numbers from 0 to 65535.
std::optional<std::string> CheckSrvFields(std::string_view text);
// "flags tag": a number from 0 to 255, then a tag of letters and digits.
std::optional<std::string> CheckCaaFields(std::string_view text);
std::optional<std::string> CheckCaaValue(std::string_view text);
// A whole number of seconds from 0 to 2147483647 (RFC 2181 section 8).
std::optional<std::string> CheckTtl(std::string_view text);

// Characters as SQLite counts them in text: bytes that do not continue a UTF-8 sequence.
std::size_t CharacterCount(std::string_view text);

}  // namespace corvane::records
