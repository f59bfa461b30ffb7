/*
 * Builds the HTML page of a full invoice in two layers. render_order_invoice_html loads the order,
 * shop settings, issuer, times and related lines from the database, and build_invoice_page turns
 * them into markup without any database access. The inner layer reports failures as plain texts,
 * which the outer one wraps in error codes. Checks that can refuse the invoice run before any
 * markup is written, so a caller gets a whole page or an error.
 */
#include "orders/receipts/invoice_page.hpp"

#include <fmt/format.h>

#include "base/error_catalogue.hpp"
#include "base/store_time.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_labels.hpp"
#include "orders/model/order_enums.hpp"
#include "orders/model/receipt_rows.hpp"
#include "print/symbols.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::orders {
namespace {

// The widths belong together: A4 is 210mm wide, and two 14mm margins leave the 182mm given to
// html, body and .invoice. On screen the @page margin has no effect, so the last rule adds the
// same 14mm as padding. The table-header-group rule lets a long item table repeat its heading on
// each printed page. A change of margin has to be made in all these places.
constexpr std::string_view kStyle =
    "@page{size:A4;margin:14mm}"
    "*{box-sizing:border-box}"
    "html,body{width:182mm}"
    "body{margin:0;background:#fff;color:#111;font-family:Arial,'Inter','IBM Plex Sans','Source Han Sans SC','Noto "
    "Sans SC','PingFang SC','Microsoft YaHei',sans-serif;font-size:12px;line-height:1.5}"
    ".invoice{width:182mm;max-width:182mm}"
    ".invoice-header{display:flex;align-items:flex-start;justify-content:space-between;border-bottom:2px solid "
    "#111;padding-bottom:18px}"
    ".shop{font-size:24px;font-weight:700}"
    ".shop-header{margin-top:8px;max-width:430px;color:#333;font-size:11px;white-space:normal}"
    "h1{margin:14px 0 0;font-size:18px;letter-spacing:0}"
    ".invoice-section{margin-top:22px;break-inside:avoid;page-break-inside:avoid}"
    ".invoice-meta{display:grid;grid-template-columns:repeat(3,1fr);gap:18px;border-bottom:1px solid "
    "#d8d8d8;padding-bottom:18px}"
    ".invoice-parties{display:grid;grid-template-columns:1fr 1.6fr;gap:28px;border-bottom:1px solid "
    "#d8d8d8;padding-bottom:22px}"
    ".party h2{margin:0 0 12px;font-size:12px;text-transform:uppercase}"
    ".issuer{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:12px}"
    ".client-grid{display:grid;grid-template-columns:repeat(2,1fr);gap:12px 18px}"
    ".meta span,.party span,.client span,.invoice-total-row "
    "span{display:block;color:#555;font-size:10px;text-transform:uppercase}"
    ".meta strong,.party strong,.client strong{display:block;margin-top:4px;font-size:12px}"
    ".invoice-qr{text-align:center;font-size:11px;font-weight:700}"
    ".invoice-lines{break-inside:auto;page-break-inside:auto;overflow-wrap:anywhere}"
    ".items{width:100%;border-collapse:collapse;table-layout:fixed;break-inside:auto;page-break-inside:auto}"
    ".items .item-name{width:52%}"
    ".items .item-quantity{width:12%}"
    ".items .item-price,.items .item-total{width:18%}"
    ".items th{border-bottom:1.5px solid #111;font-size:11px;text-transform:uppercase}"
    ".items th,.items td{border-bottom:1px solid #ddd;padding:9px "
    "10px;text-align:right;vertical-align:top;overflow-wrap:anywhere}"
    ".items th:first-child,.items td:first-child{text-align:left}"
    ".items thead{display:table-header-group}"
    ".items tr{break-inside:avoid;page-break-inside:avoid}"
    ".invoice-closing{margin-top:22px;break-inside:avoid;page-break-inside:avoid}"
    ".invoice-summary{break-inside:avoid;page-break-inside:avoid}"
    ".tax{width:100%;border-collapse:collapse;table-layout:fixed}"
    ".tax th{border-bottom:1.5px solid #111;font-size:11px;text-transform:uppercase}"
    ".tax th,.tax td{border-bottom:1px solid #ddd;padding:9px 6px;text-align:right;overflow-wrap:anywhere}"
    ".tax th:first-child,.tax td:first-child{text-align:left}"
    ".invoice-final-summary{break-inside:avoid;page-break-inside:avoid;padding-top:24px}"
    ".invoice-total-row{display:flex;align-items:flex-end;justify-content:space-between;border-top:2px solid "
    "#111;padding-top:16px;gap:24px}"
    ".total-amount{display:block;font-size:24px;font-weight:700}"
    ".invoice-fiscal-qr{margin-top:0;break-inside:avoid;page-break-inside:avoid}"
    "@media print{body{print-color-adjust:exact}.invoice{page-break-after:auto}}"
    "@media screen{html{width:210mm;min-height:297mm;padding:14mm}body{width:182mm}}";

// Only the value is escaped. The label goes in as it stands, so it must be a fixed text and not
// order data.
std::string cell(std::string_view label, std::string_view value) {
  return fmt::format("<div><span>{}</span><strong>{}</strong></div>", label, escape_html(value));
}

// CR LF, then LF, then a lone CR become "<br>".
std::string header_lines_html(std::string_view text) {
  // Escaping has to come before the breaks are added, or the "<br>" tags themselves would be
  // escaped and shown as text. Trimming first avoids empty lines at either end.
  std::string escaped = escape_html(trim_white_space(text));
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\r') {
      out += "<br>";
      // Skips the LF of a CR LF pair, so that the pair gives one break and not two.
      if (i + 1 < escaped.size() && escaped[i + 1] == '\n') ++i;
    } else if (escaped[i] == '\n') {
      out += "<br>";
    } else {
      out += escaped[i];
    }
  }
  return out;
}

// Writes the caption lines, the code and the optional footer in that order. A payload that cannot
// be turned into a QR code is a failure here, and build_invoice_page then refuses the whole page.
TextResult<std::string> qr_section_html(const FiscalQrSection& section) {
  auto qr = print::build_thermal_qr(section.payload);
  if (!qr) return Failure{"qr payload is invalid: " + qr.error()};
  std::string out = "<section class=\"invoice-section invoice-fiscal-qr\"><div class=\"invoice-qr\">";
  for (const auto& line : section.caption_lines) out += "<div>" + escape_html(line) + "</div>";
  // The SVG is markup and goes in unescaped, unlike the caption and footer texts around it.
  out += "<div class=\"qr-code\">" + print::render_invoice_qr_svg(*qr) + "</div>";
  if (section.footer) out += "<div>" + escape_html(*section.footer) + "</div>";
  out += "</div></section>";
  return out;
}

// The tax id comes from the document, while name and address come from the issuer data. Without an
// address, the three address cells are left out and not shown empty.
std::string issuer_html(const InvoiceIssuer& issuer, std::string_view tax_id) {
  std::string out = "<section class=\"issuer\">" + cell("Titular", issuer.name) + cell("NIF", tax_id);
  if (issuer.address) {
    out += cell("Dirección", issuer.address->address) + cell("C.P.", issuer.address->postal_code) +
           cell("Ciudad", issuer.address->city);
  }
  return out + "</section>";
}

}  // namespace

std::string_view invoice_page_style() { return kStyle; }

TextResult<std::string> build_invoice_page(const OrderDocument& document, const InvoicePageInputs& inputs) {
  // The code is read from the invoice number itself, so a number such as A0000001, which carries
  // none, is refused.
  auto code = parse_invoice_code_of_number(document.invoice_number);
  if (!code) return Failure{std::move(code).error()};
  if (!is_full_invoice_code(*code)) return Failure{std::string("invoice HTML is only supported for full invoices")};
  if (document.tax_breakdown.empty()) return Failure{std::string("order tax_breakdown is required")};
  auto recipient = invoice_recipient_from_snapshot(document);
  if (!recipient) return Failure{std::move(recipient).error()};
  std::string qr_html;
  // No section means the page is built without a QR code. Once there is a section, its payload
  // must encode or the page fails.
  auto qr = document_fiscal_qr_section(document, std::nullopt);
  if (qr) {
    auto html = qr_section_html(*qr);
    if (!html) return Failure{std::move(html).error()};
    qr_html = std::move(*html);
  }
  // Parsed before the markup starts because an unknown tax type refuses the page; the label later
  // heads the tax table and fills its rows.
  auto tax_label = fiscal::parse_tax_type_label(document.tax_type);
  if (!tax_label) return Failure{std::move(tax_label).error()};

  std::string title(document_title(document.invoice_type, *code));
  if (document.order_status == OrderStatus::Cancelled) title += " · ANULADA";
  // The section is built once and placed once: in the header, or after the totals when
  // after_tax_table is set. The two conditions further down exclude each other.
  const bool qr_in_header = qr && !qr->after_tax_table;

  std::string page;
  // The style sheet alone takes about 3000 bytes, so this saves repeated growth of the string.
  page.reserve(8192);
  page += "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><title>";
  page += escape_html(title) + " " + escape_html(document.invoice_number);
  page += "</title><style>";
  page += kStyle;
  page += "</style></head><body><main class=\"invoice\">";

  page += "<header class=\"invoice-header\"><div><div class=\"shop\">" + escape_html(inputs.shop_name) + "</div>";
  // The free header text stands in for a missing issuer address and is dropped when there is one.
  // A blank text gives no div at all.
  if (!inputs.issuer.address && inputs.header_text && !trim_white_space(*inputs.header_text).empty()) {
    page += "<div class=\"shop-header\">" + header_lines_html(*inputs.header_text) + "</div>";
  }
  page += "<h1>" + escape_html(title) + "</h1></div>";
  if (qr_in_header) page += qr_html;
  page += "</header>";

  page += "<section class=\"invoice-section invoice-meta meta\">" + cell("NUMERO", document.invoice_number) +
          cell("FECHA", inputs.issued_at_text) + cell("PEDIDO", document.order_group_number) + "</section>";

  for (const auto& line : inputs.rectification_lines) page += "<p>" + escape_html(line) + "</p>";

  page += "<section class=\"invoice-section invoice-parties\"><div class=\"party\"><h2>Datos del emisor</h2>";
  page += issuer_html(inputs.issuer, document.tax_id);
  page += "</div><div class=\"party client\"><h2>Datos del cliente</h2><div class=\"client-grid\">";
  // Postal code and city share one cell, joined by a space: 28001 and Madrid give "28001 Madrid".
  // With both missing, the cell holds a single space.
  page += cell("Nombre", recipient->name) + cell("NIF/NIE/CIF", recipient->tax_id) +
          cell("Direccion", recipient->address) +
          cell("Ciudad", recipient->postal_code.value_or("") + " " + recipient->city.value_or(""));
  if (auto email = invoice_html_labelled_value("Email", document.client_email)) page += *email;
  page += "</div></div></section>";

  page += "<section class=\"invoice-section invoice-lines\"><table class=\"items\"><colgroup><col class=\"item-name\" "
          "/><col class=\"item-quantity\" /><col class=\"item-price\" /><col class=\"item-total\" "
          "/></colgroup><thead><tr><th>Producto</th><th>Cant.</th><th>Precio</th><th>Total</th></tr></thead><tbody>";
  for (const auto& item : document.items) page += invoice_html_line_row(item);
  page += "</tbody></table></section>";

  page += "<section class=\"invoice-closing\"><section class=\"invoice-summary\">";
  auto tax_rows = tax_rows_html(document.tax_breakdown, *tax_label);
  // The rows can be empty although tax_breakdown is not, since rows with zero amounts are skipped.
  // In that case the table is left out, heading included, and the section stays empty.
  if (!tax_rows.empty()) {
    page += "<table class=\"tax\"><thead><tr><th>" + escape_html(*tax_label) +
            "</th><th>Tipo</th><th>Base</th><th>Cuota</th></tr></thead><tbody>";
    for (const auto& row : tax_rows) page += row;
    page += "</tbody></table>";
  }
  page += "</section><section class=\"invoice-final-summary\">";
  for (const auto& number : inputs.gift_card_numbers) page += "<p>TARJETA REGALO: " + escape_html(number) + "</p>";
  page += "<div class=\"invoice-total-row\"><span>Total</span><strong class=\"total-amount\">" +
          escape_html(format_money_cents(document.total_amount)) + " EUR</strong></div></section></section>";
  if (qr && !qr_in_header) page += qr_html;
  // append_card_slips_to_invoice_html looks for this closing main tag to insert the slips, so the
  // page must keep it in exactly this form.
  page += "</main></body></html>";
  return page;
}

// Reads run in sequence and the first failure ends the call. The trimmed location is used for the
// order and the settings alike, so spaces around the name do not matter.
Result<std::string> render_order_invoice_html(crud::CrudContext& ctx, const InvoicePageRequest& request,
                                              const std::optional<std::string>& header_text) {
  std::string location(trim_white_space(request.location_name));
  if (location.empty()) return new_app_error(errc::INVALID_INPUT, "location_name is required");
  VELMORA_ASSIGN_OR_RETURN(auto loaded, load_order_document(ctx, location, request.order_id));
  if (!loaded) return new_app_error(errc::INVALID_INPUT, "order does not exist");
  const OrderDocument& document = *loaded;
  // build_invoice_page checks the code again, but this earlier check gives an unreadable stored
  // number a different error: db_unavailable here, INVALID_INPUT there. It also refuses tickets
  // before the settings are read.
  auto code = parse_invoice_code_of_number(document.invoice_number);
  if (!code) return db_unavailable(std::move(code).error());
  if (!is_full_invoice_code(*code)) {
    return new_app_error(errc::INVALID_INPUT, "invoice HTML is only supported for full invoices");
  }
  InvoicePageInputs inputs;
  inputs.header_text = header_text;
  // The shop name is read before the issuer because load_invoice_issuer takes it as an argument.
  VELMORA_ASSIGN_OR_RETURN(inputs.shop_name, require_store_setting(ctx, location, "shop_name"));
  VELMORA_ASSIGN_OR_RETURN(inputs.issuer, load_invoice_issuer(ctx, location, inputs.shop_name));
  // The same zone is used for the issue time and for the dates in the rectification lines, so both
  // follow the store's calendar.
  VELMORA_ASSIGN_OR_RETURN(auto zone, read_store_timezone(ctx, location));
  auto issued = format_receipt_time(document.created_at, zone);
  if (!issued) return db_unavailable(std::move(issued).error());
  inputs.issued_at_text = std::move(*issued);
  VELMORA_ASSIGN_OR_RETURN(inputs.rectification_lines, load_rectification_lines(ctx, document, zone));
  VELMORA_ASSIGN_OR_RETURN(inputs.gift_card_numbers, list_used_gift_cards(ctx, document));
  auto page = build_invoice_page(document, inputs);
  // What is left to fail here concerns the document's content, such as an incomplete client or an
  // unknown tax type.
  if (!page) return new_app_error(errc::INVALID_INPUT, std::move(page).error());
  return std::move(*page);
}

Result<std::optional<std::string>> read_terminal_header_text(crud::CrudContext& ctx,
                                                             const db::TerminalContext& terminal) {
  // The setting is stored per terminal, so two terminals of one location can print different
  // header texts.
  VELMORA_ASSIGN_OR_RETURN(
      auto value, read_setting(ctx, terminal_setting_owner(terminal.location_name, terminal.terminal_id), "header_text"));
  if (!value) return new_app_error(errc::RUNTIME_STATE_INVALID, "header_text is required");
  auto trimmed = trim_white_space(*value);
  // A blank value is a valid choice of no header text, while a missing row was already refused
  // above.
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(trimmed));
}

}  // namespace velmora::orders
