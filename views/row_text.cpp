/*
 * Turns a stored table row into the texts that describe it, including the record it is served as
 * or the reason it is not. DescribeRow first fills the raw columns, then parses the row against
 * its zone's name. A failure of either parse ends up in servedAs through the shared problem
 * string.
 */
#include "views/row_text.h"

#include "records/record.h"
#include "records/row.h"

namespace corvane::views {

namespace {

std::string Shown(const std::optional<std::string>& column) { return column.value_or(""); }

// A row with no numeric type reads as "MX" if it has a mail exchanger, else as an address row.
std::string TypeText(const store::TableRow& row) {
    if (!row.type) return row.mailExchanger ? "MX" : "A (type not a number)";
    const std::int64_t type = *row.type;
    if (type == records::rrtype::kA || type == records::rrtype::kMx ||
        records::IsOwnRecordType(type)) {
        return records::TypeName(static_cast<std::uint16_t>(type));
    }
    // Every other code is an old type: its row answers address queries for its name.
    return "A (type " + std::to_string(type) + ")";
}

}  // namespace

RowText DescribeRow(const std::string& zoneName, const store::TableRow& row) {
    RowText text;
    text.type = TypeText(row);
    text.name = Shown(row.name);
    text.value = Shown(row.ip);
    const std::int64_t type =
        row.type ? *row.type : (row.mailExchanger ? records::rrtype::kMx : records::rrtype::kA);
    // What the additional column means depends on the kind of row, and the mail exchanger flag
    // outranks the type number.
    if (row.mailExchanger) {
        text.preference = Shown(row.additional);
    } else if (type == records::rrtype::kTxt) {
        text.value += Shown(row.additional);  // the text's continuation
    } else if (type == records::rrtype::kSrv || type == records::rrtype::kCaa) {
        text.fields = Shown(row.additional);
    }
    text.ttl = std::to_string(records::DefaultTtl(type));

    // Takes the columns as stored, not through Shown, so the parser can still tell null from
    // empty.
    const records::Row stored{.type = type, .name = row.name, .ip = row.ip,
                              .additional = row.additional, .ttl = std::nullopt};
    std::string problem;
    const auto zone = records::Name::FromDotted(zoneName, problem);
    std::optional<records::ResourceRecord> record;
    if (zone) {
        record = records::IsOwnRecordType(type) || row.mailExchanger
                     ? records::ParseRow(*zone, stored, problem)
                     : records::ParseRowAddress(stored, problem);
    }
    if (!record) {
        text.served = false;
        text.servedAs = "not served: " + problem;
        return text;
    }
    // Written from the parsed record, so it can differ from the raw value above.
    text.servedAs = records::PresentRdata(record->type, record->rdata);
    return text;
}

}  // namespace corvane::views
