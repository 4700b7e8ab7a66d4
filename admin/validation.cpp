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

// A name as names compare: trailing blanks removed and ASCII capitals made small.
std::string Folded(std::string_view name) {
    std::string folded(store::TrimTrailingSpaces(name));
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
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

bool IsCaaFlags(std::string_view text) { return IsNumberUpTo(store::TrimSpaces(text), 255); }

bool HasBlankInside(std::string_view zoneName) {
    return store::TrimTrailingSpaces(zoneName).find_first_of(" \t\n\v\f\r") !=
           std::string_view::npos;
}

bool SameName(std::string_view a, std::string_view b) { return Folded(a) == Folded(b); }

bool IsInZone(std::string_view host, std::string_view zone) {
    const std::string name = Folded(host);
    const std::string apex = Folded(zone);
    if (apex.empty() || !name.ends_with(apex)) return false;
    return name.size() == apex.size() || name[name.size() - apex.size() - 1] == '.';
}

std::optional<std::size_t> AnsweringZone(std::string_view host,
                                         std::span<const std::string> zones) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        if (!IsInZone(host, zones[i])) continue;
        if (!best || Folded(zones[i]).size() > Folded(zones[*best]).size()) best = i;
    }
    return best;
}

}  // namespace corvane::admin
