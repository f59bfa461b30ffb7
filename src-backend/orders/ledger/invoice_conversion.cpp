/*
 * Turns a ticket into a full invoice for a client and prints the related gift card slips. A
 * conversion first looks for an invoice already written for the document, then checks client,
 * document and group, binds the client if the group has none, and reissues a copy carrying the
 * client's data. Binding writes to the group's orders, the ticket hook and the client's records,
 * so it runs only after the checks on the document and the group. Printing stands apart and
 * reports failure in its result, so it cannot undo an invoice.
 */
#include "orders/ledger/invoice_conversion.hpp"

#include <string>
#include <utility>

#include "base/error_catalogue.hpp"
#include "base/log.hpp"
#include "clients/client_balance.hpp"
#include "clients/client_lookup.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/receipts/conversion_slips.hpp"
#include "orders/model/orders_table_access.hpp"
#include "orders/ledger/revision_lines.hpp"
#include "printing/print_targets.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {
namespace {

namespace f = crud::filter;
namespace col = rows::orders_col;

AppError client_mismatch() {
  return new_app_error(errc::ORDER_CLIENT_MISMATCH, "order is assigned to another client");
}

// The first full invoice of the group written for the document.
Result<std::optional<rows::orders_Row>> find_conversion(crud::CrudContext& ctx, const OrderSnapshot& document) {
  crud::RowQuery query;
  query.filter = f::all({f::eq(col::location_name, boost::json::value(document.row.location_name)),
                         f::eq(col::order_group_id, boost::json::value(document.row.order_group_id)),
                         f::eq(col::invoice_type, boost::json::value("full")),
                         f::eq(col::invoice_related_order_id, boost::json::value(document.row.order_id))});
  // Lowest order id first with a limit of one gives the original conversion. Later documents can
  // carry the same related order id, as an R4 from a client correction does.
  query.sort = {crud::SortKey{col::order_id}};
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_orders_rows(ctx, query));
  if (rows.empty()) return std::optional<rows::orders_Row>{};
  return std::optional<rows::orders_Row>(std::move(rows.front()));
}

}  // namespace

// Loads the group before and after the update, because the client's totals are changed by the
// difference between the two states. With a single load there would be nothing to compare.
Result<std::optional<rows::clients_Row>> bind_client_to_order_group(crud::CrudContext& ctx,
                                                                    const TerminalContext& terminal,
                                                                    std::int64_t order_group_id,
                                                                    std::int64_t client_id,
                                                                    std::string_view document_time,
                                                                    const OrderHooks& hooks) {
  const std::string& store = terminal.location_name;
  VELMORA_ASSIGN_OR_RETURN(auto before, load_order_group(ctx, terminal, store, order_group_id));
  // Refuses even when the group's client is the same one, so callers bind only groups without a
  // client; a second run would count another visit.
  if (before.client_id) return client_mismatch();
  rows::orders_Patch patch;
  patch.client_id = std::optional<std::int64_t>(client_id);
  VELMORA_TRY(update_orders_where(
      ctx,
      f::all({f::eq(col::location_name, boost::json::value(store)),
              f::eq(col::order_group_id, boost::json::value(order_group_id))}),
      std::move(patch)));
  VELMORA_TRY(hooks.give_order_ticket_client(ctx, order_group_id, client_id));
  VELMORA_ASSIGN_OR_RETURN(auto after, load_order_group(ctx, terminal, store, order_group_id));
  VELMORA_TRY(apply_client_totals_change(ctx, before, after));
  VELMORA_TRY(clients::record_client_visit(ctx, client_id, document_time));
  // Read again at the end, since the totals and the visit have changed since any row the caller
  // holds.
  return clients::load_client_rows_by_id(ctx, client_id);
}

Result<OrderSnapshot> convert_order_to_invoice(crud::CrudContext& ctx, const TerminalContext& terminal,
                                               const OrderConvertInvoiceBody& body,
                                               const OrderHooks& hooks, const UtcClock& clock) {
  const std::string& store = terminal.location_name;
  VELMORA_ASSIGN_OR_RETURN(auto document, load_full_order(ctx, store, body.order_id));
  if (!document) return new_app_error(errc::NOT_FOUND, "order does not exist");

  // Comes before all other checks so that a repeated request gets its invoice back. The converted
  // ticket has changed status by then, and no second binding or visit may follow.
  VELMORA_ASSIGN_OR_RETURN(auto earlier, find_conversion(ctx, *document));
  if (earlier) {
    VELMORA_ASSIGN_OR_RETURN(auto invoice, load_full_order(ctx, store, earlier->order_id));
    if (!invoice) return db_unavailable("converted invoice does not exist");
    // The client is compared with the one on the invoice, not with the ticket's.
    if (invoice->row.client_id != body.client_id)
      return new_app_error(errc::ORDER_ALREADY_CONVERTED_TO_INVOICE, "order is already converted for another client");
    return std::move(*invoice);
  }

  VELMORA_ASSIGN_OR_RETURN(auto client, clients::load_client_rows_by_id(ctx, body.client_id));
  if (!client) return new_app_error(errc::CLIENT_NOT_FOUND, "client does not exist");
  const auto& d = document->row;
  // A full invoice has nothing to convert to, and a cancelled document gets no invoice.
  if (d.invoice_type == "full" || d.order_status == "cancelled")
    return new_app_error(errc::ORDER_NOT_CONVERTIBLE_TO_INVOICE, "order cannot be converted to an invoice");

  VELMORA_ASSIGN_OR_RETURN(auto group, load_order_group(ctx, terminal, store, d.order_group_id));
  // A refund may be converted though it is not the group's current document. Any other document
  // must be: if adjustment 4 has replaced ticket 3, converting 3 is a conflict.
  if (d.invoice_type != "refund" && d.order_id != group.current_order_id)
    return new_app_error(errc::CONFLICT, "order has changed");
  if (group.client_id && *group.client_id != body.client_id) return client_mismatch();
  if (!group.client_id) {
    // The visit takes the document's own time, so it is dated at the sale and not at the
    // conversion.
    VELMORA_ASSIGN_OR_RETURN(auto bound, bind_client_to_order_group(ctx, terminal, group.order_group_id,
                                                                    body.client_id, d.created_at, hooks));
    // The row loaded after the binding replaces the earlier one; if none comes back, the earlier
    // row still serves.
    if (bound) client = std::move(bound);
  }

  // Client data goes into the copy only. The untouched original is passed along with it, so the
  // reissue has both the new content and the document it comes from.
  OrderSnapshot copy = *document;
  VELMORA_TRY(apply_invoice_client_snapshot(copy, *client));
  return reissue_order_document(ctx, std::move(copy), *document, clock);
}

GiftCardSlipsPrint print_gift_card_slips_after_conversion(crud::CrudContext& ctx, const TerminalContext& terminal,
                                                          printing::PrintDelivery& delivery,
                                                          const OrderDocumentWithItems& invoice,
                                                          const std::optional<std::string>& target_terminal_id) {
  if (!target_terminal_id) return {};
  // The lambda gives the macros a function of their own to return from: an error in any step lands
  // in `printed` and does not leave the outer function.
  auto printed = [&]() -> Result<std::optional<print::PrintExecution>> {
    VELMORA_ASSIGN_OR_RETURN(auto settings, printing::load_terminal_print_settings(ctx, terminal, *target_terminal_id));
    VELMORA_ASSIGN_OR_RETURN(auto job, build_conversion_gift_card_slips_job(ctx, terminal, invoice, settings));
    // No job means there are no slips to print, which is neither a failure nor an execution.
    if (!job) return std::optional<print::PrintExecution>{};
    VELMORA_ASSIGN_OR_RETURN(auto execution,
                             printing::deliver_print_command(delivery, terminal.terminal_id, job->execution_terminal_id,
                                                             std::move(job->command)));
    return std::optional<print::PrintExecution>(std::move(execution));
  }();
  if (!printed) {
    logging::warn("velmora_pos_orders::conversion", "gift card slips print unavailable after conversion",
                  {{"order_id", invoice.order_id}, {"error", app_error_display(printed.error())}});
    return GiftCardSlipsPrint{std::nullopt, true};
  }
  return GiftCardSlipsPrint{std::move(*printed), false};
}

}  // namespace velmora::orders
