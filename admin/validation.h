// What the dialogs accept beyond a non-empty box: only texts the service can answer with.
// Plain functions on the UTF-8 text of a box, so that tests can call them too.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::admin {

// The most characters a text box takes; the record columns hold no more.
inline constexpr int kMaxBoxLength = 255;

// Four whole decimal numbers from 0 to 255 joined by "." (192.0.2.1). Blanks before and after the
// address are allowed, since the service ignores them; blanks inside it are not.
bool IsDottedIPv4(std::string_view text);

// A name that can be written as a DNS name on the wire: labels of 1 to 63 bytes joined by ".",
// at most 253 bytes without the one final "." that may follow. Trailing blanks do not count,
// since stored names are compared without them.
bool IsWireName(std::string_view text);

// A typed name as it is stored: query names never end in a dot, so the one final "." of an
// absolute name (example.com.) goes, with the blanks after it, or the name would never be
// answered. Any other text is kept as typed.
std::string StoredName(std::string_view typed);

// Whether a zone name holds a blank (or another white-space character) before its end: inside
// it, or before it. A query name never does, so such a zone is never answered. Blanks after the
// name do not count: stored names compare without them.
bool HasBlankInside(std::string_view zoneName);

// Whether two names are one name as stored names compare: ASCII letter case and trailing blanks
// ignored, every other byte compared as it is.
bool SameName(std::string_view a, std::string_view b);

// Whether the zone named `zone` holds `host`: the zone's name is the host's name or the end of
// it, label by label, as names compare (example.com holds example.com and www.example.com, not
// www.myexample.com).
bool IsInZone(std::string_view host, std::string_view zone);

// Which of `zones` a query for `host` goes to: the most specific zone that holds it, the one
// with the longest name. None when no zone holds it.
std::optional<std::size_t> AnsweringZone(std::string_view host,
                                         std::span<const std::string> zones);

// A mail-exchanger preference: a whole decimal number from 0 to 65535, blanks around it allowed
// (the service trims them).
bool IsPreference(std::string_view text);

// A CAA record's flags: a whole decimal number from 0 to 255, blanks around it allowed (the
// service reads the words of the column).
bool IsCaaFlags(std::string_view text);

}  // namespace corvane::admin
