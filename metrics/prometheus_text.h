// The counters in Prometheus' text exposition format (version 0.0.4), which Prometheus and
// the tools that speak its protocol scrape over HTTP.
#pragma once

#include <string>

#include "metrics/query_counters.h"

namespace corvane::metrics {

// The content type to serve the text with.
inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// Every family with its HELP and TYPE lines. The answered queries show only the combinations
// of transport, type and RCODE seen so far (the others are zero); every other series is shown
// for both transports from the start.
std::string PrometheusText(const QueryTotals& totals);

}  // namespace corvane::metrics
