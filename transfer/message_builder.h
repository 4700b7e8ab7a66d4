// Builds the messages of a transfer and of NOTIFY: header, question, records with names
// compressed (RFC 1035 section 4.1.4) within each message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "records/name.h"
#include "records/record.h"
#include "responder/wire.h"

namespace corvane::transfer {

// Which section a record goes to.
enum class Section { Answer, Authority, Additional };

class MessageBuilder {
  public:
    // Writes into `buffer`, leaving its last `reserved` bytes free (for a TSIG record).
    MessageBuilder(std::span<std::uint8_t> buffer, std::size_t reserved);

    void Header(std::uint16_t id, std::uint16_t flags);
    // The one question: name, type, class IN.
    void Question(const records::Name& name, std::uint16_t type);
    // Appends the record (RDATA names compressed where their type allows); false, with nothing
    // of it written, when it does not fit.
    bool Add(const records::ResourceRecord& record, Section section = Section::Answer);
    // The counts filled in; the message's size (0 when even the header did not fit).
    std::size_t Finish();

    [[nodiscard]] std::uint16_t records() const {
        return static_cast<std::uint16_t>(answers_ + authority_ + additional_);
    }

  private:
    void WriteName(std::span<const std::uint8_t> name);

    wire::Writer out_;
    std::uint16_t questions_ = 0;
    std::uint16_t answers_ = 0;
    std::uint16_t authority_ = 0;
    std::uint16_t additional_ = 0;
    // Where each name suffix written so far starts, by its bytes with ASCII letters small.
    std::unordered_map<std::string, std::uint16_t> suffixes_;
};

}  // namespace corvane::transfer
