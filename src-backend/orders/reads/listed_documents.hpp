#pragma once

// Order groups found through the derived documents list: the groups with a
// document made or cancelled in a period, and the groups of a terminal's
// documents a page at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "orders/model/orders_query.hpp"
#include "orders/reads/document_reads.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// The groups of the documents created in the period or cancelled in it,
// of one location when given; one streaming read.
Result<std::set<StoreGroupKey>> listed_groups_in_period(crud::CrudContext& ctx, const ListPeriod& bounds,
                                                        const std::optional<std::string>& location_name);

// The order_group_id of each of the location's documents issued at the
// terminal, by order_group_id (one per document), at most `limit`, of the
// groups after `after` (all groups without it).
Result<std::vector<std::int64_t>> listed_terminal_group_ids(crud::CrudContext& ctx, std::string_view location_name,
                                                            std::string_view terminal_id,
                                                            std::optional<std::int64_t> after, std::uint32_t limit);

}  // namespace velmora::orders
