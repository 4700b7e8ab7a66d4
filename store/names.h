// How stored names are compared: ASCII letter case and trailing spaces never count.
#pragma once

#include <string>
#include <string_view>

namespace corvane::store {

// SQL condition that `column` equals the bound parameter `?index` under that rule. The parameter
// must be bound with its trailing spaces removed (TrimTrailingSpaces).
std::string NameMatches(std::string_view column, int index);

std::string_view TrimTrailingSpaces(std::string_view text);
std::string_view TrimSpaces(std::string_view text);

}  // namespace corvane::store
