#include "store/names.h"

#include <algorithm>

namespace corvane::store {

std::string NameMatches(std::string_view column, int index) {
    // NOCASE folds ASCII letters only, which is the rule; rtrim drops the trailing spaces.
    return "rtrim(" + std::string(column) + ", ' ') = ?" + std::to_string(index) + " COLLATE NOCASE";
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
    const std::size_t folded = std::min(name.find('\0'), name.size());
    for (std::size_t i = 0; i < folded; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        buffer[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
    }
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(folded),
              buffer.begin() + static_cast<std::ptrdiff_t>(name.size()), '\0');
    return std::string_view(buffer.data(), name.size());
}

}  // namespace corvane::store
