#include "store/names.h"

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

}  // namespace corvane::store
