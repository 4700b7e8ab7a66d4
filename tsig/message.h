// Reading whole DNS messages (RFC 1035 section 4.1): the sections' records, names with
// compression pointers, for the messages that carry more than a question (transfer requests
// with their SOA, signed messages, NOTIFY and its reply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "records/name.h"
#include "responder/query.h"

namespace corvane::tsig {

// One record of a message: where it starts, its owner (decompressed), its fixed fields and where
// its RDATA lies.
struct MessageRecord {
    std::size_t start = 0;
    records::Name owner;
    std::uint16_t type = 0;
    std::uint16_t rrclass = 0;
    std::uint32_t ttl = 0;
    std::size_t rdataStart = 0;
    std::uint16_t rdataLength = 0;
};

struct ParsedMessage {
    responder::Header header;
    // The first question, when there is one: its name (decompressed), type and class.
    std::optional<records::Name> questionName;
    std::uint16_t questionType = 0;
    std::uint16_t questionClass = 0;
    std::vector<MessageRecord> answer;
    std::vector<MessageRecord> authority;
    std::vector<MessageRecord> additional;
};

// Reads every section of `message`; none when a count lies, a name does not read or a record is
// cut short. Bytes after the last record are ignored.
std::optional<ParsedMessage> ParseMessage(std::span<const std::uint8_t> message);

// Reads a name at `offset` of `message`, following compression pointers (each must point
// before the label it stands in, RFC 1035 section 4.1.4, so that no loop is possible). Sets
// `end` to the offset after the name as it stands there. None for a name that does not read.
std::optional<records::Name> ReadName(std::span<const std::uint8_t> message, std::size_t offset,
                                      std::size_t& end);

// The serial of an SOA record's RDATA (after its two names, which may be compressed); none when
// it does not read.
std::optional<std::uint32_t> SoaSerial(std::span<const std::uint8_t> message,
                                       const MessageRecord& soa);

}  // namespace corvane::tsig
