#pragma once

// Per-line description, quantity, unit price, discount and total of a fiscal invoice.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"

namespace velmora::orders {

struct FiscalLineInput {
  std::string name;
  std::string quantity;  // canonical two-decimal texts
  std::string tax_rate;
  Cents line_total_amount;
  Cents line_discount_amount;
};

struct FiscalLineDetail {
  std::string description;
  std::string quantity;
  std::string unit_price;
  Cents discount;
  Cents total;
  friend bool operator==(const FiscalLineDetail&, const FiscalLineDetail&) = default;
};

// Euros per unit of a line: cents over hundredths, 8 decimals without
// trailing zeros, at least 2 ("10.00", "2.75333333", "12.50").
TextResult<std::string> unit_price_text(std::int64_t base_cents, std::int64_t quantity_hundredths);

// One detail per line with the total and base shares (cents) spread over the
// lines; share lists of another length than the lines fail, as does a zero
// quantity ("order line quantity is zero"): DB_RUNTIME_UNAVAILABLE.
Result<std::vector<FiscalLineDetail>> build_fiscal_line_details(const std::vector<FiscalLineInput>& lines,
                                                                const std::vector<std::int64_t>& total_shares,
                                                                const std::vector<std::int64_t>& base_shares);

}  // namespace velmora::orders
