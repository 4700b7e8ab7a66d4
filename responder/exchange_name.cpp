#include "responder/exchange_name.h"

#include "responder/wire.h"

namespace corvane::responder {

namespace {

// Exchanger labels; fits every valid name, since each label takes at least two wire bytes.
struct Labels {
    std::array<std::string_view, kMaxLabels> items;
    std::size_t count = 0;
};

std::optional<Labels> SplitExchanger(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    Labels labels;
    std::size_t wireLength = 1;  // the terminating zero
    for (;;) {
        const std::size_t dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > kMaxLabelLength) return std::nullopt;
        wireLength += 1 + label.size();
        if (wireLength > kMaxNameLength) return std::nullopt;
        labels.items[labels.count++] = label;
        if (dot == std::string_view::npos) return labels;
        text.remove_prefix(dot + 1);
    }
}

// The question label where the shared trailing run starts, and the exchanger label where it
// starts; none when the names share no trailing label.
struct SharedRun {
    std::size_t questionLabel;
    std::size_t exchangerLabel;
};

std::optional<SharedRun> FindSharedRun(const QuestionName& question, const Labels& exchanger) {
    const std::size_t n = question.labelCount();
    const std::size_t m = exchanger.count;
    // Question suffixes longest first; each can only equal the exchanger suffix of its length.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t length = n - i;
        if (length > m) continue;
        const std::size_t j = m - length;
        bool same = true;
        for (std::size_t k = 0; k < length && same; ++k) {
            same = question.label(i + k) == exchanger.items[j + k];
        }
        if (same) return SharedRun{i, j};
    }
    return std::nullopt;
}

void WriteLabels(wire::Writer& out, const Labels& labels, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        out.u8(static_cast<std::uint8_t>(labels.items[k].size()));
        out.bytes(labels.items[k]);
    }
}

}  // namespace

std::optional<EncodedName> EncodeExchangeName(const QuestionName& question,
                                              std::string_view exchanger) {
    const auto labels = SplitExchanger(exchanger);
    if (!labels) return std::nullopt;

    EncodedName encoded;
    wire::Writer out(encoded.bytes);
    const auto run = FindSharedRun(question, *labels);
    const std::size_t offset =
        run ? kQuestionOffset + question.labelOffset(run->questionLabel) : 0;
    if (run && offset <= kMaxPointerOffset) {
        WriteLabels(out, *labels, run->exchangerLabel);
        out.u16(static_cast<std::uint16_t>(kPointerMark | offset));
    } else {
        WriteLabels(out, *labels, labels->count);
        out.u8(0);
    }
    if (!out.ok()) return std::nullopt;
    encoded.size = out.size();
    return encoded;
}

}  // namespace corvane::responder
