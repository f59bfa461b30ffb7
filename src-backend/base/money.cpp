/*
 * Parses, formats, divides and splits money held as whole cents, without floating point. Text
 * becomes an unsigned 128-bit magnitude with a separate sign, and arithmetic runs in 128 bits and
 * is narrowed to 64 at the end, so overflow comes back as a failed result rather than a wrapped
 * number. The divisions share the rounding in divide_money_wide, while split_amount_by_weights
 * truncates and settles the remainder itself.
 */
#include "base/money.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "base/text.hpp"

namespace velmora {
namespace {

using U128 = unsigned __int128;

constexpr WideAmount kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr WideAmount kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr U128 kU128Max = ~U128{0};
// The one 128-bit value whose negation doesn't fit; divide_money_wide refuses it before negating.
constexpr WideAmount kI128Min = static_cast<WideAmount>(U128{1} << 127);

// True for empty text, which lets ".5" through with no units; the parser checks separately for
// missing digits.
bool all_ascii_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool fits_i64(WideAmount v) { return v >= kI64Min && v <= kI64Max; }

std::string failure(std::string_view text) { return std::string(text); }

}  // namespace

TextResult<std::int64_t> parse_decimal_cents(std::string_view text) {
  std::string_view s = trim_white_space(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::size_t point = s.find('.');
  std::string_view units = s.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
  // A point must be followed by a digit, and without a point there must be units: ".5" and "5"
  // pass, while "5.", "-" and empty text fail. A second point lands in the fraction and fails the
  // digit check.
  bool syntax_ok = all_ascii_digits(units) && all_ascii_digits(fraction) &&
                   (point == std::string_view::npos ? !units.empty() : !fraction.empty());
  if (!syntax_ok) return failure(kDecimalNotFinite);

  U128 magnitude = 0;
  for (char c : units) {
    auto digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently and could bring a
    // huge number back into range.
    if (magnitude > (kU128Max - digit) / 10) return failure(kDecimalOutOfRange);
    magnitude = magnitude * 10 + digit;
  }
  unsigned frac = 0;
  if (fraction.size() >= 1) frac += 10 * static_cast<unsigned>(fraction[0] - '0');
  if (fraction.size() >= 2) frac += static_cast<unsigned>(fraction[1] - '0');
  // The carry may make frac 100, which the sum below absorbs: "1.995" gives 1 * 100 + 100 = 200.
  // The sign is applied later, so "-0.005" becomes -1.
  if (fraction.size() >= 3 && fraction[2] >= '5') frac += 1;
  if (magnitude > (kU128Max - frac) / 100) return failure(kDecimalOutOfRange);
  magnitude = magnitude * 100 + frac;

  // The negative side reaches one further, to 2^63; the negation is then done in 128 bits, where
  // that value fits.
  U128 limit = negative ? U128{1} << 63 : (U128{1} << 63) - 1;
  if (magnitude > limit) return failure(kDecimalOutOfRange);
  if (negative) return static_cast<std::int64_t>(-static_cast<WideAmount>(magnitude));
  return static_cast<std::int64_t>(magnitude);
}

std::string format_money_cents(std::int64_t cents) {
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, where a plain minus
  // would overflow.
  std::uint64_t magnitude = cents < 0 ? ~static_cast<std::uint64_t>(cents) + 1 : static_cast<std::uint64_t>(cents);
  std::string out = cents < 0 ? "-" : "";
  out += std::to_string(magnitude / 100);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + magnitude % 100 / 10));
  out.push_back(static_cast<char>('0' + magnitude % 10));
  return out;
}

std::int64_t parse_money_literal(std::string_view text) {
  auto cents = parse_decimal_cents(text);
  if (!cents.ok()) throw std::logic_error("canonical decimal");
  return *cents;
}

TextResult<std::string> canonicalize_decimal_text(std::string_view text) {
  auto cents = parse_decimal_cents(text);
  if (!cents.ok()) return Failure{std::move(cents).error()};
  return format_money_cents(*cents);
}

TextResult<std::int64_t> narrow_wide_money(WideAmount value) {
  if (!fits_i64(value)) return failure(kIntegerOverflow);
  return static_cast<std::int64_t>(value);
}

TextResult<WideAmount> divide_money_wide(WideAmount numerator, WideAmount denominator) {
  if (denominator <= 0) return failure(kRatioDenominatorNotPositive);
  if (numerator == kI128Min) return failure(kRatioOutOfRange);
  U128 magnitude = static_cast<U128>(numerator < 0 ? -numerator : numerator);
  U128 den = static_cast<U128>(denominator);
  // Rounding works on magnitudes, so it is the same for both signs: -250 / 100 gives q = 2 and r =
  // 50, q goes up to 3, and the result is -3.
  U128 q = magnitude / den;
  U128 r = magnitude % den;
  if (r >= den - r) ++q;  // 2r >= den without overflow; ties away from zero
  if (q > static_cast<U128>(std::numeric_limits<WideAmount>::max())) return failure(kRatioOutOfRange);
  WideAmount result = static_cast<WideAmount>(q);
  return numerator < 0 ? -result : result;
}

TextResult<std::int64_t> divide_money(WideAmount numerator, WideAmount denominator) {
  auto wide = divide_money_wide(numerator, denominator);
  if (!wide.ok()) return std::move(wide).error();
  if (!fits_i64(*wide)) return failure(kRatioOutOfRange);
  return static_cast<std::int64_t>(*wide);
}

TextResult<std::int64_t> multiply_money_hundredths(std::int64_t a, std::int64_t b) {
  // The cast must come before the product, which can pass 64 bits. For example, 1999 * 150 / 100 =
  // 2998.5 becomes 2999.
  return divide_money(static_cast<WideAmount>(a) * b, 100);
}

std::vector<std::int64_t> split_amount_by_weights(std::int64_t total, std::vector<std::int64_t> weights) {
  if (weights.empty()) return weights;
  WideAmount sum = 0;
  for (std::int64_t w : weights) sum += w;
  // Comes before the zero check, so weights {5, -5} with a total of 0 are returned as they are,
  // not as zeros.
  if (sum == total) return weights;
  std::vector<std::int64_t> shares(weights.size(), 0);
  if (sum == 0) {
    shares.back() = total;
    return shares;
  }
  // Mixed-sign weights can push a share past 64 bits; then the whole total
  // goes on the last share so the shares still add up.
  auto total_on_last = [&] {
    // Shares already stored by the loop must be cleared, or they would be added on top of the
    // total. Weights {3, -2} with a total of 5 * 10^18 end up here, since the first share would be
    // 1.5 * 10^19.
    std::fill(shares.begin(), shares.end(), 0);
    shares.back() = total;
    return shares;
  };
  WideAmount given = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    WideAmount share = static_cast<WideAmount>(total) * weights[i] / sum;
    if (!fits_i64(share)) return total_on_last();
    shares[i] = static_cast<std::int64_t>(share);
    given += share;
  }
  // Adds what truncation left over: a total of 100 over weights {1, 1, 1} gives 33 each, 99 given,
  // and a last share of 34.
  WideAmount last = shares.back() + (static_cast<WideAmount>(total) - given);
  if (!fits_i64(last)) return total_on_last();
  shares.back() = static_cast<std::int64_t>(last);
  return shares;
}

TextResult<std::int64_t> sum_money(const std::vector<std::int64_t>& values) {
  WideAmount sum = 0;
  // Partial sums may pass 64 bits as long as the final one fits, so the order of the values
  // doesn't matter. No values give 0.
  for (std::int64_t v : values) sum += v;
  return narrow_wide_money(sum);
}

std::string format_money_wide(WideAmount cents) {
  if (fits_i64(cents)) return format_money_cents(static_cast<std::int64_t>(cents));
  U128 magnitude = cents < 0 ? ~static_cast<U128>(cents) + 1 : static_cast<U128>(cents);
  std::string digits;
  // std::to_string takes no 128-bit integers, so digits are collected from the last to the first
  // and appended in reverse. Values that reach this loop are beyond 64 bits, so there is at least
  // one digit.
  for (U128 units = magnitude / 100; units != 0; units /= 10) digits.push_back(static_cast<char>('0' + units % 10));
  std::string out = cents < 0 ? "-" : "";
  out.append(digits.rbegin(), digits.rend());
  out.push_back('.');
  out.push_back(static_cast<char>('0' + magnitude % 100 / 10));
  out.push_back(static_cast<char>('0' + magnitude % 10));
  return out;
}

TextResult<void> check_money_limit_text(WideAmount cents, MoneyKind kind, std::string_view member) {
  // The limit itself is allowed: a LinePrice of 9'999'999'999 passes and 10'000'000'000 fails, and
  // likewise below zero.
  if (within_money_limit(cents, kind)) return {};
  return Failure{std::string(member) + " is too large"};
}

Result<void> check_money_limit(WideAmount cents, MoneyKind kind, std::string_view member) {
  auto checked = check_money_limit_text(cents, kind, member);
  if (!checked) return new_app_error(errc::INVALID_INPUT, std::move(checked).error());
  return {};
}

}  // namespace velmora
