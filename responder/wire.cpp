/*
 * Moves integers in big-endian order and appends byte runs, with size_ marking the end of what
 * patches and rollbacks may touch.
 */
#include "responder/wire.h"

#include <algorithm>

namespace corvane::wire {

std::uint32_t Reader::u32() {
    auto b = bytes(4);
    if (b.empty()) return 0;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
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
    // Comparing offset with size_ first keeps the subtraction from wrapping: with size_ 12, offset
    // 10 passes and 11 fails.
    if (!ok_ || offset > size_ || size_ - offset < 2) {
        ok_ = false;
        return;
    }
    buffer_[offset] = static_cast<std::uint8_t>(value >> 8);
    buffer_[offset + 1] = static_cast<std::uint8_t>(value);
}

void Writer::rollback(std::size_t size) {
    // The minimum lets a rollback only shrink the output, never expose unwritten bytes.
    size_ = std::min(size, size_);
    ok_ = true;
}

}  // namespace corvane::wire
