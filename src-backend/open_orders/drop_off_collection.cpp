/*
 * Writes a pickup's payment shares on the order group of an earlier sale, and can later bind a
 * client to that group. Both functions look up the sale's document first to learn its group, then
 * leave the writing to the orders code.
 */
#include "open_orders/drop_off_collection.hpp"

#include "base/money.hpp"
#include "open_orders/ticket_changes.hpp"
#include "orders/ledger/invoice_conversion.hpp"
#include "orders/ledger/order_collect.hpp"
#include "orders/reads/document_reads.hpp"

namespace velmora::open_orders {

Result<CollectedDue> collect_drop_off_due(OpenOrdersContext& ctx, const SignedInSession& session, std::int64_t order_id,
                                          const std::vector<PaymentShare>& shares) {
  std::vector<orders::PaymentInput> payments;
  payments.reserve(shares.size());
  for (const auto& share : shares)
    payments.push_back(orders::PaymentInput{share.payment_method, format_money_cents(share.amount), share.transaction});
  // The ticket names the sale that paid it; its group is collected.
  VELMORA_ASSIGN_OR_RETURN(auto sale, orders::get_document(ctx.crud, ctx.store(), order_id));
  // When no document is found, the given id is itself used as the group id.
  const std::int64_t group = sale ? sale->order_group_id : order_id;
  VELMORA_ASSIGN_OR_RETURN(auto collected,
                           orders::collect_on_order_group(ctx.crud, session.worker_id, group, payments, ctx.order_hooks,
                                                          ctx.clock));
  // The order id comes from the collection result, so it may differ from the `order_id` passed in.
  return CollectedDue{collected.current_order_id, collected.first_payment_sequence};
}

Result<void> give_drop_off_sale_client(OpenOrdersContext& ctx, const SignedInSession& session, std::int64_t order_id,
                                       std::int64_t client_id) {
  VELMORA_ASSIGN_OR_RETURN(auto sale, orders::get_document(ctx.crud, ctx.store(), order_id));
  // Unlike collecting, binding has no fallback: it needs the group and the creation time from the
  // document.
  if (!sale) return db_unavailable("order group does not exist");
  // The client's visit is the sale's, as if it had been sold to them.
  VELMORA_TRY(orders::bind_client_to_order_group(ctx.crud, session.context, sale->order_group_id, client_id,
                                                 sale->created_at, ticket_hooks()));
  return {};
}

}  // namespace velmora::open_orders
