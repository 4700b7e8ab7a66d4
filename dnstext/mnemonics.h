// The names dig gives the numbers of a DNS message: types, classes, response codes, opcodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::dnstext {

// The type's mnemonic (the IANA registry's, "NSAP-PTR" and "TA" included), else "TYPEnnn"
// (RFC 3597 section 5).
std::string TypeMnemonic(std::uint16_t type);
// IN, CH, HS, NONE, ANY; RESERVED0 for class 0; else "CLASSnnn".
std::string ClassMnemonic(std::uint16_t rrclass);
// NOERROR ... NOTZONE, RESERVED11 ... RESERVED15, BADVERS (16), BADCOOKIE (23); "?nnn" for the
// others, as dig writes a code it has no name for.
std::string RcodeName(unsigned rcode);
// QUERY, IQUERY, STATUS, NOTIFY, UPDATE; "RESERVEDn" for the others.
std::string OpcodeName(unsigned opcode);

// A type as typed: its mnemonic in any letter case, or "TYPE" and its decimal number. None for
// anything else.
std::optional<std::uint16_t> ParseType(std::string_view text);

}  // namespace corvane::dnstext
