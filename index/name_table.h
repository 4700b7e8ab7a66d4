// A hash table from names to values, filled once and then only read, for answering queries from
// memory. Keys are compared as bytes: callers put names into their comparable form first. Values
// are kept beside their keys, so that a lookup reads a slot and one place in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::index {

// Blocks of a few megabytes or more get their own mapping, aligned for and marked as wanting
// transparent huge pages: lookups in a large zone land anywhere in its tables, and with small
// pages most of them would miss the address-translation cache as well as the data cache.
void* AllocateLargeBlock(std::size_t bytes);
void FreeLargeBlock(void* block, std::size_t bytes);

template <typename T>
struct LargeBlockAllocator {
    using value_type = T;
    LargeBlockAllocator() = default;
    template <typename U>
    explicit LargeBlockAllocator(const LargeBlockAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocateLargeBlock(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) { FreeLargeBlock(block, n * sizeof(T)); }
    bool operator==(const LargeBlockAllocator&) const = default;
};

// Eight bytes at a time, each mixed in by a multiplication; names are short. The keys come from
// the zone database, not from the network, so no one can choose them to collide.
std::uint32_t HashName(std::string_view key);

template <typename Value>
class NameTable {
    static_assert(std::is_trivially_copyable_v<Value> && alignof(Value) <= 8);

public:
    // Adds `key` with `value`, unless the key is there already: the first value of a key stays.
    // Returns whether it was added.
    bool Insert(std::string_view key, const Value& value);
    // The value of `key`, or null. Valid while the table lives, once it is sealed.
    [[nodiscard]] const Value* Find(std::string_view key) const;
    // The same for changing a value while the table is being filled; valid until the next
    // Insert.
    [[nodiscard]] Value* FindForChange(std::string_view key) {
        return const_cast<Value*>(std::as_const(*this).Find(key));
    }
    [[nodiscard]] std::size_t size() const { return count_; }
    // Gives back the memory reserved for growing; call once everything is inserted.
    void Seal() { entries_.shrink_to_fit(); }

private:
    // An empty slot has entry 0; otherwise entry is the entry's offset in entries_, in units of
    // eight bytes, plus 1.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t entry = 0;
    };
    // Entry after entry, each eight-byte aligned: the value, the key's length (2 bytes), the
    // key, padding.
    static constexpr std::size_t kValueSize = (sizeof(Value) + 7) / 8 * 8;
    static constexpr std::size_t kHeaderSize = kValueSize + 2;
    static constexpr std::size_t kFirstSlotCount = 16;
    struct alignas(8) Unit {
        unsigned char bytes[8];
    };

    [[nodiscard]] const unsigned char* EntryAt(std::uint32_t entry) const {
        return reinterpret_cast<const unsigned char*>(entries_.data()) + std::size_t{entry - 1} * 8;
    }
    [[nodiscard]] std::string_view KeyAt(std::uint32_t entry) const {
        const unsigned char* at = EntryAt(entry);
        std::uint16_t length;
        std::memcpy(&length, at + kValueSize, sizeof length);
        return {reinterpret_cast<const char*>(at + kHeaderSize), length};
    }
    [[nodiscard]] std::size_t Probe(std::string_view key, std::uint32_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.entry == 0 || (slot.hash == hash && KeyAt(slot.entry) == key)) return i;
        }
    }
    void Grow();

    std::vector<Slot, LargeBlockAllocator<Slot>> slots_;  // a power of two, at most half full
    std::vector<Unit, LargeBlockAllocator<Unit>> entries_;
    std::size_t count_ = 0;
};

template <typename Value>
void NameTable<Value>::Grow() {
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

template <typename Value>
bool NameTable<Value>::Insert(std::string_view key, const Value& value) {
    if (key.size() > std::numeric_limits<std::uint16_t>::max()) {
        throw std::length_error("a name too long for the zone index");
    }
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const std::uint32_t hash = HashName(key);
    Slot& slot = slots_[Probe(key, hash)];
    if (slot.entry != 0) return false;
    const std::size_t units = (kHeaderSize + key.size() + 7) / 8;
    // Offsets are kept in 32 bits, plus one for the empty slot.
    if (entries_.size() + units >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("too much zone data for the zone index");
    }
    const std::size_t start = entries_.size();
    entries_.resize(start + units);
    unsigned char* at = reinterpret_cast<unsigned char*>(entries_.data()) + start * 8;
    std::memcpy(at, &value, sizeof value);
    const auto length = static_cast<std::uint16_t>(key.size());
    std::memcpy(at + kValueSize, &length, sizeof length);
    std::memcpy(at + kHeaderSize, key.data(), key.size());
    slot.hash = hash;
    slot.entry = static_cast<std::uint32_t>(start + 1);
    ++count_;
    return true;
}

template <typename Value>
const Value* NameTable<Value>::Find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[Probe(key, HashName(key))];
    if (slot.entry == 0) return nullptr;
    return reinterpret_cast<const Value*>(EntryAt(slot.entry));
}

}  // namespace corvane::index
