/*
 * Checks the line details through build_fiscal_line_details alone, first the computed values and
 * then the refusals with their error code and text.
 */
#include "orders/register/fiscal_line_details.hpp"

#include <gtest/gtest.h>

#include "base/error_catalogue.hpp"

namespace velmora::orders {
namespace {

// The rows cover a plain line, a discounted one whose price does not end, a fractional quantity, a
// return with negative quantity and total, and a negative rate that must act as zero.
TEST(FiscalLineDetails, UnitPriceDiscountAndTotal) {
  struct Case {
    FiscalLineInput line;
    // Shares are in cents, while the amounts in the line are decimal texts.
    std::int64_t total_share, base_share;
    FiscalLineDetail want;
  } cases[] = {
      {{"Camisa", "2.00", "21.00", "24.20", "0.00"}, 2420, 2000, {"Camisa", "2.00", "10.00", "0.00", "24.20"}},
      {{"Abrigo", "3.00", "21.00", "9.00", "1.00"}, 900, 744, {"Abrigo", "3.00", "2.75333333", "0.82", "9.00"}},
      {{"Kilo", "1.50", "0.00", "4.50", "0.50"}, 450, 450, {"Kilo", "1.50", "3.33333333", "0.50", "4.50"}},
      {{"Traje", "1.00", "0.00", "12.50", "0.00"}, 1250, 1250, {"Traje", "1.00", "12.50", "0.00", "12.50"}},
      {{"Vuelta", "-1.00", "21.00", "-12.10", "0.00"}, -1210, -1000, {"Vuelta", "-1.00", "10.00", "0.00", "-12.10"}},
      {{"Tasa", "1.00", "-1.00", "3.00", "0.00"}, 300, 300, {"Tasa", "1.00", "3.00", "0.00", "3.00"}},
  };
  for (const auto& c : cases) {
    auto got = build_fiscal_line_details({c.line}, {c.total_share}, {c.base_share});
    // Stops here on failure, since the next lines dereference the result.
    ASSERT_TRUE(got.ok()) << c.line.name << ": " << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front(), c.want) << c.line.name;
  }
}

// A zero quantity between two valid lines must fail the whole list. The last row has only the base
// shares at the wrong length, so each list's size check is exercised.
TEST(FiscalLineDetails, RefusesWhatCannotBeComputed) {
  FiscalLineInput ok{"A", "1.00", "21.00", "12.10", "0.00"};
  FiscalLineInput zero{"B", "0.00", "21.00", "0.00", "0.00"};
  struct Case {
    std::vector<FiscalLineInput> lines;
    std::vector<std::int64_t> totals, bases;
    std::string_view detail;
  } cases[] = {
      {{ok, zero, ok}, {1, 2, 3}, {1, 2, 3}, "order line quantity is zero"},
      {{ok, ok, ok}, {1, 2}, {1, 2}, "fiscal line shares do not match the lines"},
      {{ok}, {1}, {1, 2}, "fiscal line shares do not match the lines"},
  };
  for (const auto& c : cases) {
    auto got = build_fiscal_line_details(c.lines, c.totals, c.bases);
    ASSERT_FALSE(got.ok()) << c.detail;
    EXPECT_EQ(got.error().code, errc::DB_RUNTIME_UNAVAILABLE);
    EXPECT_EQ(app_error_display(got.error()), c.detail);
  }
}

}  // namespace
}  // namespace velmora::orders
