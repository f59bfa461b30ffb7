#pragma once

// The staged raw rows of a session read back in keyset pages, for the
// owners' mapping passes (on a connection of their own, beside the staging
// transaction's).

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "database/sqlite.hpp"

namespace velmora::imports {

struct RawRowCells {
  std::int64_t index = 0;
  std::vector<std::string> cells;
};

// At most `limit` raw rows after `after`, ascending.
TextResult<std::vector<RawRowCells>> next_import_raw_rows(db::Connection& conn, std::int64_t after,
                                                          std::int64_t limit = 500);

}  // namespace velmora::imports
