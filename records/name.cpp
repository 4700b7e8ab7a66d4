/*
 * Turns domain names between dotted text, wire bytes and master-file text, and compares them.
 * FromDotted and ReadWire check outside input and build one string of length-prefixed labels
 * ending in a zero byte; parent and child derive new names from it without breaking that form. The
 * other methods walk the string by jumping from length byte to length byte, with no bounds checks
 * of their own, so a new way to build a Name must keep the same limits. Comparisons fold ASCII
 * case over the stored bytes, which themselves keep their case.
 */
#include "records/name.h"

#include <algorithm>
#include <array>
#include <utility>

#include "responder/query.h"

namespace corvane::records {

namespace {

using responder::kMaxLabelLength;
using responder::kMaxNameLength;

// Bytes that end or change a name in a master file, written with a backslash before them.
bool NeedsBackslash(unsigned char c) {
    switch (c) {
        case '.':
        case ';':
        case '\\':
        case '"':
        case '(':
        case ')':
        case '@':
        case '$':
            return true;
        default:
            return false;
    }
}

// Appends one label so that a master-file reader gets the same bytes back. A space is escaped too,
// since it would end the name: byte 32 gives the digits 0, 3 and 2, so "\032".
void AppendLabelPresentation(std::string& out, std::string_view label) {
    for (const char byte : label) {
        const auto c = static_cast<unsigned char>(byte);
        if (c <= 0x20 || c >= 0x7F) {
            // RFC 1035 section 5.1: \DDD, the byte's value in three decimal digits.
            out += '\\';
            out += static_cast<char>('0' + c / 100);
            out += static_cast<char>('0' + c / 10 % 10);
            out += static_cast<char>('0' + c % 10);
        } else {
            if (NeedsBackslash(c)) out += '\\';
            out += byte;
        }
    }
}

// The length byte of the label at `at` of a wire name.
std::size_t LengthAt(std::string_view wire, std::size_t at) {
    return static_cast<unsigned char>(wire[at]);
}

// The label at `at` of a wire name, without its length byte.
std::string_view LabelAt(std::string_view wire, std::size_t at) {
    // At the final zero byte this gives an empty view, which is what firstLabel returns for the
    // root.
    return wire.substr(at + 1, LengthAt(wire, at));
}

// Keeps problem messages short: a text over 40 bytes becomes its first 40 and "...".
std::string Shorten(std::string_view text) {
    constexpr std::size_t kShown = 40;
    if (text.size() <= kShown) return std::string(text);
    return std::string(text.substr(0, kShown)) + "...";
}

}  // namespace

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The four-iterator form of std::equal makes texts of different lengths unequal instead of reading
// past the shorter one.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

// The result is a view into the caller's text, so it must not outlive it. Tabs are kept.
std::string_view TrimTrailingSpaces(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string_view TrimSpaces(std::string_view text) {
    text = TrimTrailingSpaces(text);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

std::optional<Name> Name::FromDotted(std::string_view text, std::string& problem) {
    // Messages quote the text as it was given, before trimming and before the loop eats its
    // labels.
    const std::string_view original = text;
    text = TrimTrailingSpaces(text);
    // Must come before the final dot is dropped, or the root would look like an empty label.
    if (text == ".") return Name();
    if (text.empty()) {
        problem = "it is empty";
        return std::nullopt;
    }
    // One dot goes, no more: "a.." leaves "a.", whose second label is empty and is refused below.
    if (text.back() == '.') text.remove_suffix(1);
    std::string wire;
    for (;;) {
        const std::size_t dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        if (label.empty()) {
            problem = "\"" + Shorten(original) + "\" has an empty label";
            return std::nullopt;
        }
        if (label.size() > kMaxLabelLength) {
            problem = "the label \"" + Shorten(label) + "\" is " + std::to_string(label.size()) +
                      " bytes long, more than 63";
            return std::nullopt;
        }
        wire += static_cast<char>(label.size());
        wire += label;
        // The 1 is for the closing zero byte, not yet added. Three labels of 63 bytes take 192; a
        // fourth of 62 makes 255 and still passes, one of 63 does not.
        if (wire.size() + 1 > kMaxNameLength) {
            problem = "\"" + Shorten(original) +
                      "\" is longer than a name may be (255 bytes on the wire)";
            return std::nullopt;
        }
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    wire += '\0';
    return Name(std::move(wire));
}

std::optional<Name> Name::ReadWire(std::span<const std::uint8_t> data, std::size_t& size) {
    std::size_t at = 0;
    for (;;) {
        // Also catches empty data, and a label whose length byte pointed beyond the data in the
        // round before.
        if (at >= data.size()) return std::nullopt;
        const std::uint8_t length = data[at];
        // 64 and above are compression pointers or reserved label types.
        if (length > kMaxLabelLength) return std::nullopt;
        if (length == 0) break;
        if (at + 1 + length + 1 > kMaxNameLength) return std::nullopt;
        at += 1 + std::size_t{length};
    }
    // Written on success only; the 1 counts the zero byte that ended the loop.
    size = at + 1;
    return Name(std::string(reinterpret_cast<const char*>(data.data()), size));
}

std::optional<Name> Name::FromWire(std::span<const std::uint8_t> wire) {
    std::size_t size = 0;
    auto name = ReadWire(wire, size);
    // Bytes left after the zero byte mean that the span was not just a name.
    if (!name || size != wire.size()) return std::nullopt;
    return name;
}

std::size_t Name::labelCount() const {
    std::size_t count = 0;
    for (std::size_t at = 0; wire_[at] != 0; at += 1 + LengthAt(wire_, at)) {
        ++count;
    }
    return count;
}

std::string_view Name::firstLabel() const { return LabelAt(wire_, 0); }

Name Name::parent() const {
    if (isRoot()) return *this;
    // The tail of a valid name from a label boundary is again valid, as it keeps the closing zero
    // byte.
    return Name(wire_.substr(1 + LengthAt(wire_, 0)));
}

std::optional<Name> Name::child(std::string_view label) const {
    // wire_ already counts its zero byte, so just the new length byte is added. The label may hold
    // any bytes, dots included.
    if (label.empty() || label.size() > kMaxLabelLength ||
        1 + label.size() + wire_.size() > kMaxNameLength) {
        return std::nullopt;
    }
    std::string wire(1, static_cast<char>(label.size()));
    wire += label;
    wire += wire_;
    return Name(std::move(wire));
}

bool Name::isAtOrBelow(const Name& other) const {
    if (other.wire_.size() > wire_.size()) return false;
    // Walk this name's labels until the rest is as long as the other name, then compare.
    std::size_t at = 0;
    // Moves by whole labels, so "badexample" (12 bytes) is not under "example" (9 bytes): `at`
    // jumps from 0 to 11 and the rest is 1 byte long. The other name has at least its zero byte,
    // so the walk stops at this name's own zero byte at the latest.
    while (wire_.size() - at > other.wire_.size()) {
        at += 1 + LengthAt(wire_, at);
    }
    return wire_.size() - at == other.wire_.size() &&
           EqualIgnoringAsciiCase(std::string_view(wire_).substr(at), other.wire_);
}

// Folding the whole wire form is sound because length bytes are at most 63, below 'A' (65), and so
// are never changed. key() relies on the same.
bool Name::equals(const Name& other) const { return EqualIgnoringAsciiCase(wire_, other.wire_); }

std::string Name::key() const {
    std::string key = wire_;
    std::transform(key.begin(), key.end(), key.begin(), LowerAscii);
    return key;
}

std::optional<std::string> Name::dotted() const {
    if (isRoot()) return ".";
    std::string text;
    for (std::size_t at = 0; wire_[at] != 0; at += 1 + LengthAt(wire_, at)) {
        const std::string_view label = LabelAt(wire_, at);
        if (label.find('.') != std::string_view::npos) return std::nullopt;
        if (!text.empty()) text += '.';
        text += label;
    }
    // A name other than the root has a label of at least one byte, so text is not empty here.
    if (text.back() == ' ') return std::nullopt;
    return text;
}

std::string Name::presentation() const {
    if (isRoot()) return ".";
    std::string text;
    for (std::size_t at = 0; wire_[at] != 0; at += 1 + LengthAt(wire_, at)) {
        AppendLabelPresentation(text, LabelAt(wire_, at));
        text += '.';
    }
    return text;
}

std::string Name::presentationRelativeTo(const Name& origin) const {
    if (!isAtOrBelow(origin) || origin.isRoot()) return presentation();
    // At or below the origin and equally long means the same name. A real label "@" comes out as
    // "\@", so the two cannot be confused.
    if (wire_.size() == origin.wire_.size()) return "@";
    std::string text;
    for (std::size_t at = 0; wire_.size() - at > origin.wire_.size();
         at += 1 + LengthAt(wire_, at)) {
        if (!text.empty()) text += '.';
        AppendLabelPresentation(text, LabelAt(wire_, at));
    }
    return text;
}

std::u16string Name::canonicalKey() const {
    std::array<std::size_t, responder::kMaxLabels> starts{};
    std::size_t count = 0;
    // The wire form can be walked only forwards, so the label starts are noted first and then used
    // from the last back.
    for (std::size_t at = 0; wire_[at] != 0; at += 1 + LengthAt(wire_, at)) starts[count++] = at;
    std::u16string key;
    key.reserve(wire_.size() + count);
    while (count > 0) {
        for (const char c : LabelAt(wire_, starts[--count])) {
            // Adding 1 leaves 0 free as the label end, which then sorts below any byte: "a" comes
            // before "ab", and a parent before its children. Byte 255 becomes 256, hence the
            // 16-bit units.
            key += static_cast<char16_t>(static_cast<unsigned char>(LowerAscii(c)) + 1);
        }
        key += u'\0';
    }
    return key;
}

int CanonicalCompare(const Name& a, const Name& b) {
    return a.canonicalKey().compare(b.canonicalKey());
}

}  // namespace corvane::records
