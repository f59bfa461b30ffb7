/*
 * Turns rows and sums that are already loaded into what the order projections hand out: a narrowed
 * document list, refund sums as text, a filter value and label markup. The functions share no
 * state and can be called in any order. Only the money conversion reports failure through a
 * Result, and only the document filter changes its argument.
 */
#include "orders/reads/order_projection_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velmora::orders {

void keep_documents_of_location(std::vector<rows::orders_Row>& documents, std::string_view location_name) {
  // The whole name must match, so "Centro " with a trailing space is dropped when "Centro" is
  // asked for.
  std::erase_if(documents, [&](const rows::orders_Row& d) { return d.location_name != location_name; });
}

Result<std::vector<RefundItemMoneyTexts>> refund_item_money_texts(const std::vector<RefundItemSums>& items) {
  std::vector<RefundItemMoneyTexts> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto first = narrow_wide_money(item.first);
    // One sum that does not fit ends the whole call, so a caller gets all the lines or none.
    if (!first) return new_app_error(errc::INVALID_INPUT, std::move(first).error());
    auto second = narrow_wide_money(item.second);
    if (!second) return new_app_error(errc::INVALID_INPUT, std::move(second).error());
    out.push_back({item.order_item_id, format_money_cents(*first), format_money_cents(*second)});
  }
  return out;
}

std::vector<boost::json::value> invoice_type_filter_value(InvoiceType type) {
  return {boost::json::value(enum_text(type))};
}

std::string garment_label_section(const GarmentLabel& label) {
  std::string garment;
  // Lines are joined raw and escaped once in the format call below. The separator waits until
  // there is text, so "Camisa" and "Azul" give "Camisa · Azul".
  for (const auto& line : label.text_lines) {
    if (!garment.empty()) garment += " · ";
    garment += line;
  }
  std::string second;
  // The extra text brings the second date with it, whatever show_second_date says.
  if (label.extra_text) {
    second = escape_html(label.second_date) + " " + escape_html(*label.extra_text);
  } else if (label.show_second_date) {
    second = escape_html(label.second_date);
  }
  // second was escaped where it was built; escaping it again here would show its entities as text.
  return fmt::format(
      "<section class=\"label\"><div class=\"top\"><span class=\"number\">Nº {}</span><span class=\"piece\">{}/{}"
      "</span></div><div class=\"barcode\">{}</div><div class=\"garment\">{}</div><div class=\"client\">{}</div>"
      "<div class=\"dates\"><span>Recibido {}</span><span>{}</span></div></section>",
      label.ticket_number, label.piece, label.piece_count, label.barcode_svg, escape_html(garment),
      escape_html(label.client_text.value_or("")), escape_html(label.received_date), second);
}

}  // namespace velmora::orders
