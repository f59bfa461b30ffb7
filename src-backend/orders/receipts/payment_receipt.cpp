/*
 * Builds the thermal receipt for one collection and hands its print job on for delivery. Control
 * runs from print_order_payment_receipt into print_payment_receipt, which does the checks, the
 * reads and the layout; a failure there returns before anything is dispatched. Two scopes of money
 * meet on the paper: cash, card and change cover the requested order's payments from the given
 * sequence on, while the total, the amount received and the amount due come from the order group.
 * Sums stay in WideAmount until they are turned into text.
 */
#include "orders/receipts/payment_receipt.hpp"

#include <set>

#include <fmt/format.h>

#include "base/error_catalogue.hpp"
#include "base/money.hpp"
#include "base/store_time.hpp"
#include "gift_cards/gift_card_store.hpp"
#include "orders/model/card_slip_copy.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/reads/order_loading.hpp"
#include "orders/reads/orders_reads.hpp"
#include "orders/model/payments.hpp"
#include "orders/model/receipt_rows.hpp"
#include "orders/receipts/receipt_facts.hpp"
#include "orders/receipts/receipt_requests.hpp"
#include "print/thermal_text.hpp"
#include "orders/receipts/orders_print.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::orders {
namespace {

using print::ThermalTextAlign;
using print::ThermalTextSize;

// For failures that do not come from the request's own values: the stored paper size, the time
// text and the job build. Bad request values go through invalid_input instead.
AppError runtime_state(std::string detail) { return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(detail)); }

// Zero passes and means that no change was given. A negative amount must stop here, because the
// change is later added to the cash to get the sum handed over.
TextResult<std::int64_t> read_change_amount(std::string_view text) {
  auto value = read_required_amount(text, "change_amount");
  if (!value) return value;
  if (*value < 0) return Failure{std::string("change_amount must be nonnegative")};
  return value;
}

// Compared as instants; texts of no stored form compare byte by byte.
bool later_time(std::string_view a, std::string_view b) {
  // The byte comparison applies as soon as one of the two texts fails to parse. Equal times give
  // false, so the caller keeps the one it found first.
  auto at = parse_timestamp_text(a);
  auto bt = parse_timestamp_text(b);
  if (at && bt) return *at > *bt;
  return a.compare(b) > 0;
}

}  // namespace

Result<printing::ThermalPrintJob> print_payment_receipt(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                        const OrderPaymentReceiptPrintBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto settings, printing::load_terminal_print_settings(ctx, request, body.target_terminal_id));
  auto location = resolve_order_location(request, body.location_name);
  if (!location) return invalid_input(std::move(location).error());
  VELMORA_ASSIGN_OR_RETURN(auto row, gift_cards::get_orders_row_by_key(ctx, *location, body.order_id));
  if (!row) return new_app_error(errc::NOT_FOUND, "order does not exist");
  VELMORA_ASSIGN_OR_RETURN(auto group, load_order_group(ctx, request, *location, row->order_group_id));
  std::string number = row->invoice_number;
  // The receipt names the group's invoice when there is one, otherwise the requested order's own
  // number. A missing invoice row is a database error and not NOT_FOUND, since its id came from
  // the stored group and not from the caller.
  if (group.invoice_order_id) {
    VELMORA_ASSIGN_OR_RETURN(auto invoice, gift_cards::get_orders_row_by_key(ctx, *location, *group.invoice_order_id));
    if (!invoice) return db_unavailable("the order's full invoice is missing");
    number = invoice->invoice_number;
  }
  auto change = read_change_amount(body.change_amount);
  if (!change) return invalid_input(std::move(change).error());

  VELMORA_ASSIGN_OR_RETURN(auto payments, collect_order_payment_entries(ctx, {*row}));
  ByPaymentMethod<WideAmount> paid;
  std::optional<std::string> paid_at;
  for (const auto& p : payments) {
    // The first sequence itself counts: with first_payment_sequence 3, payments 3 and 4 are summed
    // and payment 2 is left out. Pay-backs are skipped, so they do not lower the collected sum.
    if (p.payment_sequence < body.first_payment_sequence || p.is_pay_back) continue;
    paid[p.payment_method] += p.amount.value;
    // A payment without a time still adds to the sum but cannot set the date.
    if (!p.paid_at.empty() && (!paid_at || later_time(p.paid_at, *paid_at))) paid_at = p.paid_at;
  }
  // Without a time there is no FECHA to print, so the receipt ends here.
  if (!paid_at) return invalid_input("the document holds no payment from first_payment_sequence on");
  VELMORA_ASSIGN_OR_RETURN(auto zone, read_store_timezone(ctx, *location));

  // Just cash and card are read below. A third method would be summed in the loop and then missing
  // from the paper, so adding one has to break the build here.
  static_assert(kPaymentMethodCount == 2);
  const WideAmount cash = paid[PaymentMethod::Cash], card = paid[PaymentMethod::Card];
  const std::int64_t total = group.total_amount.value;
  const std::int64_t due = group.amount_due.value;
  VELMORA_ASSIGN_OR_RETURN(std::string card_text, wide_money_text(card));
  // The payments hold the cash without the change, so the change is added back to show what was
  // handed over. Cash of 1750 cents with 250 change prints EFECTIVO 20.00 and CAMBIO 2.50, while
  // the collected sum stays 17.50.
  VELMORA_ASSIGN_OR_RETURN(std::string handed_text, wide_money_text(cash + *change));
  VELMORA_ASSIGN_OR_RETURN(std::string collected_text, wide_money_text(cash + card));
  // What the group has received so far, earlier collections included: a total of 5000 with 2000
  // due gives 30.00.
  VELMORA_ASSIGN_OR_RETURN(std::string received_text, wide_money_text(WideAmount{total} - due));
  std::vector<SummaryRow> amounts{money_row("TOTAL", total)};
  if (card != 0) amounts.push_back({"TARJETA", card_text + " EUR"});
  // Both cash rows appear together, so exact cash still prints a CAMBIO row of zero. A card
  // payment without change prints neither.
  if (cash + *change != 0) {
    amounts.push_back({"EFECTIVO", handed_text + " EUR"});
    amounts.push_back(money_row("CAMBIO", *change));
  }

  auto paper = print::parse_thermal_paper_size(settings.paper_size);
  if (!paper) return runtime_state(std::move(paper).error());
  print::ThermalDocument doc;
  doc.paper_size = *paper;
  print::push_thermal_text(doc, settings.shop_name, ThermalTextAlign::Center, 1, ThermalTextSize::Large);
  print::push_thermal_text(doc, "RECIBO DE PAGO", ThermalTextAlign::Center, 1, ThermalTextSize::Medium);
  print::push_thermal_text(doc, fmt::format("DOCUMENTO: {}", number), ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  VELMORA_ASSIGN_OR_RETURN(auto lines, load_order_items(ctx, *location, body.order_id));
  // The set drops repeats and sorts the numbers: lines from tickets 12, 7 and 12 print
  // "RESGUARDOS: 7, 12". The singular heading depends on distinct tickets, not on lines.
  std::set<std::int64_t> tickets;
  for (const auto& line : lines) {
    if (line.source_ticket_number) tickets.insert(*line.source_ticket_number);
  }
  if (!tickets.empty()) {
    print::push_thermal_text(doc, fmt::format("{}: {}", tickets.size() == 1 ? "RESGUARDO" : "RESGUARDOS",
                                              fmt::join(tickets, ", ")),
                             ThermalTextAlign::Left, 1, ThermalTextSize::Large);
  }
  auto time = format_receipt_time(*paid_at, zone);
  if (!time) return runtime_state(std::move(time).error());
  print::push_thermal_text(doc, fmt::format("FECHA: {}", *time), ThermalTextAlign::Left, 0, ThermalTextSize::Normal);
  print::push_thermal_separator(doc);
  push_summary_rows(doc, amounts);
  print::push_thermal_separator(doc);
  std::string collected = collected_text + " EUR";
  // Measured before the string is moved. Inside the call below, the order in which arguments are
  // evaluated is not fixed, and the text could already be gone.
  unsigned width = print::thermal_text_columns(collected);
  push_collected_line(doc, std::move(collected), width);
  push_summary_rows(doc, {{"PAGADO", received_text + " EUR"}, money_row("PENDIENTE", due)});
  // All customer copies come first, then the merchant copies of the slips that need one. With
  // slips A and B where just B needs it, the order is A customer, B customer, B merchant.
  const auto slips = body.card_slips.value_or(std::vector<CardSlip>{});
  for (const auto& slip : slips) push_card_slip_copy(doc, slip, CardSlipCopy::Customer);
  for (const auto& slip : slips) {
    if (card_slip_needs_merchant_copy(slip)) push_card_slip_copy(doc, slip, CardSlipCopy::Merchant);
  }

  VELMORA_ASSIGN_OR_RETURN(auto printer, printing::load_selected_printer(ctx, request, settings.receipt_printer_id));
  auto job = printing::build_thermal_print_job(std::move(printer), doc, settings);
  if (!job) return runtime_state(std::move(job).error());
  return std::move(*job);
}

Result<print::PrintExecution> print_order_payment_receipt(printing::PrintingContext& ctx, const SignedInSession& session,
                                                          const OrderPaymentReceiptPrintBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto job, print_payment_receipt(ctx.crud, session.context, body));
  // Routing follows the terminal named in the finished job, not the target id in the request body.
  return dispatch_orders_print(ctx.delivery, session.context, job.execution_terminal_id,
                                         std::move(job.command));
}

}  // namespace velmora::orders
