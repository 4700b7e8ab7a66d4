// Writing a zone's standard form as a master file (RFC 1035 section 5) that other servers
// load and this reads back.
#pragma once

#include <string>

#include "records/standard_form.h"

namespace corvane::zonefile {

// "$ORIGIN" the apex, then one record a line, the SOA first: owner relative to the origin
// ("@" for the apex), TTL, class, type and the RDATA as dig prints it, fields apart by tabs.
std::string MasterFileText(const records::StandardForm& form);

}  // namespace corvane::zonefile
