// A hash table from names to texts, filled once and then only read, for answering queries from
// memory. Keys are compared as bytes: callers put names into their comparable form first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::store {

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

class NameTable {
public:
    // Adds `key` with `value`, unless the key is there already: the first value of a key stays.
    // Returns whether it was added.
    bool Insert(std::string_view key, std::string_view value);
    [[nodiscard]] std::optional<std::string_view> Find(std::string_view key) const;
    [[nodiscard]] std::size_t size() const { return count_; }
    // Gives back the memory reserved for growing; call once everything is inserted.
    void Seal();

private:
    // An empty slot has entry 0; otherwise entry is the entry's offset in entries_ plus 1.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t entry = 0;
    };

    static std::uint32_t Hash(std::string_view key);
    [[nodiscard]] std::string_view KeyAt(std::uint32_t entry) const;
    [[nodiscard]] std::string_view ValueAt(std::uint32_t entry) const;
    [[nodiscard]] std::size_t Probe(std::string_view key, std::uint32_t hash) const;
    void Grow();

    std::vector<Slot, LargeBlockAllocator<Slot>> slots_;  // a power of two, at most half full
    // Entry after entry: key length (2 bytes), value length (4 bytes), key, value. One block
    // keeps a key next to its value, so a lookup reads the slot and one place in memory.
    std::vector<char, LargeBlockAllocator<char>> entries_;
    std::size_t count_ = 0;
};

}  // namespace corvane::store
