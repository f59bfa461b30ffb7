#pragma once

// Routines the thermal receipts share: summary rows, indented lines,
// deduction and money rows, the collected line, wide money texts and the
// receipt time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "orders/model/print_rows.hpp"
#include "print/thermal_document.hpp"

namespace velmora::orders {

// A label and a value printed as one KeyValue line.
using SummaryRow = PrintRow;

// Store-local "%Y-%m-%d %H:%M" of a stored timestamp; otherwise
// "invalid receipt timestamp: {conversion's message}".
TextResult<std::string> format_receipt_time(std::string_view stored, std::string_view zone_name);

// One KeyValue line per row (gap 1, right width the value's columns);
// "PENDIENTE" is bold and Large, every other row Medium.
void push_summary_rows(print::ThermalDocument& doc, const std::vector<SummaryRow>& rows);

// One left Normal line per text, the text behind two blanks (indented_text_rows).
void push_indented_lines(print::ThermalDocument& doc, const std::vector<std::string>& texts);

// Adds the amount to the running difference; a non-zero amount adds the row
// (label, "{-amount} EUR").
void push_deduction_row(std::vector<SummaryRow>& rows, WideAmount& difference, std::string_view label,
                        std::int64_t amount);

// (label, "{amount} EUR").
SummaryRow money_row(std::string_view label, std::int64_t amount);

// "COBRADO" with the right text, bold, Medium.
void push_collected_line(print::ThermalDocument& doc, std::string right, unsigned right_width);

// The money text of a 128-bit amount; outside 64 bits DB_RUNTIME_UNAVAILABLE
// "integer overflow".
Result<std::string> wide_money_text(WideAmount amount);
// The same amount as Cents, with the same error.
Result<Cents> wide_cents(WideAmount amount);

}  // namespace velmora::orders
