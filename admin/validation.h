// What the dialogs accept beyond a non-empty box: only texts the service can answer with.
// Plain functions on the UTF-8 text of a box, so that tests can call them too.
#pragma once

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

// A mail-exchanger preference: a whole decimal number from 0 to 65535, blanks around it allowed
// (the service trims them).
bool IsPreference(std::string_view text);

}  // namespace corvane::admin
