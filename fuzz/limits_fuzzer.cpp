// The rate limiter against an independent model, and the cookie reader and checker on any
// option bytes.
//
// The input's first five bytes choose the limiter's table size (1 to 8, so that entries are
// reused all the time), rate, burst, slip, exemption and prefix lengths; every four bytes after
// them are one answer: the client (one of twelve addresses, IPv4, IPv6 and mapped), the kind
// and name, how far the clock moves first (or a call of ReportRecovered) and the type. The
// model keeps its buckets in a std::map and a std::list by last use; every decision, event,
// counter and count must be the limiter's.
//
// The whole input is also read as an OPT record's options: the COOKIE option must be found as
// a plain walk over the options finds it, its length must decide malformed or not as RFC 7873
// section 5.2.2 says, and the cookie of every reply must verify on the client's next query.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "cookies/server_cookies.h"
#include "fuzz/fuzz_check.h"
#include "ratelimit/response_limiter.h"

namespace {

using namespace corvane;
using fuzz::Require;
using ratelimit::Action;
using ratelimit::AnswerKind;
using ratelimit::Clock;
using ratelimit::IpAddress;
using ratelimit::LimitEvent;
using ratelimit::Prefix;

constexpr std::int64_t kSecond = 1'000'000'000;

const std::array<const char*, 12> kClients = {
    "192.0.2.1",   "192.0.2.200",      "192.0.3.1",     "10.0.0.1", "127.0.0.1", "::ffff:192.0.2.1",
    "2001:db8::1", "2001:db8:0:ff::1", "2001:db8:1::1", "::1",      "0.0.0.0",   "255.255.255.255"};
const std::array<std::string, 6> kNames = {"\4host\7example\3com", "\4HOST\7Example\3COM",
                                           "\3www\7example\3com",  "\7example\3com",
                                           std::string(1, '\0'),   "\1a\1b"};
constexpr std::array<std::uint16_t, 3> kTypes = {1, 15, 28};

std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    }
    return folded;
}

// The limiter as the header describes it, in plain containers.
class Model {
public:
    explicit Model(const ratelimit::LimiterConfig& config) : config_(config) {
        const std::int64_t rate = std::max<std::int64_t>(config.ratePerSecond, 1);
        const std::int64_t burst = config.burst == 0 ? rate : config.burst;
        interval_ = (kSecond + rate - 1) / rate;
        tolerance_ = (burst - 1) * interval_;
    }

    Action Decide(const IpAddress& client, AnswerKind kind, const std::string& name,
                  std::uint16_t qtype, std::int64_t now) {
        if (config_.ratePerSecond == 0) return Action::Send;
        for (const Prefix& exempt : config_.exempt) {
            if (exempt.Contains(client)) return Action::Send;
        }
        const Prefix prefix =
            Prefix::Of(client, client.family() == ratelimit::Family::V4 ? config_.ipv4PrefixLength
                                                                        : config_.ipv6PrefixLength);
        const bool typed = kind == AnswerKind::Answer || kind == AnswerKind::Wildcard;
        const Key key{prefix.ToString(), static_cast<int>(kind),
                      kind == AnswerKind::Error ? "" : Folded(name), typed ? qtype : 0};
        auto found = index_.find(key);
        if (found == index_.end()) {
            if (byUse_.size() == config_.tableSize) {
                Bucket& oldest = byUse_.back();
                if (oldest.limited) End(oldest);
                index_.erase(oldest.key);
                byUse_.pop_back();
            }
            byUse_.push_front(Bucket{.key = key, .prefix = prefix, .kind = kind, .due = now});
        } else {
            byUse_.splice(byUse_.begin(), byUse_, found->second);
        }
        index_[key] = byUse_.begin();
        Bucket& bucket = byUse_.front();
        if (bucket.limited && now - bucket.lastLimited >= kSecond) End(bucket);
        if (bucket.due - now <= tolerance_) {
            bucket.due = std::max(bucket.due, now) + interval_;
            return Action::Send;
        }
        if (!bucket.limited) {
            bucket.limited = true;
            bucket.limitedAnswers = bucket.slippedAnswers = 0;
            events.push_back({.type = LimitEvent::Type::Started, .prefix = prefix, .kind = kind});
        }
        bucket.lastLimited = now;
        ++bucket.limitedAnswers;
        const std::uint32_t slip = config_.slip;
        if (slip == 1 || (slip > 1 && bucket.limitedAnswers % slip == 0)) {
            ++bucket.slippedAnswers;
            return Action::Slip;
        }
        return Action::Drop;
    }

    void ReportRecovered(std::int64_t now) {
        // The limiter reports them newest limited first; the order is not promised, so the
        // events are compared as sets of one call's worth.
        for (Bucket& bucket : byUse_) {
            if (bucket.limited && now - bucket.lastLimited >= kSecond) End(bucket);
        }
    }

    [[nodiscard]] std::size_t size() const { return byUse_.size(); }
    [[nodiscard]] std::size_t limited() const {
        return static_cast<std::size_t>(
            std::count_if(byUse_.begin(), byUse_.end(), [](const Bucket& b) { return b.limited; }));
    }

    std::vector<LimitEvent> events;

private:
    using Key = std::tuple<std::string, int, std::string, std::uint16_t>;
    struct Bucket {
        Key key;
        Prefix prefix;
        AnswerKind kind;
        std::int64_t due = 0;
        std::int64_t lastLimited = 0;
        bool limited = false;
        std::uint64_t limitedAnswers = 0;
        std::uint64_t slippedAnswers = 0;
    };

    void End(Bucket& bucket) {
        bucket.limited = false;
        events.push_back({.type = LimitEvent::Type::Ended,
                          .prefix = bucket.prefix,
                          .kind = bucket.kind,
                          .limited = bucket.limitedAnswers,
                          .slipped = bucket.slippedAnswers});
    }

    ratelimit::LimiterConfig config_;
    std::int64_t interval_ = 0;
    std::int64_t tolerance_ = 0;
    std::list<Bucket> byUse_;
    std::map<Key, std::list<Bucket>::iterator> index_;
};

bool SameEvent(const LimitEvent& a, const LimitEvent& b) {
    return a.type == b.type && a.prefix == b.prefix && a.kind == b.kind && a.limited == b.limited &&
           a.slipped == b.slipped;
}

// Events of one ReportRecovered call, in any order.
bool SameEventsInAnyOrder(std::span<const LimitEvent> a, std::span<const LimitEvent> b) {
    if (a.size() != b.size()) return false;
    std::vector<bool> matched(b.size());
    for (const LimitEvent& event : a) {
        bool found = false;
        for (std::size_t i = 0; i < b.size() && !found; ++i) {
            if (!matched[i] && SameEvent(event, b[i])) matched[i] = found = true;
        }
        if (!found) return false;
    }
    return true;
}

void FuzzLimiter(std::span<const std::uint8_t> input) {
    if (input.size() < 5) return;
    ratelimit::LimiterConfig config;
    config.tableSize = 1 + input[0] % 8u;
    config.ratePerSecond = input[1] % 4u;
    config.burst = input[2] % 4u;
    config.slip = input[3] % 4u;
    if ((input[4] & 1) == 0) config.exempt.clear();
    config.ipv4PrefixLength = std::array<std::uint8_t, 4>{24, 32, 0, 16}[input[4] >> 1 & 3];
    config.ipv6PrefixLength = std::array<std::uint8_t, 4>{56, 64, 0, 128}[input[4] >> 3 & 3];

    std::vector<LimitEvent> events;
    ratelimit::ResponseRateLimiter limiter(
        config, 0x5eed, [&](const LimitEvent& event) { events.push_back(event); });
    Model model(config);
    std::array<IpAddress, kClients.size()> clients{};
    for (std::size_t i = 0; i < kClients.size(); ++i) clients[i] = *IpAddress::Parse(kClients[i]);

    std::int64_t now = 0;
    std::uint64_t limited = 0, slipped = 0, dropped = 0;
    for (std::size_t at = 5; at + 4 <= input.size(); at += 4) {
        const auto step = input.subspan(at, 4);
        if (step[2] == 255) {
            const std::size_t before = events.size();
            const std::size_t modelBefore = model.events.size();
            limiter.ReportRecovered(Clock::time_point(std::chrono::nanoseconds(now)));
            model.ReportRecovered(now);
            Require(SameEventsInAnyOrder(std::span(events).subspan(before),
                                         std::span(model.events).subspan(modelBefore)),
                    "ReportRecovered reports what the model does");
            // From here on the two lists are compared in order again.
            events.resize(before);
            model.events.resize(modelBefore);
            continue;
        }
        now += std::int64_t{step[2]} * 8'000'000;  // up to about two seconds
        const IpAddress& client = clients[step[0] % clients.size()];
        const auto kind = static_cast<AnswerKind>(step[1] % 5);
        const std::string& name = kNames[(step[1] / 5u) % kNames.size()];
        const std::uint16_t qtype = kTypes[step[3] % kTypes.size()];
        const auto nameBytes =
            std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        const Action action =
            limiter.Decide({.client = client, .kind = kind, .name = nameBytes, .qtype = qtype},
                           Clock::time_point(std::chrono::nanoseconds(now)));
        Require(action == model.Decide(client, kind, name, qtype, now),
                "each decision is the model's");
        limited += action != Action::Send;
        slipped += action == Action::Slip;
        dropped += action == Action::Drop;
        Require(events.size() == model.events.size(), "as many events as the model");
        for (std::size_t i = 0; i < events.size(); ++i) {
            Require(SameEvent(events[i], model.events[i]), "each event is the model's");
        }
        Require(limiter.bucketsInUse() == model.size(), "as many buckets as the model");
        Require(limiter.bucketsInUse() <= config.tableSize, "the table never grows");
        Require(limiter.bucketsLimited() == model.limited(), "as many limited as the model");
    }
    const auto& counters = limiter.counters();
    Require(counters.limited == limited && counters.slipped == slipped &&
                counters.dropped == dropped && limited == slipped + dropped,
            "the counters count the decisions");
}

// The first COOKIE option's data, walking the options plainly; none when there is none or the
// options end in the middle of one before it.
std::optional<std::span<const std::uint8_t>> FirstCookie(std::span<const std::uint8_t> options) {
    std::size_t at = 0;
    while (options.size() - at >= 4) {
        const unsigned code = unsigned{options[at]} << 8 | options[at + 1];
        const std::size_t length = std::size_t{options[at + 2]} << 8 | options[at + 3];
        if (options.size() - at - 4 < length) return std::nullopt;
        if (code == cookies::kCookieOptionCode) return options.subspan(at + 4, length);
        at += 4 + length;
    }
    return std::nullopt;
}

void FuzzCookies(std::span<const std::uint8_t> input) {
    static cookies::ServerCookies server(
        {.current = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         .previous = cookies::Secret{}});
    const std::array<std::uint8_t, 4> address = {192, 0, 2, 1};
    const std::uint32_t now = 1'700'000'000;
    const auto received = cookies::ReadCookie(input);
    const auto check = server.Check(received, address, now);
    const auto first = FirstCookie(input);
    using Status = cookies::ReceivedCookie::Status;
    if (!first) {
        Require(
            received.status == Status::Absent && check.outcome == cookies::CookieOutcome::NoCookie,
            "no COOKIE option: none read");
        return;
    }
    const std::size_t size = first->size();
    const bool wellFormed = size == 8 || (size >= 16 && size <= 40);
    Require((received.status == Status::Malformed) == !wellFormed,
            "malformed exactly for the lengths RFC 7873 forbids");
    Require((check.outcome == cookies::CookieOutcome::FormatError) == !wellFormed,
            "FORMERR exactly for a malformed option");
    if (!wellFormed) {
        Require(check.reply.wire().empty(), "no cookie in the reply to a malformed one");
        return;
    }
    Require(std::equal(received.client.begin(), received.client.end(), first->begin()),
            "the client cookie is the option's first eight bytes");
    const auto reply = check.reply.wire();
    Require(reply.size() == 28, "the reply's option is 28 bytes");
    Require(std::equal(reply.begin() + 4, reply.begin() + 12, first->begin()),
            "the reply echoes the client cookie");
    const auto next = cookies::ReadCookie(reply);
    Require(server.Check(next, address, now + 1).outcome == cookies::CookieOutcome::Valid,
            "the reply's cookie verifies on the next query");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    FuzzLimiter(input);
    FuzzCookies(input);
    return 0;
}
