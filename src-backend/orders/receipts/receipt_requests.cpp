/*
 * Turns a print or preview request into a dispatched print command or a preview payload. The
 * terminal entry points load the target terminal's settings, which decide printer and paper, and
 * then follow one of two routes. The thermal route gathers the receipt facts, lays them out with
 * build_order_receipt_document and makes a print job or an SVG preview from that same layout. The
 * A4 route renders an HTML page instead. Both routes resolve the location before they read the
 * order.
 */
#include "orders/receipts/receipt_requests.hpp"

#include "base/error_catalogue.hpp"
#include "base/money.hpp"
#include "base/text.hpp"
#include "clients/client_lookup.hpp"
#include "orders/model/receipt_rows.hpp"
#include "orders/receipts/invoice_page.hpp"
#include "orders/receipts/order_receipt.hpp"
#include "print/thermal_preview.hpp"
#include "shop/settings_kv.hpp"
#include "orders/receipts/orders_print.hpp"

namespace velmora::orders {
namespace {

OrderReceiptPrintBody receipt_body_of(const OrderInvoicePrintBody& body) {
  return {body.order_id, body.location_name, body.target_terminal_id, body.card_slips};
}

// Gives the client's balance at the time of printing, and only for a document on which at least
// one cent of it was used. With an amount used of 0 or below, no phone, a phone that does not
// normalize or no matching client, the result is empty and not an error. Only a failing lookup
// makes the call fail.
Result<std::optional<Cents>> client_balance_of(crud::CrudContext& ctx, const OrderDocument& document) {
  if (!document.client_phone) return std::optional<Cents>{};
  if (document.client_amount_used.value < 1) return std::optional<Cents>{};
  auto phone = normalize_phone_number(*document.client_phone);
  if (!phone) return std::optional<Cents>{};
  VELMORA_ASSIGN_OR_RETURN(auto client, clients::find_client_by_phone(ctx, *phone));
  if (!client) return std::optional<Cents>{};
  return std::optional<Cents>(client->balance);
}

// The A4 page checked against the caller's location.
Result<std::string> a4_invoice_page(crud::CrudContext& ctx, const db::TerminalContext& request,
                                    const OrderInvoicePrintBody& body, const printing::TerminalPrintSettings& settings) {
  // The location check answers with plain text, which is wrapped here as an input error. The
  // trimmed value it returns is used from then on, not the one in the body.
  auto location = resolve_order_location(request, body.location_name);
  if (!location) return invalid_input(std::move(location).error());
  return render_order_invoice_html(ctx, {*location, body.order_id}, settings.header_text);
}

}  // namespace

TextResult<std::string> resolve_order_location(const db::TerminalContext& request, std::string_view location_name) {
  std::string trimmed(trim_white_space(location_name));
  if (trimmed.empty()) return Failure{std::string("location_name is required")};
  // Uses the same words as for an order that is not there, so the reply does not tell the two
  // cases apart. For a caller in Centro, " Centro " passes after trimming and "centro" does not.
  if (trimmed != request.location_name) return Failure{std::string("order does not exist")};
  return trimmed;
}

// Reads everything the layout needs, so that building the receipt afterwards takes no database
// access. The first failing step ends the gathering, and the steps are ordered by what they need
// from one another.
Result<OrderReceiptFacts> load_order_receipt_facts(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                   const OrderReceiptPrintBody& body,
                                                   const printing::TerminalPrintSettings& settings,
                                                   std::string_view paper_size_text) {
  auto location = resolve_order_location(request, body.location_name);
  if (!location) return invalid_input(std::move(location).error());
  VELMORA_ASSIGN_OR_RETURN(auto loaded, load_order_document(ctx, *location, body.order_id));
  // A failed read has already returned above; an empty result means that the order is unknown at
  // this location.
  if (!loaded) return invalid_input("order does not exist");
  OrderReceiptFacts facts;
  // The document moves into its final place before the reference is taken, so the loaders below
  // read the copy that stays in the facts.
  facts.document = std::move(*loaded);
  const auto& document = facts.document;
  // Needed early, because the rectification lines and the issue time are both written in the
  // store's local time.
  VELMORA_ASSIGN_OR_RETURN(facts.store_timezone, read_store_timezone(ctx, *location));
  VELMORA_ASSIGN_OR_RETURN(facts.client_balance, client_balance_of(ctx, document));
  VELMORA_ASSIGN_OR_RETURN(facts.rectification_lines, load_rectification_lines(ctx, document, facts.store_timezone));
  VELMORA_ASSIGN_OR_RETURN(facts.used_gift_cards, list_used_gift_cards(ctx, document));
  // Has to come before the group amount, which depends on the remainder, and before the issued
  // gift cards, which take the returned card's number.
  VELMORA_ASSIGN_OR_RETURN(facts.payment_summary, load_payment_source_summary(ctx, document));
  // Any non-zero remainder counts, whatever its sign. A refund of -30.00 with -20.00 returned in
  // cash leaves -10.00, so this is true.
  const bool gave_money_back = facts.payment_summary.remainder.value != 0;
  VELMORA_ASSIGN_OR_RETURN(facts.group_amount_due, load_group_amount_due(ctx, request, document, gave_money_back));
  // The shop name serves as the issuer's name when the store's own issuer name is empty.
  VELMORA_ASSIGN_OR_RETURN(facts.issuer, load_receipt_issuer(ctx, document, settings.shop_name));
  VELMORA_ASSIGN_OR_RETURN(auto issued,
                           list_issued_gift_cards(ctx, document, facts.payment_summary.returned_gift_card_number));
  for (const auto& card : issued) {
    facts.issued_gift_cards.push_back(
        {card.card_number, Cents{card.amount}, settings.gift_card_receipt_title, true});
  }
  auto issued_at = format_receipt_time(document.created_at, facts.store_timezone);
  // The time comes from the stored document and not from the caller, so a value that cannot be
  // formatted is reported as a database problem rather than as bad input.
  if (!issued_at) return db_unavailable(std::move(issued_at).error());
  facts.issued_at_text = std::move(*issued_at);
  facts.card_slips = body.card_slips.value_or(std::vector<CardSlip>{});
  facts.shop_name = settings.shop_name;
  facts.header_text = settings.header_text;
  facts.footer_text = settings.footer_text;
  // Copied into an owned string, so the facts do not depend on how long the caller's settings
  // live.
  facts.paper_size_text = std::string(paper_size_text);
  facts.order_barcode_print_enabled = settings.order_barcode_print_enabled;
  facts.receipt_tax_breakdown_print_enabled = settings.receipt_tax_breakdown_print_enabled;
  return facts;
}

// Printer and paper are parameters, although settings holds them too, because receipts and
// invoices use different pairs of them.
Result<printing::ThermalPrintJob> print_order_receipt(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                      const OrderReceiptPrintBody& body,
                                                      const printing::TerminalPrintSettings& settings,
                                                      std::string_view printer_id, std::string_view paper_size_text) {
  VELMORA_ASSIGN_OR_RETURN(auto facts, load_order_receipt_facts(ctx, request, body, settings, paper_size_text));
  VELMORA_ASSIGN_OR_RETURN(auto printer, printing::load_selected_printer(ctx, request, printer_id));
  auto doc = build_order_receipt_document(facts);
  if (!doc) return invalid_input(std::move(doc).error());
  auto job = printing::build_thermal_print_job(std::move(printer), *doc, settings);
  if (!job) return invalid_input(std::move(job).error());
  return std::move(*job);
}

// Works from the facts alone and shares the layout step with printing, so a layout change reaches
// both.
TextResult<OrderReceiptPreviewPayload> render_order_receipt_preview(const OrderReceiptFacts& facts) {
  auto doc = build_order_receipt_document(facts);
  if (!doc) return Failure{std::move(doc).error()};
  auto preview = print::render_thermal_lines_svg(*doc);
  if (!preview) return Failure{std::move(preview).error()};
  OrderReceiptPreviewPayload out;
  out.preview_html = std::move(preview->html);
  // Every thermal size other than Mm58 is reported as Mm80, so a further size would need its own
  // case here.
  out.paper_size = doc->paper_size == print::ThermalPaperSize::Mm58 ? print::InvoicePaperSize::Mm58
                                                                    : print::InvoicePaperSize::Mm80;
  return out;
}

// No printer is looked up, so a preview works without a selected one.
Result<OrderReceiptPreviewPayload> preview_order_receipt(crud::CrudContext& ctx, const db::TerminalContext& request,
                                                         const OrderReceiptPrintBody& body,
                                                         const printing::TerminalPrintSettings& settings,
                                                         std::string_view paper_size_text) {
  VELMORA_ASSIGN_OR_RETURN(auto facts, load_order_receipt_facts(ctx, request, body, settings, paper_size_text));
  auto preview = render_order_receipt_preview(facts);
  if (!preview) return invalid_input(std::move(preview).error());
  return std::move(*preview);
}

Result<print::PrintExecution> print_order_receipt_for_terminal(printing::PrintingContext& ctx,
                                                               const SignedInSession& session,
                                                               const OrderReceiptPrintBody& body) {
  const auto& request = session.context;
  // Paper, printer and texts come from the target terminal, while the location check uses the
  // signed-in session's own context.
  VELMORA_ASSIGN_OR_RETURN(auto settings,
                           printing::load_terminal_print_settings(ctx.crud, request, body.target_terminal_id));
  VELMORA_ASSIGN_OR_RETURN(auto job, print_order_receipt(ctx.crud, request, body, settings,
                                                         settings.receipt_printer_id, settings.paper_size));
  // The job goes to the terminal named by the job, taken from the printer selection, not directly
  // to the target terminal. Only the command is moved out of the job.
  return dispatch_orders_print(ctx.delivery, request, job.execution_terminal_id,
                                         std::move(job.command));
}

Result<OrderReceiptPreviewPayload> preview_order_receipt_for_terminal(printing::PrintingContext& ctx,
                                                                      const SignedInSession& session,
                                                                      const OrderReceiptPrintBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto settings,
                           printing::load_terminal_print_settings(ctx.crud, session.context, body.target_terminal_id));
  return preview_order_receipt(ctx.crud, session.context, body, settings, settings.paper_size);
}

// Chooses the route by paper first and by print method second. Any paper other than "A4" takes the
// thermal route; an A4 page goes to the browser, to a system dialog or to a named system printer.
Result<print::PrintExecution> print_order_invoice(printing::PrintingContext& ctx, const SignedInSession& session,
                                                  const OrderInvoicePrintBody& body) {
  const auto& request = session.context;
  VELMORA_ASSIGN_OR_RETURN(auto settings,
                           printing::load_terminal_print_settings(ctx.crud, request, body.target_terminal_id));
  if (settings.invoice_paper_size != "A4") {
    // Same layout as a receipt, but on the invoice printer and the invoice paper.
    VELMORA_ASSIGN_OR_RETURN(auto job, print_order_receipt(ctx.crud, request, receipt_body_of(body), settings,
                                                           settings.invoice_printer_id, settings.invoice_paper_size));
    return dispatch_orders_print(ctx.delivery, request, job.execution_terminal_id,
                                           std::move(job.command));
  }
  // The page is built before the print method is looked at, so a refused order is reported ahead
  // of an invalid method.
  VELMORA_ASSIGN_OR_RETURN(auto page, a4_invoice_page(ctx.crud, request, body, settings));
  page = append_card_slips_to_invoice_html(std::move(page), body.card_slips.value_or(std::vector<CardSlip>{}));
  // Starts out as a browser print with no printer name. The system printer branch below replaces
  // both the name and the method.
  print::HtmlPrintCommand html{std::move(page), "", print::InvoicePrintMethod::Browser, print::HtmlPaperSize::A4};
  if (settings.invoice_print_method == "browser") {
    // Returns before any printer is loaded, so browser printing needs no invoice printer and runs
    // on the target terminal itself.
    return dispatch_orders_print(ctx.delivery, request, settings.terminal_id,
                                           print::PrintCommand{std::move(html)});
  }
  if (settings.invoice_print_method != "system") {
    return new_app_error(errc::RUNTIME_STATE_INVALID, "invoice_print_method is invalid");
  }
  VELMORA_ASSIGN_OR_RETURN(auto printer, printing::load_selected_printer(ctx.crud, request, settings.invoice_printer_id));
  print::PrintCommand command;
  if (std::holds_alternative<print::SystemDialogConnection>(printer.connection.value)) {
    // The dialog command takes only the page text; the printer name and method set up above are
    // not used.
    command.value = print::DialogPrintCommand{std::move(html.html)};
  } else if (const auto* system = std::get_if<print::SystemPrinterConnection>(&printer.connection.value)) {
    html.printer_name = system->printer_name;
    html.print_method = print::InvoicePrintMethod::System;
    command.value = std::move(html);
  } else {
    // Other kinds of connection are refused for A4, though the thermal route may still use them.
    return invalid_input("A4 invoices require system printing");
  }
  return dispatch_orders_print(ctx.delivery, request, printer.execution_terminal_id,
                                         std::move(command));
}

Result<OrderReceiptPreviewPayload> preview_order_invoice(printing::PrintingContext& ctx, const SignedInSession& session,
                                                         const OrderInvoicePrintBody& body) {
  const auto& request = session.context;
  VELMORA_ASSIGN_OR_RETURN(auto settings,
                           printing::load_terminal_print_settings(ctx.crud, request, body.target_terminal_id));
  if (settings.invoice_paper_size == "A4") {
    VELMORA_ASSIGN_OR_RETURN(auto page, a4_invoice_page(ctx.crud, request, body, settings));
    return OrderReceiptPreviewPayload{std::move(page), print::InvoicePaperSize::A4};
  }
  auto thermal = receipt_body_of(body);
  // Cleared on the copy, so that the preview leaves the slips out just as the A4 preview does.
  thermal.card_slips.reset();
  return preview_order_receipt(ctx.crud, request, thermal, settings, settings.invoice_paper_size);
}

}  // namespace velmora::orders
