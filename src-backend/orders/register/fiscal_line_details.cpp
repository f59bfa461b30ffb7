/*
 * Turns order lines, with the total and base shares already allotted to them, into invoice
 * details. Each line's discount is added back and its tax divided out, so the unit price is the
 * one before both. The first line that fails ends the call, and no partial list is returned.
 */
#include "orders/register/fiscal_line_details.hpp"

#include <fmt/format.h>

#include "base/money.hpp"

namespace velmora::orders {
namespace {

constexpr WideAmount kUnitScale = 100'000'000;  // 8 decimals

// Quantities and rates share the hundredths scale: "1.50" gives 150, "21.00" gives 2100.
TextResult<std::int64_t> parse_cents(std::string_view text) { return parse_decimal_cents(text); }

}  // namespace

TextResult<std::string> unit_price_text(std::int64_t base_cents, std::int64_t quantity_hundredths) {
  if (quantity_hundredths == 0) return Failure{std::string("order line quantity is zero")};
  // cents / hundredths is euros per unit; exact in integers, rounded half away from zero.
  WideAmount numerator = WideAmount{base_cents} * kUnitScale;
  WideAmount denominator = quantity_hundredths;
  // The sign moves to the numerator, so a returned line of -1000 cents over -100 hundredths still
  // prices at 10.00.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  auto scaled = divide_money_wide(numerator, denominator);
  if (!scaled) return Failure{std::string(scaled.error())};
  WideAmount value = *scaled;
  bool negative = value < 0;
  if (negative) value = -value;
  auto units = static_cast<unsigned long long>(value / kUnitScale);
  auto fraction = static_cast<unsigned long long>(value % kUnitScale);
  // Without the padding a fraction of 5000000 would lose its leading zero and read .5 instead of
  // .05.
  std::string decimals = fmt::format("{:08}", fraction);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  if (decimals.size() < 2) decimals.resize(2, '0');
  return fmt::format("{}{}.{}", negative ? "-" : "", units, decimals);
}

Result<std::vector<FiscalLineDetail>> build_fiscal_line_details(const std::vector<FiscalLineInput>& lines,
                                                                const std::vector<std::int64_t>& total_shares,
                                                                const std::vector<std::int64_t>& base_shares) {
  // Must come before the loop, which indexes both share lists by line.
  if (total_shares.size() != lines.size() || base_shares.size() != lines.size())
    return db_unavailable("fiscal line shares do not match the lines");
  std::vector<FiscalLineDetail> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    auto quantity = parse_cents(line.quantity);
    auto rate = parse_cents(line.tax_rate);
    if (!quantity || !rate) return db_unavailable("order line amount is not a decimal");
    if (*quantity == 0) return db_unavailable("order line quantity is zero");
    WideAmount gross = WideAmount{line.line_total_amount.value} + line.line_discount_amount.value;
    // A zero or negative rate counts as no tax, leaving the divisor at 10000.
    WideAmount divisor = 10'000 + (*rate < 1 ? 0 : *rate);
    // 9.00 paid plus 1.00 discount at 21.00 is 1000 * 10000 / 12100, rounded to 826 cents.
    auto gross_base = divide_money(gross * 10'000, divisor);
    if (!gross_base) return db_unavailable(std::move(gross_base).error());
    auto unit = unit_price_text(*gross_base, *quantity);
    if (!unit) return db_unavailable(std::move(unit).error());
    // The discount is net of tax and takes up any rounding in the share: 826 - 744 gives 0.82.
    WideAmount line_discount = WideAmount{*gross_base} - base_shares[i];
    auto narrowed = narrow_wide_money(line_discount);
    if (!narrowed) return db_unavailable(std::move(narrowed).error());
    out.push_back({line.name, line.quantity, std::move(*unit), Cents{*narrowed}, Cents{total_shares[i]}});
  }
  return out;
}

}  // namespace velmora::orders
