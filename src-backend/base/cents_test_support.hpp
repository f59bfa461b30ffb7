/*
 * Lets test assertions compare amounts with text and print them in quotes, by formatting the
 * amount first.
 */
#pragma once

// Tests compare amounts with their wire texts: EXPECT_EQ(sale.total_amount, "12.50").

#include <ostream>
#include <string>

#include "base/money.hpp"

namespace velmora {

// The texts must match exactly: an amount formatted as "12.50" does not equal "12.5".
inline bool operator==(Cents amount, const char* text) { return format_money_cents(amount) == text; }
inline bool operator==(Cents amount, const std::string& text) { return format_money_cents(amount) == text; }

// GoogleTest finds this through the argument's namespace.
inline void PrintTo(Cents amount, std::ostream* out) { *out << '"' << format_money_cents(amount) << '"'; }

inline bool operator==(WideCents amount, const char* text) { return format_money_wide(amount) == text; }
inline bool operator==(WideCents amount, const std::string& text) { return format_money_wide(amount) == text; }

inline void PrintTo(WideCents amount, std::ostream* out) { *out << '"' << format_money_wide(amount) << '"'; }

}  // namespace velmora
