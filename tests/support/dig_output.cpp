#include "tests/support/dig_output.h"

namespace corvane::testing {

std::optional<DigReply> ReadDigReply(const std::string& output) {
    const std::string start = ";; Got answer:\n";
    const auto begin = output.rfind(start);
    if (begin == std::string::npos) return std::nullopt;
    const auto bodyStart = begin + start.size();
    const auto end = output.find(";; Query time:", bodyStart);
    if (end == std::string::npos) return std::nullopt;
    DigReply reply;
    reply.message = output.substr(bodyStart, end - bodyStart);
    const auto size = output.find(";; MSG SIZE", end);
    if (size != std::string::npos) {
        const auto lineEnd = output.find('\n', size);
        reply.sizeLine = output.substr(size, lineEnd == std::string::npos
                                                 ? std::string::npos
                                                 : lineEnd + 1 - size);
    }
    return reply;
}

std::vector<std::string> DigArguments(std::uint16_t port, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"dig",        "@127.0.0.1", "-p",      std::to_string(port),
                                     "+nocookie", "+tries=1",   "+time=30"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

}  // namespace corvane::testing
