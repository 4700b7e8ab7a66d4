#include "store/name_table.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace corvane::store {

namespace {

constexpr std::size_t kKeyLengthSize = 2;
constexpr std::size_t kValueLengthSize = 4;
constexpr std::size_t kEntryHeader = kKeyLengthSize + kValueLengthSize;
constexpr std::size_t kFirstSlotCount = 16;

template <typename T, typename Block>
T ReadAt(const Block& block, std::size_t offset) {
    T value;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

template <typename T, typename Block>
void Append(Block& block, T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    block.insert(block.end(), bytes, bytes + sizeof value);
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

// Eight bytes at a time, each mixed in by a multiplication; names are short. The keys come from
// the zone database, not from the network, so no one can choose them to collide.
std::uint32_t NameTable::Hash(std::string_view key) {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = (key.size() + 1) * kOdd;
    auto mix = [&](std::uint64_t word) {
        hash = (hash ^ word) * kOdd;
        hash ^= hash >> 32;
    };
    const char* bytes = key.data();
    std::size_t left = key.size();
    for (; left >= 8; bytes += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        mix(word);
    }
    if (left > 0) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < left; ++i) {
            word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
        }
        mix(word);
    }
    return static_cast<std::uint32_t>((hash * kOdd) >> 32);
}

std::string_view NameTable::KeyAt(std::uint32_t entry) const {
    const std::size_t offset = entry - 1;
    const auto length = ReadAt<std::uint16_t>(entries_, offset);
    return {entries_.data() + offset + kEntryHeader, length};
}

std::string_view NameTable::ValueAt(std::uint32_t entry) const {
    const std::size_t offset = entry - 1;
    const auto keyLength = ReadAt<std::uint16_t>(entries_, offset);
    const auto valueLength = ReadAt<std::uint32_t>(entries_, offset + kKeyLengthSize);
    return {entries_.data() + offset + kEntryHeader + keyLength, valueLength};
}

// The slot that holds `key`, or the empty slot where it would go.
std::size_t NameTable::Probe(std::string_view key, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.entry == 0 || (slot.hash == hash && KeyAt(slot.entry) == key)) return i;
    }
}

void NameTable::Grow() {
    auto old = std::move(slots_);
    slots_.assign(old.empty() ? kFirstSlotCount : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.entry == 0) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].entry != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

bool NameTable::Insert(std::string_view key, std::string_view value) {
    if (key.size() > std::numeric_limits<std::uint16_t>::max() ||
        value.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("a name or text too long for the zone index");
    }
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const std::uint32_t hash = Hash(key);
    Slot& slot = slots_[Probe(key, hash)];
    if (slot.entry != 0) return false;
    // Offsets are kept in 32 bits, plus one for the empty slot.
    if (entries_.size() + kEntryHeader + key.size() + value.size() >=
        std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too much zone data for the zone index");
    }
    slot.hash = hash;
    slot.entry = static_cast<std::uint32_t>(entries_.size() + 1);
    Append(entries_, static_cast<std::uint16_t>(key.size()));
    Append(entries_, static_cast<std::uint32_t>(value.size()));
    entries_.insert(entries_.end(), key.begin(), key.end());
    entries_.insert(entries_.end(), value.begin(), value.end());
    ++count_;
    return true;
}

std::optional<std::string_view> NameTable::Find(std::string_view key) const {
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[Probe(key, Hash(key))];
    if (slot.entry == 0) return std::nullopt;
    return ValueAt(slot.entry);
}

void NameTable::Seal() { entries_.shrink_to_fit(); }

void* AllocateLargeBlock(std::size_t bytes) {
    if (bytes < kHugePage) return ::operator new(bytes);
    // Room to align the start to a huge page; the slack on either side is given back.
    const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const auto aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::size_t tail = start + kHugePage - aligned;
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeLargeBlock(void* block, std::size_t bytes) {
    if (bytes < kHugePage) return ::operator delete(block);
    ::munmap(block, (bytes + kHugePage - 1) / kHugePage * kHugePage);
}

}  // namespace corvane::store
