/*
 * Declares plain input and output records for the row builders, which take them by const reference
 * and return new rows. The inputs hold only the fields a builder reads, so a caller copies these
 * out of its own records first. The output rows are finished text and compare by value.
 */
#pragma once

// Row builders of the printed orders: amount, deduction, tax and label rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/money.hpp"
#include "orders/model/checkout_records.hpp"

namespace velmora::orders {

struct PrintRow {
  std::string left;
  std::string right;
  friend bool operator==(const PrintRow&, const PrintRow&) = default;
};

// The three columns hold the tax name with its rate, the taxable base, and the tax amount.
struct TaxPrintRow {
  std::string left;
  std::string middle;
  std::string right;
  friend bool operator==(const TaxPrintRow&, const TaxPrintRow&) = default;
};

struct AmountEntry {
  // An entry without a label is left out whatever its amount.
  std::optional<std::string> label;
  WideCents amount;  // a sum may pass 64 bits
};

struct DeductionEntry {
  std::string label;
  // Positive for money taken off; the builder adds the minus sign.
  std::int64_t cents = 0;
  // Printed right below the deduction, in this order.
  std::vector<PrintRow> details;
};

// Its position in the list is the line index that expand_label_numbers returns.
struct LabelLine {
  std::vector<std::int64_t> label_numbers;
};

struct SourceTicketView {
  std::optional<std::int64_t> source_ticket_number;
};

// "12.50 EUR".
std::string eur_text(std::string_view amount);
// "21.00" -> "21", "10.50" -> "10.5", "5.25" unchanged.
std::string short_rate_text(std::string_view rate);

std::vector<PrintRow> positive_amount_rows(const std::vector<AmountEntry>& entries);
std::vector<PrintRow> deduction_rows(const std::vector<DeductionEntry>& entries);
std::vector<PrintRow> indented_text_rows(const std::vector<std::string>& texts);
std::vector<TaxPrintRow> tax_rows_thermal(const std::vector<CheckoutTaxBreakdownRecord>& lines,
                                          std::string_view tax_name);
std::vector<std::string> tax_rows_html(const std::vector<CheckoutTaxBreakdownRecord>& lines,
                                       std::string_view tax_name);
// (label number, line index) per number of every line; only `requested` when given.
std::vector<std::pair<std::int64_t, std::size_t>> expand_label_numbers(const std::vector<LabelLine>& lines,
                                                                       std::optional<std::int64_t> requested);
// Input order is kept and duplicates are not merged.
std::vector<std::int64_t> collect_source_ticket_numbers(const std::vector<SourceTicketView>& lines);

}  // namespace velmora::orders
