/*
 * Builds parsed questions from wire bytes or dotted names, throwing when parsing yields anything
 * but a query.
 */
#include "tests/support/question.h"

#include <stdexcept>

#include "tests/support/dns_client.h"

namespace corvane::testing {

QuestionFixture::QuestionFixture(Bytes wireQuery) : datagram(std::move(wireQuery)) {
    // Parses the member because wireQuery has already been moved from.
    if (responder::ParseQuery(datagram, query) != responder::ParseOutcome::Query) {
        throw std::invalid_argument("not a well-formed query");
    }
}

QuestionFixture QuestionFixture::FromName(const std::string& dotted) {
    return QuestionFixture(MakeQuery(1, dotted, 15));
}

}  // namespace corvane::testing
