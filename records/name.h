// Domain names as the zone data holds them: dotted text in the rows, wire form in records
// (RFC 1035 section 3.1), presentation form in master files (RFC 1035 section 5.1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::records {

// A name in uncompressed wire form: each label's length byte and bytes, then the zero byte.
// Letter case is kept as given; comparisons ignore ASCII letter case, as DNS names compare
// (RFC 4343). Always valid: labels of 1 to 63 bytes, at most 255 bytes in all.
class Name {
public:
    // The root name.
    Name() : wire_(1, '\0') {}

    // Reads a name as the rows hold it: labels joined by ".", one final "." allowed, trailing
    // spaces ignored (names compare without them). "." alone is the root. None, with a reason
    // that names the text, for an empty text, an empty label, a label over 63 bytes or a name
    // over 255 bytes on the wire.
    static std::optional<Name> FromDotted(std::string_view text, std::string& problem);
    // Takes an uncompressed wire name that fills `wire` exactly; none when it is not one.
    static std::optional<Name> FromWire(std::span<const std::uint8_t> wire);
    // Reads an uncompressed wire name at the start of `data`; none when there is none.
    // `size` is set to its length.
    static std::optional<Name> ReadWire(std::span<const std::uint8_t> data, std::size_t& size);

    [[nodiscard]] std::span<const std::uint8_t> wire() const {
        return {reinterpret_cast<const std::uint8_t*>(wire_.data()), wire_.size()};
    }
    [[nodiscard]] bool isRoot() const { return wire_.size() == 1; }
    [[nodiscard]] std::size_t labelCount() const;
    // The first label's bytes (the root has none).
    [[nodiscard]] std::string_view firstLabel() const;
    // The name without its first label; the root stays the root.
    [[nodiscard]] Name parent() const;
    // This name with `label` put in front; none when the result would be too long.
    [[nodiscard]] std::optional<Name> child(std::string_view label) const;

    // Equal to `other` or under it, ASCII letter case ignored.
    [[nodiscard]] bool isAtOrBelow(const Name& other) const;
    [[nodiscard]] bool equals(const Name& other) const;
    // The wire form with ASCII letters made small: equal for names that compare equal.
    [[nodiscard]] std::string key() const;
    // A key whose order is the canonical order of names (RFC 4034 section 6.1): the labels from
    // the root, each byte (letters made small) one above its value, each label ended by 0.
    [[nodiscard]] std::u16string canonicalKey() const;

    // The dotted text the rows hold: labels joined by ".", no final dot; "." for the root.
    // None when a label holds a "." (dotted text cannot tell it from a label boundary) or the
    // name ends in a space (stored names are compared without trailing spaces).
    [[nodiscard]] std::optional<std::string> dotted() const;
    // The master-file form, absolute with its final dot: bytes that would end or change a name
    // escaped as "\." and "\;" and so on, every byte outside printable ASCII as "\DDD".
    [[nodiscard]] std::string presentation() const;
    // The master-file form relative to `origin`: "@" for the origin itself, the labels in
    // front of it for a name below it, the absolute form otherwise.
    [[nodiscard]] std::string presentationRelativeTo(const Name& origin) const;

private:
    explicit Name(std::string wire) : wire_(std::move(wire)) {}

    std::string wire_;  // bytes, kept in a string for its short-string storage
};

// The canonical order of names (RFC 4034 section 6.1): label by label from the root, each
// label compared as bytes with ASCII letters made small. Negative, zero or positive.
int CanonicalCompare(const Name& a, const Name& b);

// ASCII letters made small, every other byte kept.
char LowerAscii(char c);
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// The text without trailing spaces, or without spaces at either end.
std::string_view TrimTrailingSpaces(std::string_view text);
std::string_view TrimSpaces(std::string_view text);

}  // namespace corvane::records
