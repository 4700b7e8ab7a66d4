/*
 * Writes one DNS message front to back into a caller's buffer, with names compressed. Header has
 * to come first, then the question if there is one, then the records, and Finish last, which puts
 * the counts into the header and gives the size. Names go through WriteName, which remembers where
 * each suffix starts. Add can take back a record that does not fit, so the caller can close this
 * message and put the record into the next.
 */
#include "transfer/message_builder.h"

#include <vector>

namespace corvane::transfer {

namespace {

// Offsets a compression pointer can reach (its 14 bits).
constexpr std::size_t kPointerReach = 0x4000;
constexpr std::size_t kHeaderSize = 12;

std::string LowerKey(std::span<const std::uint8_t> wire) {
    std::string key(reinterpret_cast<const char*>(wire.data()), wire.size());
    for (char& c : key) c = records::LowerAscii(c);
    return key;
}

}  // namespace

// With a buffer of 512 bytes and 100 reserved the writer sees 412. A reservation larger than the
// buffer leaves it none, where a plain subtraction would wrap round.
MessageBuilder::MessageBuilder(std::span<std::uint8_t> buffer, std::size_t reserved)
    : out_(buffer.first(buffer.size() > reserved ? buffer.size() - reserved : 0)) {}

void MessageBuilder::Header(std::uint16_t id, std::uint16_t flags) {
    out_.u16(id);
    out_.u16(flags);
    for (int count = 0; count < 4; ++count) out_.u16(0);
}

void MessageBuilder::Question(const records::Name& name, std::uint16_t type) {
    WriteName(name.wire());
    out_.u16(type);
    out_.u16(1);  // IN
    ++questions_;
}

void MessageBuilder::WriteName(std::span<const std::uint8_t> name) {
    // The first suffix written before is pointed to; the labels in front of it are written,
    // and remembered for the names after them.
    std::vector<std::pair<std::string, std::size_t>> added;
    std::size_t at = 0;
    while (at < name.size() && name[at] != 0) {
        const auto suffix = name.subspan(at);
        std::string key = LowerKey(suffix);
        if (const auto found = suffixes_.find(key); found != suffixes_.end()) {
            // The two top bits mark a pointer: a suffix at offset 12 gives 0xC00C. Offsets from
            // 0x4000 on are not remembered, as they would run into those bits.
            out_.u16(static_cast<std::uint16_t>(0xC000 | found->second));
            for (auto& [text, offset] : added) {
                if (offset < kPointerReach) suffixes_.emplace(std::move(text), offset);
            }
            return;
        }
        const std::size_t length = name[at];
        added.emplace_back(std::move(key), out_.size());
        out_.bytes(name.subspan(at, length + 1));
        at += length + 1;
    }
    out_.u8(0);
    if (!out_.ok()) return;
    for (auto& [text, offset] : added) {
        if (offset < kPointerReach) suffixes_.emplace(std::move(text), offset);
    }
}

bool MessageBuilder::Add(const records::ResourceRecord& record, Section section) {
    const std::size_t start = out_.size();
    // Names remembered while writing this record are forgotten with it when it does not fit.
    const auto remembered = suffixes_.size();
    auto undo = [&] {
        out_.rollback(start);
        if (suffixes_.size() != remembered) {
            // Entries before start stay, as their bytes remain in the message; a later name
            // pointing at or past start would point into bytes taken back.
            std::erase_if(suffixes_, [&](const auto& entry) { return entry.second >= start; });
        }
        return false;
    };
    WriteName(record.owner.wire());
    out_.u16(record.type);
    out_.u16(1);  // IN
    out_.u32(record.ttl);
    const std::size_t lengthAt = out_.size();
    out_.u16(0);
    const std::span<const std::uint8_t> rdata = record.rdata;
    // compressibleName is the offset in the RDATA at which a name begins, 0 for a PTR; the bytes
    // before it go out unchanged.
    if (record.compressibleName && *record.compressibleName <= rdata.size()) {
        out_.bytes(rdata.first(*record.compressibleName));
        WriteName(rdata.subspan(*record.compressibleName));
    } else {
        out_.bytes(rdata);
    }
    if (!out_.ok()) return undo();
    // The length counts the bytes as written, so it is known only now: a 20-byte name that shrinks
    // to a pointer gives 2.
    out_.patchU16(lengthAt, static_cast<std::uint16_t>(out_.size() - lengthAt - 2));
    switch (section) {
        case Section::Answer:
            ++answers_;
            break;
        case Section::Authority:
            ++authority_;
            break;
        case Section::Additional:
            ++additional_;
            break;
    }
    return true;
}

std::size_t MessageBuilder::Finish() {
    if (!out_.ok() || out_.size() < kHeaderSize) return 0;
    out_.patchU16(4, questions_);
    out_.patchU16(6, answers_);
    out_.patchU16(8, authority_);
    out_.patchU16(10, additional_);
    return out_.size();
}

}  // namespace corvane::transfer
