/*
 * Renders summed counters as one string of metric families, each headed by its HELP and TYPE lines
 * and followed by its samples. The small writers all append to the same string, so a family's
 * header must be written right before its samples. It works on plain totals passed in and touches
 * no live counter.
 */
#include "metrics/prometheus_text.h"

#include <string_view>

namespace corvane::metrics {

namespace {

// Indexed by the number that CountReply makes of a Transport, so the order here must follow that
// enum's values.
constexpr std::string_view kTransportNames[kTransports] = {"udp", "tcp"};

// The help text goes out unescaped, so it must hold no backslash or line break.
void Family(std::string& out, std::string_view name, std::string_view type,
            std::string_view help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// Takes the labels ready formatted but without braces; when there are none the braces are left out
// too, as in "corvane_tcp_connections_open 3".
void Sample(std::string& out, std::string_view name, std::string_view labels,
            std::uint64_t value) {
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(std::to_string(value)).append("\n");
}

std::string TransportLabel(std::size_t transport) {
    return "transport=\"" + std::string(kTransportNames[transport]) + "\"";
}

void PerTransport(std::string& out, std::string_view name, std::string_view help,
                  const std::array<std::uint64_t, kTransports>& values) {
    Family(out, name, "counter", help);
    for (std::size_t t = 0; t < kTransports; ++t) Sample(out, name, TransportLabel(t), values[t]);
}

}  // namespace

std::string PrometheusText(const QueryTotals& totals) {
    std::string out;
    out.reserve(4096);
    constexpr std::string_view kAnswered = "corvane_queries_total";
    Family(out, kAnswered, "counter",
           "DNS queries answered, by transport, question type and response code.");
    for (std::size_t t = 0; t < kTransports; ++t) {
        for (std::size_t type = 0; type < kTypeSlots; ++type) {
            for (std::size_t rcode = 0; rcode < kRcodeSlots; ++rcode) {
                const std::uint64_t value = totals.answered[t][type][rcode];
                // Skipping zeros keeps the page from listing all 828 combinations (2 transports,
                // 23 type slots, 18 RCODE slots).
                if (value == 0) continue;
                Sample(out, kAnswered,
                       TransportLabel(t) + ",type=\"" + std::string(TypeSlotName(type)) +
                           "\",rcode=\"" + std::string(RcodeSlotName(rcode)) + "\"",
                       value);
            }
        }
    }
    PerTransport(out, "corvane_unanswered_messages_total",
                 "Messages received that got no reply: too short, responses, too large.",
                 totals.unanswered);
    PerTransport(out, "corvane_truncated_replies_total",
                 "Replies cut to their question with TC set, for the client to retry over TCP.",
                 totals.truncated);

    Family(out, "corvane_tcp_connections_accepted_total", "counter", "TCP connections accepted.");
    Sample(out, "corvane_tcp_connections_accepted_total", {}, totals.tcpAccepted);
    Family(out, "corvane_tcp_connections_open", "gauge", "TCP connections open now.");
    // The two counters are read one after the other while threads go on counting, so closed can
    // come out ahead of accepted. With 5 accepted and 6 closed the unsigned difference would wrap
    // to a huge number; the gauge shows 0 instead.
    Sample(out, "corvane_tcp_connections_open", {},
           totals.tcpAccepted >= totals.tcpClosed ? totals.tcpAccepted - totals.tcpClosed : 0);

    Family(out, "corvane_zone_readings_total", "counter",
           "Readings of the zone database into the index the answers come from.");
    Sample(out, "corvane_zone_readings_total", {}, totals.zoneReadings);
    Family(out, "corvane_zone_reading_failures_total", "counter",
           "Readings of the zone database that could not read it.");
    Sample(out, "corvane_zone_reading_failures_total", {}, totals.zoneReadingFailures);
    Family(out, "corvane_zone_reading_zones_total", "counter",
           "Zones read, over all readings of the zone database.");
    Sample(out, "corvane_zone_reading_zones_total", {}, totals.zonesRead);
    Family(out, "corvane_zone_reading_seconds_total", "counter",
           "Time spent reading the zone database, over all readings.");
    const std::uint64_t ns = totals.zoneReadingNanoseconds;
    std::string seconds = std::to_string(ns / 1'000'000'000) + ".";
    const std::string fraction = std::to_string(ns % 1'000'000'000);
    // The remainder has one to nine digits and is padded on the left to nine: 1050000000 ns gives
    // 1 and 50000000, written as 1.050000000. Without the padding it would read 1.50000000.
    seconds.append(9 - fraction.size(), '0').append(fraction);
    out.append("corvane_zone_reading_seconds_total ").append(seconds).append("\n");
    return out;
}

}  // namespace corvane::metrics
