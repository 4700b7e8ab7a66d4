// Writing one row of a zone table, shared by the store's own files; not for use outside store/.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/sqlite.h"
#include "store/zone_database.h"

namespace corvane::store {

// Throws StoreError, naming `what`, when the text is wider than a record column.
void CheckWidth(std::string_view what, std::string_view text);

// Inserts the row into the zone's table, after the width checks; the caller holds the
// transaction.
void InsertRecord(Connection& connection, std::int64_t zoneId, const Record& record);

}  // namespace corvane::store
