/*
 * Turns the numeric fields of a DNS message into text and reads a record type back from text. Each
 * number-to-text function looks for a known name first and otherwise builds a string from the
 * number itself, so no value is rejected. TypeMnemonic and ParseType share one constant table, so
 * a row added there changes both printing and parsing. The functions keep no state between calls
 * and can be called in any order.
 */
#include "dnstext/mnemonics.h"

#include <array>
#include <charconv>
#include <utility>

#include "records/name.h"

namespace corvane::dnstext {

namespace {

struct Named {
    std::uint16_t type;
    const char* name;
};

// The IANA registry of resource record types, every assigned mnemonic.
constexpr Named kTypes[] = {
    {1, "A"},          {2, "NS"},         {3, "MD"},         {4, "MF"},
    {5, "CNAME"},      {6, "SOA"},        {7, "MB"},         {8, "MG"},
    {9, "MR"},         {10, "NULL"},      {11, "WKS"},       {12, "PTR"},
    {13, "HINFO"},     {14, "MINFO"},     {15, "MX"},        {16, "TXT"},
    {17, "RP"},        {18, "AFSDB"},     {19, "X25"},       {20, "ISDN"},
    {21, "RT"},        {22, "NSAP"},      {23, "NSAP-PTR"},  {24, "SIG"},
    {25, "KEY"},       {26, "PX"},        {27, "GPOS"},      {28, "AAAA"},
    {29, "LOC"},       {30, "NXT"},       {31, "EID"},       {32, "NIMLOC"},
    {33, "SRV"},       {34, "ATMA"},      {35, "NAPTR"},     {36, "KX"},
    {37, "CERT"},      {38, "A6"},        {39, "DNAME"},     {40, "SINK"},
    {41, "OPT"},       {42, "APL"},       {43, "DS"},        {44, "SSHFP"},
    {45, "IPSECKEY"},  {46, "RRSIG"},     {47, "NSEC"},      {48, "DNSKEY"},
    {49, "DHCID"},     {50, "NSEC3"},     {51, "NSEC3PARAM"}, {52, "TLSA"},
    {53, "SMIMEA"},    {55, "HIP"},       {56, "NINFO"},     {57, "RKEY"},
    {58, "TALINK"},    {59, "CDS"},       {60, "CDNSKEY"},   {61, "OPENPGPKEY"},
    {62, "CSYNC"},     {63, "ZONEMD"},    {64, "SVCB"},      {65, "HTTPS"},
    {66, "DSYNC"},     {67, "HHIT"},      {68, "BRID"},      {99, "SPF"},
    {100, "UINFO"},    {101, "UID"},      {102, "GID"},      {103, "UNSPEC"},
    {104, "NID"},      {105, "L32"},      {106, "L64"},      {107, "LP"},
    {108, "EUI48"},    {109, "EUI64"},    {249, "TKEY"},     {250, "TSIG"},
    {251, "IXFR"},     {252, "AXFR"},     {253, "MAILB"},    {254, "MAILA"},
    {255, "ANY"},      {256, "URI"},      {257, "CAA"},      {258, "AVC"},
    {259, "DOA"},      {260, "AMTRELAY"}, {261, "RESINFO"},  {262, "WALLET"},
    {32768, "TA"},     {32769, "DLV"},
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return records::EqualIgnoringAsciiCase(a, b);
}

}  // namespace

std::string TypeMnemonic(std::uint16_t type) {
    // The scan stops at the first match, so row order carries no meaning but a number must not
    // appear twice. A gap in the table falls through: 54 has no row and becomes "TYPE54".
    for (const Named& named : kTypes) {
        if (named.type == type) return named.name;
    }
    return "TYPE" + std::to_string(type);
}

std::string ClassMnemonic(std::uint16_t rrclass) {
    // Class 2 has no case, so it comes out as "CLASS2".
    switch (rrclass) {
        case 0:
            return "RESERVED0";
        case 1:
            return "IN";
        case 3:
            return "CH";
        case 4:
            return "HS";
        case 254:
            return "NONE";
        case 255:
            return "ANY";
        default:
            return "CLASS" + std::to_string(rrclass);
    }
}

std::string RcodeName(unsigned rcode) {
    // The position in this array is the code, so an entry inserted or removed renames every code
    // after it. The last index is 16; code 17 fails the bounds test below and gives "?17".
    static constexpr const char* kNames[] = {
        "NOERROR",    "FORMERR",    "SERVFAIL",   "NXDOMAIN",   "NOTIMP",     "REFUSED",
        "YXDOMAIN",   "YXRRSET",    "NXRRSET",    "NOTAUTH",    "NOTZONE",    "RESERVED11",
        "RESERVED12", "RESERVED13", "RESERVED14", "RESERVED15", "BADVERS"};
    if (rcode < std::size(kNames)) return kNames[rcode];
    if (rcode == 23) return "BADCOOKIE";
    return "?" + std::to_string(rcode);
}

std::string OpcodeName(unsigned opcode) {
    // 3 is skipped on purpose of the default, which yields "RESERVED3".
    switch (opcode) {
        case 0:
            return "QUERY";
        case 1:
            return "IQUERY";
        case 2:
            return "STATUS";
        case 4:
            return "NOTIFY";
        case 5:
            return "UPDATE";
        default:
            return "RESERVED" + std::to_string(opcode);
    }
}

std::optional<std::uint16_t> ParseType(std::string_view text) {
    text = records::TrimSpaces(text);
    for (const Named& named : kTypes) {
        if (SameIgnoringCase(text, named.name)) return named.type;
    }
    constexpr std::string_view kPrefix = "TYPE";
    // The size test demands at least one character after the prefix, so "TYPE" alone gives none.
    // The 4 must stay equal to the prefix's length.
    if (text.size() <= kPrefix.size() || !SameIgnoringCase(text.substr(0, 4), kPrefix)) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(kPrefix.size());
    std::uint16_t type = 0;
    // Parsing into 16 bits makes from_chars report "TYPE65536" as out of range. It stops at the
    // first non-digit without an error, so the end check is what refuses "TYPE15x". Leading zeros
    // pass: "TYPE0015" gives 15.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), type);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return type;
}

}  // namespace corvane::dnstext
