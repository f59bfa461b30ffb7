#pragma once

// Money of documents as it moved: payments by moment, change given back,
// what an adjustment moved beyond its source; and the amount still due
// over the order groups.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "orders/model/orders_records.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

// By (moment, order_id, method), cash before card; zero sums left out.
Result<std::vector<OrdersMoneyMovement>> collect_order_money_movements(crud::CrudContext& ctx,
                                                                       const std::vector<rows::orders_Row>& documents);

// Sum of amount_due over the groups (of one store when given), in 128 bits:
// groups stored before money was bounded may pass 64.
Result<WideAmount> sum_open_amount_due(crud::CrudContext& ctx, std::optional<std::string_view> location_name);

}  // namespace velmora::orders
