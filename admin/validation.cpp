#include "admin/validation.h"

#include "responder/address.h"
#include "store/names.h"

namespace corvane::admin {

namespace {

constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::size_t kMaxNameBytes = 253;  // 255 on the wire: first length byte and final zero

// A run of decimal digits whose value is at most `largest`.
bool IsNumberUpTo(std::string_view digits, unsigned largest) {
    if (digits.empty()) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > largest) return false;
    }
    return true;
}

}  // namespace

bool IsDottedIPv4(std::string_view text) {
    // The service's own reading, without the blanks it allows around each number.
    text = store::TrimSpaces(text);
    return text.find(' ') == std::string_view::npos && responder::ParseStoredAddress(text);
}

bool IsWireName(std::string_view text) {
    text = store::TrimTrailingSpaces(text);
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    if (text.empty() || text.size() > kMaxNameBytes) return false;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::size_t length = dot == std::string_view::npos ? text.size() : dot;
        if (length == 0 || length > kMaxLabelBytes) return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

std::string StoredName(std::string_view typed) {
    const std::string_view name = store::TrimTrailingSpaces(typed);
    if (name.empty() || name.back() != '.') return std::string(typed);
    return std::string(name.substr(0, name.size() - 1));
}

bool IsPreference(std::string_view text) { return IsNumberUpTo(store::TrimSpaces(text), 65535); }

}  // namespace corvane::admin
