#include "ratelimit/response_limiter.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace corvane::ratelimit {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// A limited bucket ends its episode once none of its answers has been limited for this long. Not
// when its bucket is full again: with a burst of one it is full at every interval of a flood,
// and the episode would start and end with every answer sent.
constexpr std::int64_t kQuietToEnd = kNanosecondsPerSecond;

// The finalizer of SplitMix64: every input bit reaches every output bit.
std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Sets the 0x20 bit of each ASCII capital letter in a word of eight bytes, all at once: a byte
// below 0x80 is a capital when adding 0x3F carries it to 0x80 or above ('A' and up) and adding
// 0x25 does not ('Z' and below).
std::uint64_t FoldCase(std::uint64_t word) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const std::uint64_t low = word & ~kHighBits;
    const std::uint64_t fromA = low + 0x3F3F3F3F3F3F3F3FULL;
    const std::uint64_t pastZ = low + 0x2525252525252525ULL;
    const std::uint64_t capitals = fromA & ~pastZ & ~word & kHighBits;
    return word | capitals >> 2;
}

// Feeds words into a hash, one multiplication each; the finish mixes every bit into every other.
class Hasher {
public:
    explicit Hasher(std::uint64_t seed) : state_(seed) {}

    void Add(std::uint64_t word) {
        state_ = std::rotl(state_ ^ word, 29) * 0x9e3779b97f4a7c15ULL;
        ++words_;
    }
    // Bytes eight at a time, the last word padded with zeros; ASCII letters fold to lower case
    // when asked, so that names differing in case share a bucket.
    void Add(std::span<const std::uint8_t> bytes, bool foldCase = false) {
        std::size_t at = 0;
        for (; at < bytes.size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + at, std::min<std::size_t>(8, bytes.size() - at));
            Add(foldCase ? FoldCase(word) : word);
        }
        // The length keeps "ab" + "" apart from "a" + "b".
        Add(bytes.size());
    }
    std::uint64_t Finish() const { return Mix(state_ ^ words_); }

private:
    std::uint64_t state_;
    std::uint64_t words_ = 0;
};

// `count` objects of zero bytes; a bucket of zero bytes is a valid (unclaimed) one.
template <typename T>
T* Zeroed(std::size_t count) {
    void* memory = std::calloc(count, sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
}

std::int64_t Nanoseconds(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

void ResponseRateLimiter::Free::operator()(void* memory) const { std::free(memory); }

std::vector<Prefix> LimiterConfig::DefaultExempt() {
    return {*Prefix::Parse("127.0.0.0/8"), *Prefix::Parse("::1")};
}

ResponseRateLimiter::ResponseRateLimiter(const LimiterConfig& config, std::uint64_t hashSeed,
                                         EventSink events)
    : config_(config), seed_(hashSeed), events_(std::move(events)) {
    config_.tableSize = std::max<std::uint32_t>(config_.tableSize, 1);
    const std::int64_t rate = std::max<std::int64_t>(config_.ratePerSecond, 1);
    const std::int64_t burst = config_.burst == 0 ? rate : config_.burst;
    // Rounded up, so that the answers sent never exceed rate x time + burst.
    interval_ = (kNanosecondsPerSecond + rate - 1) / rate;
    tolerance_ = (burst - 1) * interval_;
    capacity_ = config_.tableSize;
    buckets_.reset(Zeroed<Bucket>(capacity_));
    // At most one bucket per slot on average keeps the chains short.
    const std::size_t slotCount = std::bit_ceil(capacity_);
    slots_.reset(Zeroed<std::uint32_t>(slotCount));
    slotMask_ = slotCount - 1;
}

bool ResponseRateLimiter::Exempt(const IpAddress& client) const {
    return std::any_of(config_.exempt.begin(), config_.exempt.end(),
                       [&](const Prefix& prefix) { return prefix.Contains(client); });
}

Prefix ResponseRateLimiter::PrefixOf(const IpAddress& client) const {
    return Prefix::Of(client, client.family() == Family::V4 ? config_.ipv4PrefixLength
                                                            : config_.ipv6PrefixLength);
}

std::uint64_t ResponseRateLimiter::KeyOf(const Prefix& prefix, const OutgoingAnswer& answer) const {
    Hasher hash(seed_);
    hash.Add(prefix.address.bytes());
    hash.Add(std::uint64_t{prefix.length} << 8 | static_cast<std::uint64_t>(answer.kind));
    const bool typed = answer.kind == AnswerKind::Answer || answer.kind == AnswerKind::Wildcard;
    if (typed) hash.Add(answer.qtype);
    if (answer.kind != AnswerKind::Error) hash.Add(answer.name, true);
    return hash.Finish();
}

Action ResponseRateLimiter::Decide(const OutgoingAnswer& answer, Clock::time_point now) {
    if (config_.ratePerSecond == 0 || Exempt(answer.client)) return Action::Send;
    const Prefix prefix = PrefixOf(answer.client);
    const std::uint64_t key = KeyOf(prefix, answer);
    const std::int64_t at = Nanoseconds(now);
    std::uint32_t index = Find(key, prefix, answer.kind);
    if (index == kNone) index = Claim(key, prefix, answer.kind, at);
    MakeNewest(index);
    Bucket& bucket = buckets_[index];
    if (bucket.limited && at - bucket.lastLimited >= kQuietToEnd) EndLimiting(index);
    if (bucket.due - at > tolerance_) return Limit(index, at);
    bucket.due = std::max(bucket.due, at) + interval_;
    return Action::Send;
}

Action ResponseRateLimiter::Limit(std::uint32_t index, std::int64_t now) {
    Bucket& bucket = buckets_[index];
    if (!bucket.limited) StartLimiting(index);
    bucket.lastLimited = now;
    ++bucket.limitedAnswers;
    ++counters_.limited;
    const bool slip =
        config_.slip == 1 || (config_.slip > 1 && bucket.limitedAnswers % config_.slip == 0);
    if (slip) {
        ++bucket.slippedAnswers;
        ++counters_.slipped;
        return Action::Slip;
    }
    ++counters_.dropped;
    return Action::Drop;
}

void ResponseRateLimiter::ReportRecovered(Clock::time_point now) {
    const std::int64_t at = Nanoseconds(now);
    for (std::uint32_t index = firstLimited_; index != kNone;) {
        const std::uint32_t next = buckets_[index].nextLimited;
        if (at - buckets_[index].lastLimited >= kQuietToEnd) EndLimiting(index);
        index = next;
    }
}

std::uint32_t ResponseRateLimiter::Find(std::uint64_t key, const Prefix& prefix, AnswerKind kind) {
    for (std::uint32_t index = slots_[key & slotMask_] - 1; index != kNone;
         index = buckets_[index].chainNext) {
        const Bucket& bucket = buckets_[index];
        if (bucket.key == key && bucket.kind == kind && bucket.prefix == prefix) return index;
    }
    return kNone;
}

std::uint32_t ResponseRateLimiter::Claim(std::uint64_t key, const Prefix& prefix, AnswerKind kind,
                                         std::int64_t now) {
    std::uint32_t index = 0;
    if (used_ < capacity_) {
        index = static_cast<std::uint32_t>(used_++);
    } else {
        index = oldest_;
        if (buckets_[index].limited) EndLimiting(index);
        Unchain(index);
        UnlinkByUse(index);
    }
    Bucket& bucket = buckets_[index];
    bucket = Bucket{.key = key, .due = now, .prefix = prefix, .kind = kind};
    std::uint32_t& slot = slots_[key & slotMask_];
    bucket.chainNext = slot - 1;
    slot = index + 1;
    return index;
}

void ResponseRateLimiter::Unchain(std::uint32_t index) {
    std::uint32_t& slot = slots_[buckets_[index].key & slotMask_];
    if (slot - 1 == index) {
        slot = buckets_[index].chainNext + 1;
        return;
    }
    std::uint32_t before = slot - 1;
    while (buckets_[before].chainNext != index) before = buckets_[before].chainNext;
    buckets_[before].chainNext = buckets_[index].chainNext;
}

void ResponseRateLimiter::UnlinkByUse(std::uint32_t index) {
    Bucket& bucket = buckets_[index];
    (bucket.newer == kNone ? newest_ : buckets_[bucket.newer].older) = bucket.older;
    (bucket.older == kNone ? oldest_ : buckets_[bucket.older].newer) = bucket.newer;
    bucket.newer = bucket.older = kNone;
}

void ResponseRateLimiter::MakeNewest(std::uint32_t index) {
    if (newest_ == index) return;
    Bucket& bucket = buckets_[index];
    // A bucket just claimed is in no list yet; one found is somewhere behind the newest.
    if (bucket.newer != kNone || oldest_ == index) UnlinkByUse(index);
    bucket.older = newest_;
    bucket.newer = kNone;
    if (newest_ != kNone) buckets_[newest_].newer = index;
    newest_ = index;
    if (oldest_ == kNone) oldest_ = index;
}

void ResponseRateLimiter::StartLimiting(std::uint32_t index) {
    Bucket& bucket = buckets_[index];
    bucket.limited = true;
    bucket.limitedAnswers = bucket.slippedAnswers = 0;
    bucket.previousLimited = kNone;
    bucket.nextLimited = firstLimited_;
    if (firstLimited_ != kNone) buckets_[firstLimited_].previousLimited = index;
    firstLimited_ = index;
    ++limitedCount_;
    if (events_)
        events_({.type = LimitEvent::Type::Started, .prefix = bucket.prefix, .kind = bucket.kind});
}

void ResponseRateLimiter::EndLimiting(std::uint32_t index) {
    Bucket& bucket = buckets_[index];
    (bucket.previousLimited == kNone ? firstLimited_
                                     : buckets_[bucket.previousLimited].nextLimited) =
        bucket.nextLimited;
    if (bucket.nextLimited != kNone) {
        buckets_[bucket.nextLimited].previousLimited = bucket.previousLimited;
    }
    bucket.nextLimited = bucket.previousLimited = kNone;
    bucket.limited = false;
    --limitedCount_;
    if (events_) {
        events_({.type = LimitEvent::Type::Ended,
                 .prefix = bucket.prefix,
                 .kind = bucket.kind,
                 .limited = bucket.limitedAnswers,
                 .slipped = bucket.slippedAnswers});
    }
}

}  // namespace corvane::ratelimit
