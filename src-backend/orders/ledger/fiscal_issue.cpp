/*
 * Gathers what a fiscal record needs from a stored order, then writes the issue record or repairs
 * rejected ones. Both paths go through fiscal_issue_input, which reads the order, its tax
 * breakdown and, for TicketBAI, its lines from the database, so the order must be stored before
 * either runs. The retry path walks the rejected records and either sets each one back to pending
 * or inserts a correction beside it. The action at the end wraps that retry with the request
 * checks and queues the submission.
 */
#include "orders/ledger/fiscal_issue.hpp"

#include "base/error_catalogue.hpp"
#include "base/money.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_issuer.hpp"
#include "fiscal/fiscal_record_builders.hpp"
#include "orders/model/orders_context.hpp"
#include "orders/model/order_enums.hpp"
#include "orders/reads/document_links.hpp"
#include "orders/reads/fiscal_standing.hpp"
#include "orders/register/fiscal_line_details.hpp"
#include "tables/rows/order_items.hpp"
#include "tables/rows/order_tax_breakdown.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::orders {
namespace {

Result<std::vector<fiscal::FiscalTaxLine>> tax_lines_of(crud::CrudContext& ctx, const rows::orders_Row& order) {
  namespace col = rows::order_tax_breakdown_col;
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(order.location_name)),
                                    crud::filter::eq(col::order_id, boost::json::value(order.order_id))});
  // Sorting by rate gives the same document the same line order on each build.
  query.sort = {crud::SortKey{col::tax_rate}};
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_order_tax_breakdown_rows(ctx, query));
  std::vector<fiscal::FiscalTaxLine> out;
  for (const auto& row : rows) out.push_back({row.tax_rate, Cents{row.taxable_base}, Cents{row.tax_amount}});
  return out;
}

// The TicketBAI file's lines: the document's totals spread over its lines.
Result<std::vector<fiscal::TicketbaiLine>> ticketbai_lines_of(crud::CrudContext& ctx, const rows::orders_Row& order) {
  namespace col = rows::order_items_col;
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(order.location_name)),
                                    crud::filter::eq(col::order_id, boost::json::value(order.order_id))});
  query.sort = {crud::SortKey{col::order_item_id}};
  VELMORA_ASSIGN_OR_RETURN(auto items, rows::query_order_items_rows(ctx, query));
  // An order without items is treated as broken stored data, not as a file with no lines.
  if (items.empty()) return db_unavailable("order has no lines for its TicketBAI file");
  // The three lists run in parallel: index i is the same item in each, and the shares computed
  // below keep to that order.
  std::vector<FiscalLineInput> inputs;
  std::vector<std::int64_t> total_weights;
  std::vector<std::int64_t> base_weights;
  for (const auto& item : items) {
    inputs.push_back({item.name, item.quantity, item.tax_rate, item.line_total_amount, item.line_discount_amount});
    total_weights.push_back(item.line_total_amount.value);
    base_weights.push_back(item.line_subtotal.value);
  }
  // Totals and bases are split separately, each by its own column: the order's total by the line
  // totals, its subtotal by the line subtotals. The amounts come from the order row, so the file
  // follows the document's own totals.
  auto total_shares = split_amount_by_weights(order.total_amount.value, std::move(total_weights));
  auto base_shares = split_amount_by_weights(order.subtotal.value, std::move(base_weights));
  VELMORA_ASSIGN_OR_RETURN(auto details, build_fiscal_line_details(inputs, total_shares, base_shares));
  std::vector<fiscal::TicketbaiLine> lines;
  for (auto& d : details)
    lines.push_back({std::move(d.description), std::move(d.quantity), std::move(d.unit_price),
                     format_money_cents(d.discount), format_money_cents(d.total)});
  return lines;
}

// Gives an address only when street and postal code are both present and not blank after trimming.
// A postal code of two spaces yields none, even with a good street.
std::optional<fiscal::TicketbaiAddress> recipient_address_of(const rows::orders_Row& order) {
  if (!order.client_address || !order.client_postal_code) return std::nullopt;
  std::string street(trim_white_space(*order.client_address));
  std::string postal_code(trim_white_space(*order.client_postal_code));
  if (street.empty() || postal_code.empty()) return std::nullopt;
  return fiscal::TicketbaiAddress{std::move(street), std::move(postal_code)};
}

}  // namespace

// Reads the document from the context's own store. A missing order is an empty optional and not an
// error, because the callers answer it differently: issuing reports a database failure, retrying
// reports NOT_FOUND.
Result<std::optional<fiscal::FiscalIssueInput>> fiscal_issue_input(crud::CrudContext& ctx, std::int64_t order_id,
                                                                   bool ticketbai) {
  const std::string& location = ctx.scope.location_name;
  VELMORA_ASSIGN_OR_RETURN(auto order, rows::get_orders_row(ctx, rows::orders_Key{location, order_id}));
  if (!order) return std::optional<fiscal::FiscalIssueInput>{};
  auto type = parse_invoice_type(order->invoice_type);
  if (!type) return db_unavailable(std::move(type).error());

  fiscal::FiscalIssueInput input;
  VELMORA_ASSIGN_OR_RETURN(auto order_row, crud::encode_row(*order));
  input.parents.vouch_row(crud::record_table<rows::orders_Row>(), std::move(order_row));
  auto& s = input.snapshot;
  s.order_id = order->order_id;
  s.invoice_number = order->invoice_number;
  s.document_kind = order->invoice_type;
  s.location_name = order->location_name;
  s.terminal_id = order->terminal_id;
  s.issued_at = order->created_at;
  s.tax_type = order->tax_type;
  VELMORA_ASSIGN_OR_RETURN(s.tax_lines, tax_lines_of(ctx, *order));
  s.total_tax = order->tax_amount;
  s.total_amount = order->total_amount;
  s.client_tax_id = order->client_tax_id;
  s.client_name = order->client_name;
  // The lines and the address are read only for TicketBAI; otherwise the item query is skipped,
  // and an order without items does not fail here.
  if (ticketbai) {
    VELMORA_ASSIGN_OR_RETURN(input.ticketbai_lines, ticketbai_lines_of(ctx, *order));
    input.recipient_address = recipient_address_of(*order);
  }

  // Simplified documents skip this block, so they carry no references and no operation time.
  if (*type != InvoiceType::Simplified) {
    // The number's type code says what the document is: R1 to R4 rectify a
    // full invoice, F3 replaces simplified invoices.
    auto code = parse_invoice_code_of_number(order->invoice_number);
    if (!code) return db_unavailable(std::move(code).error());
    // "A-R4-0000001" has code R4 and sets rectifying; "A-F3-0000001" has code F3 and sets
    // replaces_simplified. Other codes leave both false, but their references and operation time
    // are still loaded.
    input.rectifying = *code == "R1" || *code == "R2" || *code == "R3" || *code == "R4";
    s.replaces_simplified = *code == "F3";
    // Without a source order there is nothing to refer to, and the list stays empty.
    if (order->source_order_id) {
      VELMORA_ASSIGN_OR_RETURN(auto refs, load_rectified_invoices(ctx, location, order->order_id, *type,
                                                                  order->invoice_number, order->source_order_id));
      for (const auto& ref : refs)
        input.references.push_back({ref.invoice_number, ref.created_at, Cents{ref.subtotal}, Cents{ref.tax_amount}});
    }
    // Stands outside the source check, so a full invoice issued directly gets its group root's
    // time too.
    VELMORA_ASSIGN_OR_RETURN(input.operation_at, read_order_group_root(ctx, *order));
  }
  return std::optional<fiscal::FiscalIssueInput>(std::move(input));
}

// A store without an issuer succeeds here with nothing read or written, so callers need not check
// for one first.
Result<void> record_document_fiscal_issue(crud::CrudContext& ctx, const std::optional<fiscal::FiscalIssuer>& issuer,
                                          std::int64_t order_id, const UtcClock& clock) {
  if (!issuer) return {};
  // Every method other than Verifactu is handled as TicketBAI, here and in the retry.
  const bool ticketbai = issuer->method != fiscal::FiscalMethod::Verifactu;
  VELMORA_ASSIGN_OR_RETURN(auto input, fiscal_issue_input(ctx, order_id, ticketbai));
  if (!input) return db_unavailable("issued document is missing");
  return fiscal::record_fiscal_issue(ctx, *issuer, *input, clock);
}

// Works record by record, so a refusal on a later one comes after the writes for earlier ones;
// undoing those is up to the surrounding transaction. An order with records but no rejected one
// succeeds without a write.
Result<void> retry_order_fiscal_records(crud::CrudContext& ctx, const fiscal::FiscalIssuer& issuer,
                                        std::int64_t order_id, const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto records, fiscal::list_order_fiscal_records(ctx, ctx.scope.location_name, order_id));
  if (records.empty()) return new_app_error(errc::NOT_FOUND, "fiscal record not found");
  VELMORA_ASSIGN_OR_RETURN(auto rejected, fiscal::fiscal_rejection_actions(records));
  for (const auto& [record, action] : rejected) {
    // These two actions cannot be settled by sending again, so they stop the whole retry.
    if (action == fiscal::FiscalRejectionAction::Support || action == fiscal::FiscalRejectionAction::Accountant)
      return new_app_error(errc::INVALID_INPUT, "the store's software reports this rejected record no more");
    // Provider, authority and environment must all match the active issuer. A record made under
    // another method or environment is neither resent nor corrected through this one.
    if (record->provider != fiscal::method_provider(issuer.method) ||
        record->authority != fiscal::method_authority(issuer.method) ||
        record->environment != issuer.environment_name())
      return new_app_error(errc::CONFLICT, "fiscal record method or environment differs from the active one");
    // A resend reuses the rejected record itself; no new record is built for it.
    if (action == fiscal::FiscalRejectionAction::Resend) {
      VELMORA_TRY(fiscal::reset_fiscal_record_to_pending(ctx, record->fiscal_record_id));
      continue;
    }
    // Any other action needs a new record of the same kind: a rejected cancellation is answered by
    // a cancellation, a rejected issue by an issue.
    VELMORA_ASSIGN_OR_RETURN(auto operation, fiscal::fiscal_record_operation(*record));
    const bool cancellation = fiscal::is_cancellation_kind(operation);
    // The TicketBAI corrections are built against this first record. The Verifactu builders do not
    // take it, but its absence still stops the retry for both.
    VELMORA_ASSIGN_OR_RETURN(const fiscal::FiscalRecord* first, fiscal::first_fiscal_record_of_kind(records, cancellation));
    if (!first) return db_unavailable("rejected record has no first record");
    const bool ticketbai = issuer.method != fiscal::FiscalMethod::Verifactu;
    fiscal::NewFiscalRecord correction;
    if (cancellation) {
      // A cancellation is built from the issue record it annuls, so that one has to be found as
      // well.
      VELMORA_ASSIGN_OR_RETURN(const fiscal::FiscalRecord* issue, fiscal::pick_latest_fiscal_record(records));
      if (!issue) return db_unavailable("annulled document has no issue record");
      if (ticketbai) {
        VELMORA_ASSIGN_OR_RETURN(correction, fiscal::build_ticketbai_cancel_correction(*issue, *first, issuer, clock));
      } else {
        VELMORA_ASSIGN_OR_RETURN(correction,
                                 fiscal::build_verifactu_cancel_record(ctx, ctx.scope, *issue, issuer, true, clock));
      }
    } else {
      // The input is read again from the stored order, so the correction carries the order's
      // present data and not a copy of the rejected content.
      VELMORA_ASSIGN_OR_RETURN(auto input, fiscal_issue_input(ctx, order_id, ticketbai));
      if (!input) return new_app_error(errc::NOT_FOUND, "order not found");
      if (ticketbai) {
        VELMORA_ASSIGN_OR_RETURN(correction, fiscal::build_ticketbai_issue_correction(ctx, issuer, *input, *first, clock));
      } else {
        VELMORA_ASSIGN_OR_RETURN(correction, fiscal::build_verifactu_issue_record(ctx, issuer, *input, true, clock));
      }
    }
    // All four builds end in this one insert; the rejected record itself is not changed here.
    VELMORA_TRY(fiscal::insert_fiscal_record(ctx, std::move(correction)));
  }
  return {};
}

// The issuer is prepared before any record is touched, so a store with reporting off gets
// CAPABILITY_DISABLED whatever the order holds.
Result<void> retry_order_fiscal_action(OrdersContext& ctx, const SignedInSession& session,
                                       const OrderFiscalRetryBody& body) {
  if (body.order_id < 1) return new_app_error(errc::INVALID_INPUT, "order_id must be a positive integer");
  VELMORA_ASSIGN_OR_RETURN(auto issuer, fiscal::prepare_fiscal_issuer(ctx.crud));
  if (!issuer) return new_app_error(errc::CAPABILITY_DISABLED, "fiscal reporting is disabled");
  VELMORA_TRY(retry_order_fiscal_records(ctx.crud, *issuer, body.order_id, system_utc_clock()));
  // Queued last: a retry that fails returns earlier and queues no submission.
  queue_fiscal_submission_after_commit(ctx, session);
  return {};
}

}  // namespace velmora::orders
