// The reply to one transfer request as the messages it takes, made one at a time as the
// connection has room for them (so that a large zone is never held as messages), each signed
// when the request was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "records/name.h"
#include "records/record.h"
#include "tsig/tsig.h"

namespace corvane::transfer {

// What every message of a reply repeats from the request.
struct ReplyHeader {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;  // QR, opcode, AA, RCODE
    records::Name questionName;
    std::uint16_t questionType = 0;
};

class ReplyStream {
  public:
    // The records go out in the order of `segments`; `keep` holds what they view.
    ReplyStream(ReplyHeader header, std::vector<std::span<const records::ResourceRecord>> segments,
                std::shared_ptr<const void> keep, std::optional<tsig::ReplySigner> signer);

    // A reply without records: an error, or a refusal. `unsignedTsig` for the errors that
    // carry a TSIG record without a MAC (BADKEY, BADSIG).
    static std::unique_ptr<ReplyStream> Bare(ReplyHeader header,
                                             std::optional<tsig::ReplySigner> signer,
                                             std::optional<tsig::TsigRecord> unsignedTsig = {},
                                             std::uint16_t tsigError = 0);

    // A reply made already, sent as it is.
    static std::unique_ptr<ReplyStream> Prepared(std::vector<std::uint8_t> message);

    // Writes the next message into `buffer`; its size, 0 when every message has been made (or
    // a record alone does not fit). The question stands in the first message only.
    std::size_t Next(std::span<std::uint8_t> buffer);
    [[nodiscard]] bool done() const { return done_; }
    // Whether every record fitted in the messages made so far, none left.
    [[nodiscard]] std::size_t messages() const { return messages_; }
    [[nodiscard]] std::size_t recordCount() const;

  private:
    ReplyHeader header_;
    std::vector<std::span<const records::ResourceRecord>> segments_;
    std::shared_ptr<const void> keep_;
    std::optional<tsig::ReplySigner> signer_;
    std::optional<tsig::TsigRecord> unsignedTsig_;
    std::uint16_t tsigError_ = 0;
    std::optional<std::vector<std::uint8_t>> prepared_;
    std::size_t segment_ = 0;
    std::size_t record_ = 0;
    std::size_t messages_ = 0;
    bool done_ = false;
};

}  // namespace corvane::transfer
