// Bounds-checked reading and writing of DNS wire data.
//
// Every access to packet bytes goes through these two cursors. Both keep a sticky error: after the
// first access that does not fit, every later read returns zero and every later write does nothing,
// so parsing and building are straight-line code with one check at the end of each section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::wire {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] std::size_t position() const { return position_; }
    [[nodiscard]] std::size_t remaining() const { return ok_ ? data_.size() - position_ : 0; }

    std::uint8_t u8() {
        auto b = bytes(1);
        return b.empty() ? 0 : b[0];
    }
    std::uint16_t u16() {
        auto b = bytes(2);
        return b.empty() ? 0 : static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    }
    std::uint32_t u32();
    // The next n bytes; an empty span (and the error) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (!ok_ || n > data_.size() - position_) {
            ok_ = false;
            return {};
        }
        auto out = data_.subspan(position_, n);
        position_ += n;
        return out;
    }
    void skip(std::size_t n) { (void)bytes(n); }
    // The bytes read from `start` up to the current position.
    [[nodiscard]] std::span<const std::uint8_t> since(std::size_t start) const {
        return data_.subspan(start, position_ - start);
    }
    void fail() { ok_ = false; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

class Writer {
public:
    explicit Writer(std::span<std::uint8_t> buffer) : buffer_(buffer) {}

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::size_t capacity() const { return buffer_.size(); }
    [[nodiscard]] std::span<const std::uint8_t> written() const { return buffer_.first(size_); }

    void u8(std::uint8_t value) {
        if (reserve(1)) buffer_[size_++] = value;
    }
    void u16(std::uint16_t value) {
        if (!reserve(2)) return;
        buffer_[size_++] = static_cast<std::uint8_t>(value >> 8);
        buffer_[size_++] = static_cast<std::uint8_t>(value);
    }
    void u32(std::uint32_t value) {
        if (!reserve(4)) return;  // all four bytes or none
        u16(static_cast<std::uint16_t>(value >> 16));
        u16(static_cast<std::uint16_t>(value));
    }
    void bytes(std::span<const std::uint8_t> data);
    void bytes(std::string_view text);
    // Overwrites two bytes already written at `offset` (counts, lengths filled in afterwards).
    void patchU16(std::size_t offset, std::uint16_t value);
    // Drops everything written after `size` and clears the error: undoes a record that did not fit.
    void rollback(std::size_t size);

private:
    bool reserve(std::size_t n) {
        if (!ok_ || n > buffer_.size() - size_) {
            ok_ = false;
            return false;
        }
        return true;
    }

    std::span<std::uint8_t> buffer_;
    std::size_t size_ = 0;
    bool ok_ = true;
};

}  // namespace corvane::wire
