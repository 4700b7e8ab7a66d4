#include "store/names.h"

#include <algorithm>

namespace corvane::store {

std::string NameMatches(std::string_view column, int index) {
    // lower() folds ASCII letters only, which is the rule, and keeps every other byte; rtrim drops
    // the trailing spaces. The comparison is then byte for byte over the whole length. (The NOCASE
    // collation is not used: it stops at a NUL byte, so names differing after one would match.)
    const std::string parameter = "?" + std::to_string(index);
    return "lower(rtrim(" + std::string(column) + ", ' ')) = lower(" + parameter + ")";
}

std::string_view TrimTrailingSpaces(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string_view TrimSpaces(std::string_view text) {
    text = TrimTrailingSpaces(text);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

std::optional<std::string_view> ComparableName(std::string_view name, ComparableBuffer& buffer) {
    name = TrimTrailingSpaces(name);
    if (name.size() > buffer.size()) return std::nullopt;
    std::transform(name.begin(), name.end(), buffer.begin(), [](char byte) {
        const auto c = static_cast<unsigned char>(byte);
        return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
    });
    return std::string_view(buffer.data(), name.size());
}

}  // namespace corvane::store
