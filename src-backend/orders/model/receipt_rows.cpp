/*
 * Turns receipt values into label-and-value rows, and rows into blocks appended to a thermal
 * document. The functions keep no state: the caller owns the document, the row list and the
 * running difference, and the order of the calls is the order on paper. Wide amounts pass a
 * narrowing check before they become money text or Cents.
 */
#include "orders/model/receipt_rows.hpp"

#include <fmt/format.h>

#include "base/store_time.hpp"
#include "print/thermal_text.hpp"

namespace velmora::orders {

TextResult<std::string> format_receipt_time(std::string_view stored, std::string_view zone_name) {
  auto text = format_stored_time_in_zone(stored, zone_name, "%Y-%m-%d %H:%M");
  if (!text) return Failure{fmt::format("invalid receipt timestamp: {}", text.error())};
  return std::move(text).value();
}

void push_summary_rows(print::ThermalDocument& doc, const std::vector<SummaryRow>& rows) {
  for (const auto& row : rows) {
    // The row is recognised by its exact label, so changing the PENDIENTE text on one side only
    // would lose the emphasis without any error.
    const bool due = row.left == "PENDIENTE";
    print::push_thermal_key_value(doc, row.left, row.right, print::thermal_text_columns(row.right), 1, due ? 1 : 0,
                                  due ? print::ThermalTextSize::Large : print::ThermalTextSize::Medium);
  }
}

void push_indented_lines(print::ThermalDocument& doc, const std::vector<std::string>& texts) {
  for (const auto& row : indented_text_rows(texts)) {
    print::push_thermal_text(doc, row.left, print::ThermalTextAlign::Left, 0, print::ThermalTextSize::Normal);
  }
}

void push_deduction_row(std::vector<SummaryRow>& rows, WideAmount& difference, std::string_view label,
                        std::int64_t amount) {
  // Also runs for a zero amount, where the sum stays as it is and deduction_rows gives no row. An
  // amount of 250 raises the difference by 250 and prints as -2.50 EUR.
  difference += amount;
  auto built = deduction_rows({{std::string(label), amount, {}}});
  rows.insert(rows.end(), built.begin(), built.end());
}

SummaryRow money_row(std::string_view label, std::int64_t amount) {
  return {std::string(label), eur_text(format_money_cents(amount))};
}

void push_collected_line(print::ThermalDocument& doc, std::string right, unsigned right_width) {
  // The width comes from the caller here, while push_summary_rows measures it for each row.
  print::push_thermal_key_value(doc, "COBRADO", std::move(right), right_width, 1, 1, print::ThermalTextSize::Medium);
}

Result<std::string> wide_money_text(WideAmount amount) {
  auto narrow = narrow_wide_money(amount);
  // An amount outside 64 bits ends in an error, so no cut-off figure reaches the receipt.
  if (!narrow) return db_unavailable(std::string(kIntegerOverflow));
  return format_money_cents(*narrow);
}

Result<Cents> wide_cents(WideAmount amount) {
  auto narrow = narrow_wide_money(amount);
  if (!narrow) return db_unavailable(std::string(kIntegerOverflow));
  return Cents{*narrow};
}

}  // namespace velmora::orders
