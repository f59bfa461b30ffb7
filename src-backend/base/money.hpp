#pragma once

// Money in cents and hundredths, with 128-bit products and sums.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmora {

// Amounts are cents; quantities, percentages and tax rates are hundredths.
// Products and sums go through 128-bit integers.
using WideAmount = __int128;

// An amount of money in cents, as records and wire records hold it; its JSON
// form is the canonical decimal text (json_value_codecs.hpp).
struct Cents {
  std::int64_t value = 0;
  constexpr Cents() = default;
  constexpr explicit Cents(std::int64_t v) : value(v) {}
  // A canonical literal ("12.50", "-0.05"), read when compiling; any other
  // text does not compile.
  template <std::size_t N>
  consteval Cents(const char (&text)[N]) : value(literal_value(std::string_view(text, N - 1))) {}
  friend constexpr bool operator==(Cents, Cents) = default;
  friend constexpr auto operator<=>(Cents, Cents) = default;

 private:
  static consteval std::int64_t literal_value(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.size() < 4 || text[text.size() - 3] != '.') throw "not a canonical money literal";
    std::int64_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i == text.size() - 3) continue;
      if (text[i] < '0' || text[i] > '9') throw "not a canonical money literal";
      units = units * 10 + (text[i] - '0');
    }
    return negative ? -units : units;
  }
};

// A sum of money in cents that may pass 64 bits (the totals of rows stored
// before money was bounded); its JSON form is the canonical decimal text,
// written whole (format_money_wide).
struct WideCents {
  WideAmount value = 0;
  constexpr WideCents() = default;
  constexpr explicit WideCents(WideAmount v) : value(v) {}
  template <std::size_t N>
  consteval WideCents(const char (&text)[N]) : value(Cents(text).value) {}
  friend constexpr bool operator==(WideCents, WideCents) = default;
  friend constexpr auto operator<=>(WideCents, WideCents) = default;
};

inline constexpr std::string_view kDecimalNotFinite = "decimal must be a finite number";
inline constexpr std::string_view kDecimalOutOfRange = "decimal is out of range";
inline constexpr std::string_view kIntegerOverflow = "integer overflow";
inline constexpr std::string_view kRatioDenominatorNotPositive = "money ratio denominator must be positive";
inline constexpr std::string_view kRatioOutOfRange = "money ratio is out of range";

// Decimal text ("12.5", " -.05 ", "+3.456") to hundredths; a third fraction
// digit rounds half away from zero, further digits are ignored.
TextResult<std::int64_t> parse_decimal_cents(std::string_view text);

// Canonical text: optional "-", units, ".", two digits ("0.05", "-1234.50").
std::string format_money_cents(std::int64_t cents);

inline std::string format_money_cents(Cents cents) { return format_money_cents(cents.value); }

// For texts canonical by construction (constants, formatted amounts).
// Throws std::logic_error("canonical decimal") when the text does not parse.
std::int64_t parse_money_literal(std::string_view text);

// parse_money_literal as Cents.
inline Cents money_literal(std::string_view text) { return Cents{parse_money_literal(text)}; }

// parse_decimal_cents then format_money_cents ("21" -> "21.00").
TextResult<std::string> canonicalize_decimal_text(std::string_view text);

// The value when it fits 64 bits, else "integer overflow".
TextResult<std::int64_t> narrow_wide_money(WideAmount value);

// numerator / denominator rounded half away from zero; denominator must be > 0.
TextResult<WideAmount> divide_money_wide(WideAmount numerator, WideAmount denominator);

// divide_money_wide narrowed to 64 bits ("money ratio is out of range").
TextResult<std::int64_t> divide_money(WideAmount numerator, WideAmount denominator);

// a * b / 100, rounded as divide_money (cents x hundredths -> cents).
TextResult<std::int64_t> multiply_money_hundredths(std::int64_t a, std::int64_t b);

// Spreads `total` over shares proportional to the weights (truncated toward
// zero, the remainder on the last share). The shares always add up to the
// total: a zero weight sum puts the whole total on the last share. Weights
// whose sum equals the total are returned unchanged; no weights, no shares.
std::vector<std::int64_t> split_amount_by_weights(std::int64_t total, std::vector<std::int64_t> weights);

// Sum of 64-bit values in 128 bits, narrowed at the end ("integer overflow").
TextResult<std::int64_t> sum_money(const std::vector<std::int64_t>& values);

// format_money_cents for a 128-bit value (a sum that may not fit 64 bits).
std::string format_money_wide(WideAmount cents);
inline std::string format_money_wide(WideCents cents) { return format_money_wide(cents.value); }

// The kinds of money taken in, each with one limit on its magnitude.
enum class MoneyKind { CashAmount, LinePrice, LineTotal, DocumentTotal, Payment, TopUp, Balance, GiftCardAmount };

// The largest magnitude of each kind, in cents.
constexpr std::int64_t money_limit_cents(MoneyKind kind) {
  switch (kind) {
    case MoneyKind::CashAmount: return 999'999'999;  // 9999999.99
    case MoneyKind::LinePrice:
    case MoneyKind::LineTotal:
    case MoneyKind::DocumentTotal:
    case MoneyKind::Payment:
    case MoneyKind::TopUp:
    case MoneyKind::Balance:
    case MoneyKind::GiftCardAmount: return 9'999'999'999;  // 99999999.99
  }
  return 0;
}

constexpr bool within_money_limit(WideAmount cents, MoneyKind kind) {
  return cents <= money_limit_cents(kind) && cents >= -money_limit_cents(kind);
}

// "{member} is too large" beyond the kind's limit (either sign); the second
// form as INVALID_INPUT.
TextResult<void> check_money_limit_text(WideAmount cents, MoneyKind kind, std::string_view member);
Result<void> check_money_limit(WideAmount cents, MoneyKind kind, std::string_view member);

}  // namespace velmora
