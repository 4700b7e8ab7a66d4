/*
 * Builds the catalog zone's records in memory: SOA, NS, version TXT, then a PTR for each zone that
 * can be listed. The result has the same form as any other zone, so it is compared and sent by the
 * same code. The SOA has to stay first, because the transfer code takes records.front() as the
 * zone's SOA.
 */
#include "transfer/catalog.h"

#include <array>

#include "responder/reply.h"
#include "responder/wire.h"

namespace corvane::transfer {

namespace {

constexpr std::uint32_t kCatalogTtl = 0;  // the catalog's records are never used as answers

// Dereferences the parsed name unchecked, so pass it constant text that is known to be a name.
records::Name Dotted(std::string_view text) {
    std::string problem;
    return *records::Name::FromDotted(text, problem);
}

std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace

std::shared_ptr<const records::StandardForm> MakeCatalogForm(const records::Name& catalog,
                                                             std::uint32_t serial,
                                                             const std::vector<ListedZone>& zones) {
    auto form = std::make_shared<records::StandardForm>();
    form->apex = catalog;
    const records::Name invalid = Dotted("invalid");
    // The RDATA takes 38 of the 64 bytes: "invalid." twice at 9 bytes each, and five numbers of 4.
    std::array<std::uint8_t, 64> soa{};
    wire::Writer out(soa);
    out.bytes(invalid.wire());
    out.bytes(invalid.wire());
    for (const std::uint32_t value : {serial, responder::kSoaRefresh, responder::kSoaRetry,
                                      responder::kSoaExpire, responder::kSoaMinimum}) {
        out.u32(value);
    }
    form->records.push_back(
        {catalog, records::rrtype::kSoa, kCatalogTtl, Bytes(out.written()), std::nullopt});
    form->records.push_back({catalog, records::rrtype::kNs, kCatalogTtl, Bytes(invalid.wire()), 0});
    if (const auto version = catalog.child("version")) {
        // TXT data is a length byte followed by the text.
        const std::uint8_t two[] = {1, '2'};
        form->records.push_back(
            {*version, records::rrtype::kTxt, kCatalogTtl, Bytes(two), std::nullopt});
    }
    const auto members = catalog.child("zones");
    if (!members) return form;
    for (const ListedZone& zone : zones) {
        std::string problem;
        const auto name = records::Name::FromDotted(zone.name, problem);
        const auto owner = members->child("id" + std::to_string(zone.id));
        // Skipping a zone does not shift the others, since the label comes from the ID and not
        // from the position: id7 stays id7.
        if (!name || !owner) continue;
        form->records.push_back(
            {*owner, records::rrtype::kPtr, kCatalogTtl, Bytes(name->wire()), 0});
    }
    return form;
}

}  // namespace corvane::transfer
