#pragma once

// Whether orders still stand under the fiscal method in force, the root
// issue time of a rectifying document's group, and the checks of the retry.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/fiscal_records.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

struct OrderFiscalRetryBody {
  std::int64_t order_id = 0;
};
VELMORA_JSON_RECORD(OrderFiscalRetryBody, (), (order_id))

struct OrdersFiscalSendInput {};
VELMORA_JSON_RECORD_NAMED(OrdersFiscalSendInput, "Input", "OrdersFiscalSendInput", (), ())

// The ids of those orders whose latest issue record is of the method in force
// (or which have none).
Result<std::set<std::int64_t>> orders_under_current_fiscal_method(crud::CrudContext& ctx,
                                                                   std::string_view location_name,
                                                                   const std::vector<std::int64_t>& order_ids);
Result<bool> order_under_current_fiscal_method(crud::CrudContext& ctx, std::string_view location_name,
                                               std::int64_t order_id);

// The order's fiscal records at the location, ascending by id.
Result<std::vector<rows::fiscal_records_Row>> list_order_fiscal_records(crud::CrudContext& ctx,
                                                                        std::string_view location_name,
                                                                        std::int64_t order_id);

// The `created_at` of the group root of a document that rectifies another;
// none for one that does not.
Result<std::optional<std::string>> read_order_group_root(crud::CrudContext& ctx, const rows::orders_Row& document);

struct OrdersContext;
// orders/fiscal_send: the store's pending fiscal records are sent after the commit.
Result<void> send_fiscal_records_action(OrdersContext& ctx, const SignedInSession& session,
                                        const OrdersFiscalSendInput& input);

}  // namespace velmora::orders

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::orders::OrderFiscalRetryBody)
VELMORA_JSON_COMPILED(velmora::orders::OrdersFiscalSendInput)
