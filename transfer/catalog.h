// The catalog zone (RFC 9432, version 2): every served zone as a member, so that a secondary
// that consumes it serves each zone added and drops each one deleted, with no change to its
// own configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "records/name.h"
#include "records/standard_form.h"
#include "transfer/zone_forms.h"

namespace corvane::transfer {

// The catalog as a standard form: SOA and NS "invalid." at its apex (section 4.1), the schema
// version "2" at version.<catalog> (section 4.2.1), and a PTR to each member zone at
// id<ID>.zones.<catalog> (section 4.2.2): the zone's ID is never given to another zone, so the
// label is unique and stays the member's while it exists. Zones whose names are no DNS names
// are left out.
std::shared_ptr<const records::StandardForm> MakeCatalogForm(const records::Name& catalog,
                                                             std::uint32_t serial,
                                                             const std::vector<ListedZone>& zones);

}  // namespace corvane::transfer
