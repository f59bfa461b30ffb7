#pragma once

// Write statements of the engine and their reference checks.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tables/crud_context.hpp"

namespace velmora::crud {

// Runs "{statement} RETURNING 1" and counts the rows.
Result<std::uint64_t> execute_counting_rows(CrudContext& ctx, std::string_view statement, const Params& params);

// Runs "{statement} RETURNING {quoted columns}" and answers the rows.
Result<std::vector<SqlRow>> execute_returning_rows(CrudContext& ctx, std::string_view statement,
                                                   const SchemaTable& table,
                                                   const std::vector<std::size_t>& columns, const Params& params);

// Refuses (FORBIDDEN) a written reference that points to no row of the
// referenced table inside the caller's tenant; with `checked`, a reference
// found there before is not probed again.
Result<void> check_references_in_scope(CrudContext& ctx, const SchemaTable& table, const ColumnValues& known,
                                       const ColumnValues& written, ReferenceChecks* checked = nullptr);

// Deletes the rows matching a condition that already holds the table's scope
// condition under "r"; keeps the derived tables informed.
Result<std::uint64_t> delete_where(CrudContext& ctx, const SchemaTable& table, std::string_view condition,
                                   const Params& params);

}  // namespace velmora::crud
