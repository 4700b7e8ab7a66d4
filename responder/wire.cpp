#include "responder/wire.h"

#include <algorithm>

namespace corvane::wire {

std::uint8_t Reader::u8() {
    auto b = bytes(1);
    return b.empty() ? 0 : b[0];
}

std::uint16_t Reader::u16() {
    auto b = bytes(2);
    return b.empty() ? 0 : static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

std::uint32_t Reader::u32() {
    auto b = bytes(4);
    if (b.empty()) return 0;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::span<const std::uint8_t> Reader::bytes(std::size_t n) {
    if (!ok_ || n > data_.size() - position_) {
        ok_ = false;
        return {};
    }
    auto out = data_.subspan(position_, n);
    position_ += n;
    return out;
}

bool Writer::reserve(std::size_t n) {
    if (!ok_ || n > buffer_.size() - size_) {
        ok_ = false;
        return false;
    }
    return true;
}

void Writer::u8(std::uint8_t value) {
    if (reserve(1)) buffer_[size_++] = value;
}

void Writer::u16(std::uint16_t value) {
    if (!reserve(2)) return;
    buffer_[size_++] = static_cast<std::uint8_t>(value >> 8);
    buffer_[size_++] = static_cast<std::uint8_t>(value);
}

void Writer::u32(std::uint32_t value) {
    if (!reserve(4)) return;  // all four bytes or none
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
}

void Writer::bytes(std::span<const std::uint8_t> data) {
    if (!reserve(data.size())) return;
    std::copy(data.begin(), data.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += data.size();
}

void Writer::bytes(std::string_view text) {
    bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void Writer::patchU16(std::size_t offset, std::uint16_t value) {
    if (!ok_ || offset > size_ || size_ - offset < 2) {
        ok_ = false;
        return;
    }
    buffer_[offset] = static_cast<std::uint8_t>(value >> 8);
    buffer_[offset + 1] = static_cast<std::uint8_t>(value);
}

void Writer::rollback(std::size_t size) {
    size_ = std::min(size, size_);
    ok_ = true;
}

}  // namespace corvane::wire
