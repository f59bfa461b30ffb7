/*
 * Turns amounts, deductions, taxes and label numbers into text rows for printing. Each builder
 * walks its input once, keeps the order, drops entries with nothing to show and returns a new
 * list, so none shares state with another. Amounts go through the money formatters and mostly
 * through eur_text. Tax lines come in two forms, thermal and HTML, which use the same has_tax
 * filter and so list the same lines.
 */
#include "orders/model/print_rows.hpp"

#include <fmt/format.h>

#include "base/money.hpp"
#include "base/text.hpp"

namespace velmora::orders {
namespace {

// Either value is enough, so a zero-rate line with a taxable base is still printed.
bool has_tax(const CheckoutTaxBreakdownRecord& line) {
  return line.taxable_base.value != 0 || line.tax_amount.value != 0;
}

}  // namespace

std::string eur_text(std::string_view amount) { return fmt::format("{} EUR", amount); }

std::string short_rate_text(std::string_view rate) {
  if (rate.ends_with(".00")) return std::string(rate.substr(0, rate.size() - 3));
  // The point is required so that a whole rate keeps its zero: "20" stays "20".
  if (rate.ends_with('0') && rate.find('.') != std::string_view::npos)
    return std::string(rate.substr(0, rate.size() - 1));
  return std::string(rate);
}

std::vector<PrintRow> positive_amount_rows(const std::vector<AmountEntry>& entries) {
  std::vector<PrintRow> out;
  for (const auto& e : entries) {
    // Entries without a label and amounts of zero or less give no row.
    if (e.label && e.amount.value > 0) out.push_back({*e.label, eur_text(format_money_wide(e.amount))});
  }
  return out;
}

std::vector<PrintRow> deduction_rows(const std::vector<DeductionEntry>& entries) {
  std::vector<PrintRow> out;
  for (const auto& e : entries) {
    // Skipping a zero deduction skips its detail rows too.
    if (e.cents == 0) continue;
    // INT64_MIN has no negation; no deduction comes near it.
    out.push_back({e.label, eur_text(format_money_cents(e.cents == INT64_MIN ? INT64_MAX : -e.cents))});
    out.insert(out.end(), e.details.begin(), e.details.end());
  }
  return out;
}

// Two leading spaces set the text under the row above; the right side stays empty.
std::vector<PrintRow> indented_text_rows(const std::vector<std::string>& texts) {
  std::vector<PrintRow> out;
  for (const auto& t : texts) out.push_back({"  " + t, ""});
  return out;
}

std::vector<TaxPrintRow> tax_rows_thermal(const std::vector<CheckoutTaxBreakdownRecord>& lines,
                                          std::string_view tax_name) {
  std::vector<TaxPrintRow> out;
  for (const auto& line : lines) {
    if (!has_tax(line)) continue;
    out.push_back({fmt::format("{} {}%", tax_name, short_rate_text(line.tax_rate)), eur_text(format_money_cents(line.taxable_base)),
                   eur_text(format_money_cents(line.tax_amount))});
  }
  return out;
}

// Unlike the thermal rows, the rate is printed in full, as "21.00%". Texts are escaped because
// they go straight into markup.
std::vector<std::string> tax_rows_html(const std::vector<CheckoutTaxBreakdownRecord>& lines,
                                       std::string_view tax_name) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (!has_tax(line)) continue;
    out.push_back(fmt::format("<tr><td>{}</td><td>{}%</td><td>{} EUR</td><td>{} EUR</td></tr>",
                              escape_html(tax_name), escape_html(line.tax_rate), escape_html(format_money_cents(line.taxable_base)),
                              escape_html(format_money_cents(line.tax_amount))));
  }
  return out;
}

// Lines {5, 6} and {6} give (5,0), (6,0), (6,1); asking for 6 keeps the last two. A number on no
// line gives an empty list.
std::vector<std::pair<std::int64_t, std::size_t>> expand_label_numbers(const std::vector<LabelLine>& lines,
                                                                       std::optional<std::int64_t> requested) {
  std::vector<std::pair<std::int64_t, std::size_t>> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::int64_t number : lines[i].label_numbers) {
      if (!requested || number == *requested) out.emplace_back(number, i);
    }
  }
  return out;
}

// Lines without a number are skipped; repeated numbers stay repeated.
std::vector<std::int64_t> collect_source_ticket_numbers(const std::vector<SourceTicketView>& lines) {
  std::vector<std::int64_t> out;
  for (const auto& line : lines) {
    if (line.source_ticket_number) out.push_back(*line.source_ticket_number);
  }
  return out;
}

}  // namespace velmora::orders
