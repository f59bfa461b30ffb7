/*
 * Pins the exact rows the print code gives for fixed inputs: amounts, deductions, taxes, label
 * numbers and source tickets. The tests share no state. Whole result lists are compared, so a
 * changed order, a lost row or a single different character fails the test.
 */
#include "orders/model/print_rows.hpp"

#include <gtest/gtest.h>

namespace velmora::orders {
namespace {

TEST(PrintRows, AmountsAndDeductions) {
  // Only PAGADO survives: the zero amount, the negative amount and the row without a label are
  // left out.
  EXPECT_EQ(positive_amount_rows({{"PAGADO", "12.00"}, {"PENDIENTE", "0.00"}, {"X", "-1.00"}, {std::nullopt, "5.00"}}),
            (std::vector<PrintRow>{{"PAGADO", "12.00 EUR"}}));
  // A deduction of 0 drops its row together with its detail line. The sign flips on print, so 1000
  // cents become -10.00 and -300 become 3.00.
  EXPECT_EQ(deduction_rows({{"DESCUENTO TOTAL", 0, {{"  10%", ""}}},
                            {"TARJETA REGALO", 1000, {}},
                            {"SALDO CLIENTE", 250, {}},
                            {"DESCUENTO TOTAL", 300, indented_text_rows({"Cliente fiel"})},
                            {"AJUSTE", -300, {}}}),
            (std::vector<PrintRow>{{"TARJETA REGALO", "-10.00 EUR"},
                                   {"SALDO CLIENTE", "-2.50 EUR"},
                                   {"DESCUENTO TOTAL", "-3.00 EUR"},
                                   {"  Cliente fiel", ""},
                                   {"AJUSTE", "3.00 EUR"}}));
  EXPECT_TRUE(indented_text_rows({}).empty());
  // A paid sum past 64 bits prints whole.
  EXPECT_EQ(positive_amount_rows({{"PAGADO", WideCents{WideAmount{INT64_MAX} + 1}}}),
            (std::vector<PrintRow>{{"PAGADO", "92233720368547758.08 EUR"}}));
}

TEST(PrintRows, TaxRowsDropEmptyRates) {
  std::vector<CheckoutTaxBreakdownRecord> lines{
      {"21.00", "8.26", "1.74"}, {"10.00", "0.00", "0.00"}, {"0.00", "5.00", "0.00"}, {"10.50", "1.00", "0.11"},
      {"5.25", "2.00", "0.11"}};
  // The 10% rate has neither base nor tax and goes, while 0% stays for its base of 5.00. Trailing
  // zeros of the rate are cut, 10.50 to 10.5.
  EXPECT_EQ(tax_rows_thermal(lines, "IVA"), (std::vector<TaxPrintRow>{{"IVA 21%", "8.26 EUR", "1.74 EUR"},
                                                                     {"IVA 0%", "5.00 EUR", "0.00 EUR"},
                                                                     {"IVA 10.5%", "1.00 EUR", "0.11 EUR"},
                                                                     {"IVA 5.25%", "2.00 EUR", "0.11 EUR"}}));
  // The HTML row keeps both decimals of the rate and escapes the label.
  EXPECT_EQ(tax_rows_html({lines[0], lines[1]}, "A&B"),
            (std::vector<std::string>{"<tr><td>A&amp;B</td><td>21.00%</td><td>8.26 EUR</td><td>1.74 EUR</td></tr>"}));
}

TEST(PrintRows, LabelNumbersAndSourceTickets) {
  std::vector<LabelLine> lines{{{1, 2}}, {{3}}};
  using Pairs = std::vector<std::pair<std::int64_t, std::size_t>>;
  // The second number of each pair is the index of the line that the label number came from.
  EXPECT_EQ(expand_label_numbers(lines, std::nullopt), (Pairs{{1, 0}, {2, 0}, {3, 1}}));
  EXPECT_EQ(expand_label_numbers(lines, 2), (Pairs{{2, 0}}));
  EXPECT_EQ(expand_label_numbers(lines, 9), Pairs{});
  // 3000000000 is above the signed 32-bit maximum of 2147483647, so it must pass through
  // unchanged.
  EXPECT_EQ(expand_label_numbers({{{3000000000}}}, std::uint32_t{3000000000}), (Pairs{{3000000000, 0}}));
  EXPECT_EQ(collect_source_ticket_numbers({{12}, {std::nullopt}, {12}, {7}}), (std::vector<std::int64_t>{12, 12, 7}));
}

}  // namespace
}  // namespace velmora::orders
