/*
 * Cuts a list of record segments into DNS messages, one for each call of Next, and signs them when
 * there is a signer. segment_ and record_ mark the next record to send, so a record that does not
 * fit in one message opens the following one. Once the reply is complete or cut short, done_ is
 * set and Next gives 0.
 */
#include "transfer/reply_stream.h"

#include "transfer/message_builder.h"

namespace corvane::transfer {

ReplyStream::ReplyStream(ReplyHeader header,
                         std::vector<std::span<const records::ResourceRecord>> segments,
                         std::shared_ptr<const void> keep, std::optional<tsig::ReplySigner> signer)
    : header_(std::move(header)),
      segments_(std::move(segments)),
      keep_(std::move(keep)),
      signer_(std::move(signer)) {}

std::unique_ptr<ReplyStream> ReplyStream::Bare(ReplyHeader header,
                                               std::optional<tsig::ReplySigner> signer,
                                               std::optional<tsig::TsigRecord> unsignedTsig,
                                               std::uint16_t tsigError) {
    auto stream = std::make_unique<ReplyStream>(
        std::move(header), std::vector<std::span<const records::ResourceRecord>>{}, nullptr,
        std::move(signer));
    stream->unsignedTsig_ = std::move(unsignedTsig);
    stream->tsigError_ = tsigError;
    return stream;
}

std::unique_ptr<ReplyStream> ReplyStream::Prepared(std::vector<std::uint8_t> message) {
    auto stream = Bare({}, std::nullopt);
    stream->prepared_ = std::move(message);
    return stream;
}

std::size_t ReplyStream::recordCount() const {
    std::size_t count = 0;
    for (const auto& segment : segments_) count += segment.size();
    return count;
}

std::size_t ReplyStream::Next(std::span<std::uint8_t> buffer) {
    if (done_) return 0;
    if (prepared_) {
        // A prepared message gets one attempt, whether it fits or not. One of no bytes still
        // counts in messages_, by which HandleDatagram tells "no reply" from "did not fit".
        done_ = true;
        if (prepared_->size() > buffer.size()) return 0;
        std::copy(prepared_->begin(), prepared_->end(), buffer.begin());
        ++messages_;
        return prepared_->size();
    }
    // Room for the TSIG record is held back before records go in; otherwise a full message would
    // have no space left for it.
    std::size_t reserved = 0;
    if (signer_) reserved = signer_->recordSize();
    if (unsignedTsig_) {
        reserved =
            unsignedTsig_->keyName.wire().size() + unsignedTsig_->algorithm.wire().size() + 26;
    }
    MessageBuilder builder(buffer, reserved);
    builder.Header(header_.id, header_.flags);
    if (messages_ == 0) builder.Question(header_.questionName, header_.questionType);
    while (segment_ < segments_.size()) {
        const auto& records = segments_[segment_];
        // This also steps over empty segments, such as the removed records of a difference that
        // only adds.
        if (record_ == records.size()) {
            ++segment_;
            record_ = 0;
            continue;
        }
        if (!builder.Add(records[record_])) break;
        ++record_;
    }
    const bool left = segment_ < segments_.size();
    // The same record would fail in each later message too, so going on would never end.
    if (left && builder.records() == 0) {
        done_ = true;  // a record that fits no message: the reply stops short
        return 0;
    }
    std::size_t size = builder.Finish();
    if (size == 0) {
        done_ = true;
        return 0;
    }
    if (signer_) {
        size = signer_->Sign(buffer, size);
    } else if (unsignedTsig_) {
        size = tsig::AppendUnsignedTsig(buffer, size, *unsignedTsig_, tsigError_, tsig::Now());
    }
    ++messages_;
    done_ = !left;
    // Signing that gives no bytes ends the reply even with records left, as the messages after it
    // would follow a gap.
    if (size == 0) done_ = true;
    return size;
}

}  // namespace corvane::transfer
