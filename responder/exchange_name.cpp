#include "responder/exchange_name.h"

#include "responder/wire.h"

namespace corvane::responder {

namespace {

// The labels of a name in wire form, each viewed without its length byte; fits every valid name,
// since each label takes at least two wire bytes.
struct Labels {
    std::array<std::string_view, kMaxLabels> items;
    std::size_t count = 0;
};

Labels SplitWire(std::span<const std::uint8_t> name) {
    Labels labels;
    for (std::size_t at = 0; at < name.size() && name[at] != 0; at += 1u + name[at]) {
        labels.items[labels.count++] = {reinterpret_cast<const char*>(name.data() + at + 1),
                                        name[at]};
    }
    return labels;
}

// The question label where the shared trailing run starts, and the name's label where it
// starts; none when the names share no trailing label.
struct SharedRun {
    std::size_t questionLabel;
    std::size_t nameLabel;
};

std::optional<SharedRun> FindSharedRun(const QuestionName& question, const Labels& name) {
    const std::size_t n = question.labelCount();
    const std::size_t m = name.count;
    // Question suffixes longest first; each can only equal the name's suffix of its length.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t length = n - i;
        if (length > m) continue;
        const std::size_t j = m - length;
        bool same = true;
        for (std::size_t k = 0; k < length && same; ++k) {
            same = question.label(i + k) == name.items[j + k];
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

std::optional<EncodedName> NameFromText(std::string_view dotted) {
    if (!dotted.empty() && dotted.back() == '.') dotted.remove_suffix(1);
    EncodedName name;
    wire::Writer out(name.bytes);
    for (;;) {
        const std::size_t dot = dotted.find('.');
        const std::string_view label = dotted.substr(0, dot);
        if (label.empty() || label.size() > kMaxLabelLength) return std::nullopt;
        out.u8(static_cast<std::uint8_t>(label.size()));
        out.bytes(label);
        if (dot == std::string_view::npos) break;
        dotted.remove_prefix(dot + 1);
    }
    out.u8(0);
    if (!out.ok()) return std::nullopt;  // over 255 bytes
    name.size = out.size();
    return name;
}

EncodedName CompressAgainstQuestion(const QuestionName& question,
                                    std::span<const std::uint8_t> name) {
    const Labels labels = SplitWire(name);
    EncodedName encoded;
    wire::Writer out(encoded.bytes);
    const auto run = FindSharedRun(question, labels);
    const std::size_t offset =
        run ? kQuestionOffset + question.labelOffset(run->questionLabel) : 0;
    if (run && offset <= kMaxPointerOffset) {
        WriteLabels(out, labels, run->nameLabel);
        out.u16(static_cast<std::uint16_t>(kPointerMark | offset));
    } else {
        WriteLabels(out, labels, labels.count);
        out.u8(0);
    }
    encoded.size = out.size();
    return encoded;
}

std::optional<EncodedName> EncodeExchangeName(const QuestionName& question,
                                              std::string_view exchanger) {
    const auto name = NameFromText(exchanger);
    if (!name) return std::nullopt;
    return CompressAgainstQuestion(question, name->wire());
}

}  // namespace corvane::responder
