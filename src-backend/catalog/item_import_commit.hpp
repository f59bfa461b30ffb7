#pragma once

// The item import commit: the staged rows of a session written into the
// catalog of the terminal's store location (garments, categories and their
// names in the other languages) within the caller's pos.db transaction.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/error.hpp"
#include "catalog/item_import_support.hpp"
#include "tables/crud_context.hpp"

namespace velmora::catalog {

// Field name -> overwrite_existing, one per field but the primary name field.
using ItemImportPolicies = std::map<std::string, bool, std::less<>>;
// Records the rows done so far; its failure ends the run.
using ItemImportProgress = std::function<TextResult<void>(std::uint64_t processed_rows)>;

inline constexpr std::string_view kMappingOutOfDate = "item import mapping is out of date";

// The counts, or the failure: the rows' own faults as INVALID_INPUT with the
// text as message, catalog errors as the catalog gives them.
Result<CommitResult> commit_item_import(crud::CrudContext& shop, const ItemImportPolicies& policies,
                                        const ItemImportProgress& progress, crud::CrudContext& staging);

}  // namespace velmora::catalog
