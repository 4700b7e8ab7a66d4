// Transfer requests as the transfer thread reads them: the whole message with its compression
// pointers, the TSIG record and every check of it, and the IXFR's SOA. Nothing may crash or
// read outside the message; a request that passes its checks was signed by the key; and a
// reply signed for it carries one TSIG record that reads back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tsig/key.h"
#include "tsig/message.h"
#include "tsig/tsig.h"

using namespace corvane;

namespace {

const tsig::Key& FuzzKey() {
    static const tsig::Key key = [] {
        std::string problem;
        // The key of the seed corpus's signed requests is unknown here: they check as BADSIG,
        // and what libFuzzer derives from them reaches every check.
        return *tsig::MakeKey("transfer-key", "hmac-sha256", "c2VjcmV0LXNlY3JldC1zZWNyZXQ=",
                              problem);
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> message(data, size);
    const auto parsed = tsig::ParseMessage(message);
    if (!parsed) return 0;
    for (const auto* section : {&parsed->answer, &parsed->authority, &parsed->additional}) {
        for (const auto& record : *section) {
            fuzz::Require(record.rdataStart + record.rdataLength <= size, "RDATA inside");
            if (record.type == 6) (void)tsig::SoaSerial(message, record);
        }
    }
    tsig::TsigRecord record;
    if (tsig::FindTsig(message, *parsed, record) != tsig::Presence::Present) return 0;
    fuzz::Require(record.start < size, "TSIG record inside the message");
    const tsig::Key& key = FuzzKey();
    // At the request's own time, so that the time check passes and the MAC check decides.
    const tsig::RequestCheck check = tsig::CheckRequest(
        message, record,
        [&](const records::Name& name) { return name.equals(key.name) ? &key : nullptr; },
        record.timeSigned);
    fuzz::Require(!check.passed() || check.key == &key, "passed only with the key");
    fuzz::Require(!check.passed() || check.requestMac.size() == tsig::MacLength(key.algorithm),
                  "passed only with a whole MAC");
    if (!check.signReply) return 0;
    // A reply: the request's header alone, signed for it.
    std::vector<std::uint8_t> reply(message.begin(), message.begin() + 12);
    for (std::size_t i = 4; i < 12; ++i) reply[i] = 0;  // no records of its own
    reply.resize(12 + 512);
    tsig::ReplySigner signer(key, check.requestMac, record.timeSigned, check.error);
    reply.resize(signer.Sign(reply, 12));
    fuzz::Require(!reply.empty(), "a reply is signed");
    const auto signedReply = tsig::ParseMessage(reply);
    tsig::TsigRecord replyRecord;
    fuzz::Require(signedReply && tsig::FindTsig(reply, *signedReply, replyRecord) ==
                                     tsig::Presence::Present,
                  "the reply's TSIG record reads");
    fuzz::Require(check.error != 0 || tsig::VerifyReply(reply, key, check.requestMac,
                                                        record.timeSigned),
                  "the reply checks against the request's MAC");
    return 0;
}
