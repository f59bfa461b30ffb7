/*
 * Cancels a whole sale: its money and deductions go back, its document is marked cancelled and its
 * garments leave the ticket. cancel_order first refuses a reused card transaction, a stale
 * revision or a sale that no longer qualifies, and writes only after those checks. The group is
 * loaded before and after the writes, and the difference corrects the client's totals. The fiscal
 * cancellation is recorded last, when an issuer is available.
 */
#include "orders/revisions/order_cancellation.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/error_catalogue.hpp"
#include "clients/client_balance.hpp"
#include "fiscal/fiscal_record_builders.hpp"
#include "orders/ledger/revision_lines.hpp"
#include "orders/model/card_approvals.hpp"
#include "orders/reads/fiscal_standing.hpp"
#include "orders/reads/order_groups.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {
namespace {

// One answer covers every reason a sale does not qualify, so callers see the full condition, not
// the part that failed.
AppError not_cancellable() {
  return new_app_error(errc::ORDER_NOT_CANCELLABLE,
                       "only an order standing with its original document alone, issued under the fiscal method as "
                       "it is now, paid at drop-off with every garment still in the store, is cancelled");
}

}  // namespace

Result<OrderSnapshot> cancel_order(crud::CrudContext& ctx, const TerminalContext& terminal,
                                   std::int64_t cashier_worker_id, const OrderCancelBody& body,
                                   const OrderHooks& hooks,
                                   const UtcClock& clock) {
  const std::string& store = terminal.location_name;
  if (body.card_transaction) VELMORA_TRY(check_card_transaction_unrecorded(ctx, body.card_transaction));
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::get_orders_row(ctx, rows::orders_Key{store, body.order_id}));
  if (!row) return new_app_error(errc::NOT_FOUND, "order does not exist");
  VELMORA_ASSIGN_OR_RETURN(auto before, load_order_group(ctx, terminal, store, row->order_group_id));
  if (!is_current_group_revision(body.group_revision, before.group_revision))
    return new_app_error(errc::CONFLICT, "order has changed");

  // The group id is also the order id of the group's original sale, so it is used below as an
  // orders key.
  const std::int64_t sale_id = before.order_group_id;
  VELMORA_ASSIGN_OR_RETURN(auto ticket, hooks.ticket_facts_of_order(ctx, sale_id));
  VELMORA_ASSIGN_OR_RETURN(bool reported_now, order_under_current_fiscal_method(ctx, store, sale_id));
  // Comparing revision_order_id with the sale id rejects a group that has gained a later document.
  // A second cancellation also stops here, because the status is already cancelled.
  if (!ticket || !ticket->nothing_picked_up || before.revision_order_id != sale_id ||
      before.order_status == OrderStatus::Cancelled || !reported_now)
    return not_cancellable();

  VELMORA_ASSIGN_OR_RETURN(auto sale, load_full_order(ctx, store, sale_id));
  if (!sale) return db_unavailable("the order's sale is missing");
  const std::string now = now_sql_seconds(clock);

  const std::int64_t cash = before.paid_cash_amount.value;
  const std::int64_t card = before.paid_card_amount.value;
  const std::int64_t gift_card = before.gift_card_amount_used.value;
  const std::int64_t balance = before.client_amount_used.value;
  std::int64_t last_sequence = 0;
  // Pay-back rows continue the sale's own numbering: payments 1 and 2 make the first pay-back row
  // number 3.
  for (const auto& payment : sale->document.payments) last_sequence = std::max(last_sequence, payment.payment_sequence);

  // A client deleted since the sale gets nothing credited: what its balance
  // paid goes on the returned gift card instead (record_money_back).
  MoneyBack back;
  // All settled money leaves. With 2000 in cash and 1000 on card, leaving is 3000, and
  // default_cash sets 2000 of it as the cash share.
  back.default_cash = cash;
  back.card_held = card;
  back.leaving = WideAmount{cash} + card;
  back.returned_gift_card_value = gift_card;
  back.returned_client_balance = before.client_id ? balance : 0;
  back.card_transaction = body.card_transaction;
  VELMORA_TRY(record_money_back(ctx, hooks, cashier_worker_id, MoneyBackDocument{store, sale_id, before.client_id}, back,
                                last_sequence + 1, true, now));

  // The same timestamp is used here and for the money back, so the cancellation and its pay-back
  // rows agree.
  rows::orders_Patch cancelled;
  cancelled.order_status = std::string("cancelled");
  cancelled.cancelled_at = std::optional<std::string>(now);
  cancelled.cancelled_terminal_id = std::optional<std::string>(terminal.terminal_id);
  VELMORA_TRY(rows::update_orders_row(ctx, rows::orders_Key{store, sale_id}, std::move(cancelled)));

  // Every line the ticket still holds is copied with its quantity. The earlier check that nothing
  // was picked up makes this the whole ticket.
  std::vector<std::pair<std::int64_t, std::int64_t>> garments(ticket->lines_in_store.begin(),
                                                              ticket->lines_in_store.end());
  VELMORA_TRY(hooks.take_garments_off_order_ticket(ctx, sale_id, garments));

  VELMORA_ASSIGN_OR_RETURN(auto after, load_order_group(ctx, terminal, store, sale_id));
  VELMORA_TRY(apply_client_totals_change(ctx, before, after));
  // The visit is taken back in a separate step after the totals change, and only when the group
  // still has a client.
  if (before.client_id) VELMORA_TRY(clients::take_back_client_visit(ctx, *before.client_id));

  VELMORA_ASSIGN_OR_RETURN(auto issuer, fiscal::prepare_fiscal_issuer(ctx));
  if (issuer) VELMORA_TRY(fiscal::record_fiscal_cancellation(ctx, *issuer, store, sale_id, clock));

  // Reloaded so the reply shows the cancelled status and the new pay-back rows; the copy loaded
  // earlier predates both.
  VELMORA_ASSIGN_OR_RETURN(auto reloaded, load_full_order(ctx, store, sale_id));
  if (!reloaded) return db_unavailable("cancelled document is missing");
  return std::move(*reloaded);
}

}  // namespace velmora::orders
