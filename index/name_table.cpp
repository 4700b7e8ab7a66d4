/*
 * Hashes names for NameTable's slots and supplies the memory behind its vectors. Blocks under 2
 * MiB come from operator new, larger ones from mmap, trimmed to a 2 MiB boundary. Nothing records
 * which way was taken, so freeing decides again from the byte count.
 */
#include "index/name_table.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace corvane::index {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

std::uint32_t HashName(std::string_view key) {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    // Seeding with the length separates keys that differ only in trailing zero bytes, which the
    // padded last word cannot.
    std::uint64_t hash = (key.size() + 1) * kOdd;
    auto mix = [&](std::uint64_t word) {
        hash = (hash ^ word) * kOdd;
        // Multiplying carries bits only upwards; this brings the high half down for the next
        // round.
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
    // With start at 3 MiB, aligned is 4 MiB: 1 MiB is unmapped in front and 1 MiB here.
    const std::size_t tail = start + kHugePage - aligned;
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeLargeBlock(void* block, std::size_t bytes) {
    // `bytes` must equal the size allocated, or the wrong branch or length is used.
    if (bytes < kHugePage) return ::operator delete(block);
    ::munmap(block, (bytes + kHugePage - 1) / kHugePage * kHugePage);
}

}  // namespace corvane::index
