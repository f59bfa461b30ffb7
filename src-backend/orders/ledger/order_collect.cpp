/*
 * Takes payments for what an order group still owes and writes them on the group's current
 * document. collect_order_group_payments is the shared core; collect_on_order_group reaches it by
 * group id, and collect_order by document id after its own checks. collect_order_amount_due adds
 * the reloaded detail to the result, and collect_order_action calls that for a signed-in session.
 * The first new payment sequence is handed up through these layers so that the reply can tell new
 * payments from earlier ones.
 */
#include "orders/ledger/order_collect.hpp"

#include <algorithm>

#include "base/error_catalogue.hpp"
#include "orders/model/card_approvals.hpp"
#include "orders/model/orders_context.hpp"
#include "orders/model/payments.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/reads/orders_reads.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {

Result<std::int64_t> collect_order_group_payments(crud::CrudContext& ctx, std::int64_t cashier_worker_id,
                                                  const OrderReadFacts& group,
                                                  const std::vector<PaymentInput>& payments, const OrderHooks& hooks,
                                                  const UtcClock& clock) {
  const std::string& location = ctx.scope.location_name;
  VELMORA_ASSIGN_OR_RETURN(auto current, rows::get_orders_row(ctx, rows::orders_Key{location, group.current_order_id}));
  if (!current) return db_unavailable("current order is missing");
  VELMORA_ASSIGN_OR_RETURN(auto recorded, collect_order_payment_entries(ctx, {*current}));
  std::int64_t first = 1;
  // Takes the highest sequence plus one and not the row count, so recorded sequences 1, 2 and 4
  // give 5. With no payments yet it stays 1.
  for (const auto& p : recorded) first = std::max(first, p.payment_sequence + 1);
  // The amounts are checked before the shift gate and the insert, so a rejected payment list
  // writes nothing.
  auto rows = validate_collect_payments(group.amount_due, payments, first);
  if (!rows) return new_app_error(errc::INVALID_INPUT, std::move(rows).error());
  VELMORA_TRY(hooks.cash_shift_gate(ctx, clock));
  // The rows go on the group's current document, which need not be the one the request named.
  VELMORA_TRY(insert_order_payments(ctx, cashier_worker_id, current->order_id, now_sql_seconds(clock), *rows));
  return first;
}

Result<GroupCollection> collect_on_order_group(crud::CrudContext& ctx, std::int64_t cashier_worker_id,
                                               std::int64_t order_group_id, const std::vector<PaymentInput>& payments,
                                               const OrderHooks& hooks, const UtcClock& clock) {
  // The group is loaded here, so its amount_due reflects what was stored before this collection.
  VELMORA_ASSIGN_OR_RETURN(auto group, load_order_group(ctx, ctx.scope, ctx.scope.location_name, order_group_id));
  VELMORA_ASSIGN_OR_RETURN(std::int64_t first,
                           collect_order_group_payments(ctx, cashier_worker_id, group, payments, hooks, clock));
  return GroupCollection{group.current_order_id, first};
}

Result<CollectedOrder> collect_order(crud::CrudContext& ctx, std::int64_t cashier_worker_id,
                                     const OrderCollectBody& body, const OrderHooks& hooks, const UtcClock& clock) {
  // Comes before the order is even looked up, so a card transaction that fails this check is
  // reported ahead of a missing order.
  VELMORA_TRY(check_card_transactions_unrecorded(ctx, body.payments));
  const std::string& location = ctx.scope.location_name;
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_orders_row(ctx, rows::orders_Key{location, body.order_id}));
  if (!row) return new_app_error(errc::NOT_FOUND, "order does not exist");
  // The request may name any document of the group; its row serves only to find the group, whose
  // current document takes the payments.
  VELMORA_ASSIGN_OR_RETURN(auto group, load_order_group(ctx, ctx.scope, location, row->order_group_id));
  // Must stay ahead of the core: the caller's amounts were based on the revision it sent, and
  // after the insert a conflict would come too late to keep them out.
  if (!is_current_group_revision(body.group_revision, group.group_revision)) return new_app_error(errc::CONFLICT, "order has changed");
  VELMORA_ASSIGN_OR_RETURN(std::int64_t first,
                           collect_order_group_payments(ctx, cashier_worker_id, group, body.payments, hooks, clock));
  // Read after the insert, so the snapshot is of the document as it stands with the new payments.
  VELMORA_ASSIGN_OR_RETURN(auto current, load_full_order(ctx, location, group.current_order_id));
  if (!current) return db_unavailable("current order is missing");
  return CollectedOrder{std::move(*current), first};
}

Result<OrderCollectPayload> collect_order_amount_due(crud::CrudContext& ctx, std::int64_t cashier_worker_id,
                                                     const OrderCollectBody& body,
                                                     const OrderHooks& hooks, const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto collected, collect_order(ctx, cashier_worker_id, body, hooks, clock));
  // Only the snapshot is moved out of collected; the sequence beside it is a plain integer and
  // stays valid for the reply below.
  VELMORA_ASSIGN_OR_RETURN(auto detail, reload_order_group_after_write(ctx, std::move(collected.current), hooks));
  OrderCollectPayload out;
  // The reply extends the detail payload, so the cast fills the inherited part in one assignment
  // and leaves the collection's own field to be set next.
  static_cast<OrderDetailPayload&>(out) = std::move(detail);
  out.collected_from_payment_sequence = collected.first_payment_sequence;
  return out;
}

Result<OrderCollectPayload> collect_order_action(OrdersContext& ctx, const SignedInSession& session,
                                                 const OrderCollectBody& body) {
  // No clock is passed, so payments taken this way are stamped with the system clock.
  return collect_order_amount_due(ctx.crud, session.worker_id, body, ctx.hooks);
}

}  // namespace velmora::orders
