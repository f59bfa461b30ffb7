#pragma once

// Client suggestions by name: the first clients in name order that have a
// name row starting with a folded prefix, found by walking the name index.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "tables/crud_context.hpp"
#include "clients/clients_records.hpp"

namespace velmora::clients {

// How far the walk over the clients in name order goes: `page` clients a
// statement, at most `rows_per_candidate` clients for each candidate before
// the candidates are sorted by name instead.
struct NameWalk {
  std::uint32_t page = 1024;
  std::uint32_t rows_per_candidate = 8;
};

// The first `limit` clients by client_name, then client_id, among those with a
// name row starting with `folded`.
Result<std::vector<clients_Row>> suggest_clients_by_name(crud::CrudContext& ctx, const std::string& folded,
                                                         std::uint32_t limit, const NameWalk& walk = {});

// The same in one statement that sorts every candidate.
Result<std::vector<clients_Row>> sorted_name_candidates(crud::CrudContext& ctx, const std::string& folded,
                                                        std::uint32_t limit);

}  // namespace velmora::clients
