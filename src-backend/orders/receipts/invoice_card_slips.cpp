/*
 * Reuses the thermal card slip layout for the invoice page. The slips are first written into a
 * thermal document, its blocks are then mapped to slip line elements, and the resulting HTML is
 * put at the end of the page's main element.
 */
#include "orders/receipts/invoice_page.hpp"

#include "orders/model/card_slip_copy.hpp"
#include "orders/receipts/document_text.hpp"

namespace velmora::orders {

std::string append_card_slips_to_invoice_html(std::string page, const std::vector<CardSlip>& slips) {
  if (slips.empty()) return page;
  print::ThermalDocument doc;
  doc.paper_size = print::ThermalPaperSize::Mm80;
  for (const auto& slip : slips) push_card_slip_copy(doc, slip, CardSlipCopy::Customer);
  // A second pass keeps the merchant copies behind all the customer copies.
  for (const auto& slip : slips) {
    if (card_slip_needs_merchant_copy(slip)) push_card_slip_copy(doc, slip, CardSlipCopy::Merchant);
  }
  std::vector<SlipLineElement> lines;
  for (const auto& block : doc.blocks) {
    if (const auto* text = std::get_if<print::ThermalTextBlock>(&block)) {
      lines.push_back({SlipLineKind::Text, text->text,
                       text->align == print::ThermalTextAlign::Center ? SlipAlign::Center : SlipAlign::Left,
                       text->bold != 0});
    } else if (std::holds_alternative<print::ThermalSeparatorBlock>(block)) {
      lines.push_back({SlipLineKind::Rule, {}, SlipAlign::Left, false});
    } else {
      lines.push_back({SlipLineKind::Other, {}, SlipAlign::Left, false});
    }
  }
  std::string section = "<section class=\"invoice-section card-slips\">";
  render_slip_lines_html(lines, section);
  section += "</section></main>";
  // Replaces the 7 characters of the closing tag with the section, which ends in that same tag. A
  // page without the tag comes back unchanged, with the slips left out.
  auto at = page.find("</main>");
  if (at == std::string::npos) return page;
  page.replace(at, 7, section);
  return page;
}

}  // namespace velmora::orders
