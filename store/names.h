// How stored names are compared: ASCII letter case and trailing spaces never count.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::store {

// SQL condition that `column` equals the bound parameter `?index` under that rule. The parameter
// must be bound with its trailing spaces removed (TrimTrailingSpaces).
std::string NameMatches(std::string_view column, int index);

std::string_view TrimTrailingSpaces(std::string_view text);
std::string_view TrimSpaces(std::string_view text);

// The longest name a comparable form is made for: no query name is longer, so a longer stored
// name never matches one.
inline constexpr std::size_t kMaxComparableName = 255;
using ComparableBuffer = std::array<char, kMaxComparableName>;

// The form in which two names are the same bytes exactly when NameMatches holds between them:
// trailing spaces removed and ASCII capitals made small, every other byte (a zero byte too) kept.
// Written into `buffer`; none when the trimmed name is longer than kMaxComparableName.
std::optional<std::string_view> ComparableName(std::string_view name, ComparableBuffer& buffer);

}  // namespace corvane::store
