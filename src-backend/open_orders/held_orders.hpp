#pragma once

// Held drop-offs: the stored draft, the payload projections and the shelf
// operations (list, hold, take, delete) and the expiry of taken ones.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "open_orders/garment_photos.hpp"
#include "open_orders/held_orders_records.hpp"
#include "open_orders/open_orders_context.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/held_orders.hpp"

namespace velmora::open_orders {

inline constexpr std::size_t kMaxHeldOrdersDeleted = 200;
inline constexpr std::uint32_t kHeldOrderPurgeBatch = 500;

// The stored JSON of a draft; DB_RUNTIME_UNAVAILABLE with the writer's text.
Result<boost::json::value> write_held_order_draft(const HeldOrderDraft& draft);
// The row's draft; DB_RUNTIME_UNAVAILABLE naming the fault when unreadable.
Result<HeldOrderDraft> read_held_order_draft(const rows::held_orders_Row& row);

using HeldOrderClients = std::map<std::int64_t, rows::clients_Row>;
Result<HeldOrderClients> load_held_order_clients(crud::CrudContext& ctx, const std::vector<rows::held_orders_Row>& rows);

Result<HeldOrderPayload> held_order_payload(const rows::held_orders_Row& row, const HeldOrderDraft& draft,
                                            const rows::clients_Row* client);
Result<HeldOrderDetailPayload> held_order_detail(const rows::held_orders_Row& row, const HeldOrderDraft& draft,
                                                 const rows::clients_Row* client,
                                                 const std::vector<rows::garment_photos_Row>& photos);

Result<HeldOrdersListOutput> list_held_orders(OpenOrdersContext& ctx, HeldOrdersListInput input);
Result<HeldOrderPayload> create_held_order(OpenOrdersContext& ctx, HeldOrdersCreateInput input);
Result<HeldOrderDetailPayload> take_held_order(OpenOrdersContext& ctx, HeldOrdersTakeInput input);
Result<HeldOrderDeletePayload> delete_held_orders(OpenOrdersContext& ctx, HeldOrdersDeleteInput input);

// Removes at most 500 of the location's held orders taken more than 24 hours
// ago and takes their photos off them; answers how many were removed.
Result<std::uint64_t> purge_taken_held_orders(crud::CrudContext& ctx, std::string_view location_name,
                                              const UtcClock& clock);

}  // namespace velmora::open_orders
