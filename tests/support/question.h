#pragma once

#include <string>

#include "responder/query.h"
#include "tests/support/hex.h"

namespace corvane::testing {

// A parsed question for a dotted name, and the datagram it points into.
struct QuestionFixture {
    Bytes datagram;
    responder::ParsedQuery query;

    explicit QuestionFixture(Bytes wireQuery);
    // From dotted text: each piece between dots is one label.
    static QuestionFixture FromName(const std::string& dotted);
    [[nodiscard]] const responder::QuestionName& name() const { return query.question.name; }
};

}  // namespace corvane::testing
