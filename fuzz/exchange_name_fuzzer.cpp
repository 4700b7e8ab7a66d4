// EncodeExchangeName against an independent model of its result. The input is one byte n, then
// n bytes from which a question name is built (each length byte taken modulo 64, the name cut at
// 255 bytes), then the exchanger text. The result must be none exactly when the exchanger cannot
// be written as a name, and otherwise exactly: the exchanger's labels before the longest run of
// whole trailing labels it shares with the question, then a pointer to that run, or all its
// labels and a zero byte when it shares none.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "responder/exchange_name.h"
#include "responder/query.h"
#include "responder/wire.h"

namespace {

using namespace corvane;
using responder::kMaxLabelLength;
using responder::kMaxNameLength;

// A query for a name made from `bytes`; ParseQuery accepts every query made this way.
std::vector<std::uint8_t> QueryFor(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> query = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t nameSize = 0;
    wire::Reader reader(bytes);
    while (reader.remaining() > 0) {
        // Room for a length byte and a label before the terminating zero.
        const std::size_t room = kMaxNameLength - 1 - nameSize;
        std::size_t length = reader.u8() % (kMaxLabelLength + 1);
        length = std::min({length, reader.remaining(), room > 0 ? room - 1 : 0});
        if (length == 0) break;
        query.push_back(static_cast<std::uint8_t>(length));
        const auto label = reader.bytes(length);
        query.insert(query.end(), label.begin(), label.end());
        nameSize += 1 + length;
    }
    query.insert(query.end(), {0, 0, 15, 0, 1});
    return query;
}

// The exchanger's labels, or none when it is not a valid name (one final dot dropped).
std::optional<std::vector<std::string_view>> Labels(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    std::vector<std::string_view> labels;
    std::size_t wireSize = 1;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view label = text.substr(start, dot - start);
        if (label.empty() || label.size() > kMaxLabelLength) return std::nullopt;
        labels.push_back(label);
        wireSize += 1 + label.size();
        if (dot == text.size()) break;
        start = dot + 1;
    }
    if (wireSize > kMaxNameLength) return std::nullopt;
    return labels;
}

std::vector<std::uint8_t> Expected(const responder::QuestionName& question,
                                   const std::vector<std::string_view>& labels) {
    const std::size_t n = question.labelCount();
    std::size_t shared = 0;
    while (shared < n && shared < labels.size() &&
           question.label(n - 1 - shared) == labels[labels.size() - 1 - shared]) {
        ++shared;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k + shared < labels.size(); ++k) {
        bytes.push_back(static_cast<std::uint8_t>(labels[k].size()));
        bytes.insert(bytes.end(), labels[k].begin(), labels[k].end());
    }
    if (shared == 0) {
        bytes.push_back(0);
    } else {
        const std::size_t offset = responder::kQuestionOffset + question.labelOffset(n - shared);
        bytes.push_back(static_cast<std::uint8_t>(0xC0 | offset >> 8));
        bytes.push_back(static_cast<std::uint8_t>(offset & 0xFF));
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t questionBytes = std::min<std::size_t>(data[0], size - 1);
    const auto query = QueryFor(std::span(data + 1, questionBytes));
    responder::ParsedQuery parsed;
    fuzz::Require(responder::ParseQuery(query, parsed) == responder::ParseOutcome::Query,
                  "a built question does not parse");
    const std::string_view exchanger(reinterpret_cast<const char*>(data + 1 + questionBytes),
                                     size - 1 - questionBytes);

    const auto encoded = responder::EncodeExchangeName(parsed.question.name, exchanger);
    const auto labels = Labels(exchanger);
    fuzz::Require(encoded.has_value() == labels.has_value(),
                  encoded ? "an invalid exchanger was encoded" : "a valid exchanger was refused");
    if (!encoded) return 0;
    const auto expected = Expected(parsed.question.name, *labels);
    const auto wire = encoded->wire();
    fuzz::Require(std::equal(wire.begin(), wire.end(), expected.begin(), expected.end()),
                  "the encoded name differs from the model");
    return 0;
}
