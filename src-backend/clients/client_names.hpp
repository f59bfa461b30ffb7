#pragma once

// Search names: for every client one query_client_names row per word start
// of its folded name, holding the name from that word to its end.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::clients {

// Lower case, accents dropped, every run of other characters one space.
std::string fold_client_name(std::string_view name);

// The folded name and the rest after every space, sorted, without repeats.
std::vector<std::string> client_name_tails(std::string_view folded);

// Rewrites the name rows of the clients whose keys (client_id tuples) are given.
Result<void> rebuild_client_names(crud::CrudContext& ctx, const std::vector<crud::SqlRow>& keys);

// Every client of the context's tenant, in pages of 256.
Result<void> rebuild_all_client_names(crud::CrudContext& ctx);

}  // namespace velmora::clients
