/*
 * Runs tables of inputs and expected results through the money functions: reading decimal text
 * into 64-bit cents, writing it back, dividing, multiplying, splitting and checking limits. Most
 * tables hold either an expected value or an expected error text, and the loops pick the branch by
 * whether the optional value is set. The rows sit on the edges that matter to callers: halves that
 * round away from zero, the 64-bit limits and one step past them, and malformed text. Products and
 * sums use 128-bit WideAmount, so an intermediate may pass 64 bits as long as the narrowed result
 * fits.
 */
#include "base/money.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace velmora {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A row with `cents` set expects success and its `error` is never read; a row with nullopt expects
// exactly that error text.
struct ParseCase {
  std::string_view text;
  std::optional<std::int64_t> cents;  // nullopt: failure `error`
  std::string_view error = {};
};

TEST(MoneyTest, ParseDecimalCents) {
  // The third decimal decides the rounding, half away from zero: "1.235" gives 124, "1.2349" gives
  // 123 and "-0.125" gives -13. Rounding can also push a value out of range:
  // "92233720368547758.075" would round to one cent past kMax. Unicode spaces such as U+00A0 and
  // U+3000 are trimmed at the ends, but U+200B is not a space and fails, as does a space inside
  // the number. A sign or a point needs digits after it, while digits before the point may be
  // missing.
  const ParseCase cases[] = {
      {"12.5", 1250},
      {" 12.50 ", 1250},
      {"\u00a012.50\t\u3000", 1250},
      {"+.5", 50},
      {"-.5", -50},
      {".5", 50},
      {"+5.00", 500},
      {"5", 500},
      {"1.2349", 123},
      {"1.235", 124},
      {"0.125", 13},
      {"-0.125", -13},
      {"0.1249", 12},
      {"0.12499", 12},
      {"0.995", 100},
      {"-0.005", -1},
      {"0.004", 0},
      {"-0", 0},
      {"007", 700},
      {"21", 2100},
      {"92233720368547758.07", kMax},
      {"-92233720368547758.08", kMin},
      {"92233720368547758.08", std::nullopt, kDecimalOutOfRange},
      {"92233720368547758.075", std::nullopt, kDecimalOutOfRange},
      {"-92233720368547758.09", std::nullopt, kDecimalOutOfRange},
      {"999999999999999999999999999999999999999999999", std::nullopt, kDecimalOutOfRange},
      {"12.", std::nullopt, kDecimalNotFinite},
      {".", std::nullopt, kDecimalNotFinite},
      {"-", std::nullopt, kDecimalNotFinite},
      {"", std::nullopt, kDecimalNotFinite},
      {"   ", std::nullopt, kDecimalNotFinite},
      {"1.2.3", std::nullopt, kDecimalNotFinite},
      {"1e3", std::nullopt, kDecimalNotFinite},
      {"12,50", std::nullopt, kDecimalNotFinite},
      {"1 000.00", std::nullopt, kDecimalNotFinite},
      {"\uff11\uff12", std::nullopt, kDecimalNotFinite},
      {"+-1", std::nullopt, kDecimalNotFinite},
      {"--1", std::nullopt, kDecimalNotFinite},
      {"- 5", std::nullopt, kDecimalNotFinite},
      {"+ .5", std::nullopt, kDecimalNotFinite},
      {"5 .0", std::nullopt, kDecimalNotFinite},
      {"1.2349x", std::nullopt, kDecimalNotFinite},
      {"12 \u20ac", std::nullopt, kDecimalNotFinite},
      {"NaN", std::nullopt, kDecimalNotFinite},
      {"inf", std::nullopt, kDecimalNotFinite},
      {"\u200b1", std::nullopt, kDecimalNotFinite},
      // a syntax fault wins over a huge integer part
      {"99999999999999999999999999999999999999999999x", std::nullopt, kDecimalNotFinite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto r = parse_decimal_cents(c.text);
    if (c.cents) {
      // ASSERT leaves the test at once, so a failed result is never dereferenced on the next line;
      // rows after it do not run.
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.cents);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(MoneyTest, FormatAndCanonicalize) {
  // These texts are canonical, with two decimals and no plus sign or grouping, so reading them
  // back must give the same cents. kMin belongs here because its magnitude does not fit in a
  // positive 64-bit integer, which a formatter that simply negates would get wrong.
  const std::pair<std::int64_t, std::string_view> formats[] = {
      {0, "0.00"},       {5, "0.05"},    {-5, "-0.05"},
      {1250, "12.50"},   {-123450, "-1234.50"}, {123456789, "1234567.89"},
      {kMax, "92233720368547758.07"}, {kMin, "-92233720368547758.08"},
  };
  for (const auto& [cents, text] : formats) {
    EXPECT_EQ(format_money_cents(cents), text);
    auto back = parse_decimal_cents(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, cents) << text;
  }
  EXPECT_EQ(*canonicalize_decimal_text("21"), "21.00");
  EXPECT_EQ(*canonicalize_decimal_text("7.5"), "7.50");
  // Trimmed and stripped of its plus sign, 3.456 rounds to 346 cents and is written as "3.46".
  EXPECT_EQ(*canonicalize_decimal_text(" +3.456 "), "3.46");
  // The value rounds to 0 cents before it is written, so no minus sign survives.
  EXPECT_EQ(*canonicalize_decimal_text("-0.001"), "0.00");
  auto bad = canonicalize_decimal_text("x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), kDecimalNotFinite);
}

TEST(MoneyTest, ParseMoneyLiteralThrowsOnBrokenInvariant) {
  EXPECT_EQ(parse_money_literal("21.00"), 2100);
  EXPECT_EQ(parse_money_literal("-0.05"), -5);
  // The exception is caught by hand because its text is checked as well as its type. Here a
  // decimal comma counts as a broken program rule and throws, whereas parse_decimal_cents answers
  // bad text with an error value.
  try {
    (void)parse_money_literal("12,00");
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "canonical decimal");
  }
}

// A Cents literal is read when compiling and agrees with the runtime reader.
TEST(MoneyTest, CentsLiteralsAgreeWithTheMoneyReader) {
  // A wrong value here stops the build instead of failing the run.
  static_assert(Cents("0.00").value == 0);
  static_assert(Cents("-0.05").value == -5);
  static_assert(Cents("12.50").value == 1250);
  static_assert(Cents("92233720368547758.07").value == kMax);
  struct Case {
    Cents literal;
    std::string_view text;
  };
  // The text stands twice in a row on purpose: constexpr makes the compiler read the first into
  // Cents, while parse_money_literal reads the second at run time.
  constexpr Case cases[] = {{"21.00", "21.00"}, {"-1234.50", "-1234.50"}, {"0.01", "0.01"}, {"99999999.99", "99999999.99"}};
  for (const auto& c : cases) EXPECT_EQ(c.literal.value, parse_money_literal(c.text)) << c.text;
}

struct DivideCase {
  WideAmount numerator;
  WideAmount denominator;
  std::optional<std::int64_t> quotient;
  std::string_view error = {};
};

TEST(MoneyTest, DivideRoundsHalfAwayFromZero) {
  // The shift is done in the unsigned type and then converted, giving -2^127. That value has no
  // positive counterpart in 128 bits, so it tests how the division takes the magnitude of its
  // numerator.
  const WideAmount i128_min = static_cast<WideAmount>(static_cast<unsigned __int128>(1) << 127);
  // Halves go away from zero on both sides: 250 / 100 gives 3 and -250 / 100 gives -3, while 249 /
  // 100 gives 2. A zero or negative denominator is refused rather than having its sign moved to
  // the numerator. The last two rows are traced as 12100000 / 12100 = 1000 and 1498500 / 10000 =
  // 149.85, rounded to 150.
  const DivideCase cases[] = {
      {250, 100, 3},
      {-250, 100, -3},
      {249, 100, 2},
      {-249, 100, -2},
      {251, 100, 3},
      {0, 7, 0},
      {1, 3, 0},
      {2, 3, 1},
      {-2, 3, -1},
      {5, 10, 1},
      {-5, 10, -1},
      {251, -100, std::nullopt, kRatioDenominatorNotPositive},
      {251, 0, std::nullopt, kRatioDenominatorNotPositive},
      {i128_min, 1, std::nullopt, kRatioOutOfRange},
      {static_cast<WideAmount>(kMax) + 1, 1, std::nullopt, kRatioOutOfRange},
      {static_cast<WideAmount>(kMin), 1, kMin},
      // base out of a tax-inclusive 12.10 at 21 %
      {static_cast<WideAmount>(1210) * 10000, 10000 + 2100, 1000},
      // 15 % of 9.99
      {static_cast<WideAmount>(999) * 1500, 10000, 150},
  };
  for (const auto& c : cases) {
    auto r = divide_money(c.numerator, c.denominator);
    // The numerator is narrowed to 64 bits for the trace, so i128_min shows as 0 there.
    SCOPED_TRACE(static_cast<long long>(c.numerator));
    if (c.quotient) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.quotient);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The wide form keeps quotients beyond 64 bits.
  auto wide = divide_money_wide(static_cast<WideAmount>(kMax) * 4 + 2, 4);
  ASSERT_TRUE(wide.ok());
  // The quotient is kMax and a half, which rounds up to kMax + 1, one more than divide_money could
  // return.
  EXPECT_TRUE(*wide == static_cast<WideAmount>(kMax) + 1);
  auto max_wide = divide_money_wide(-std::numeric_limits<WideAmount>::max(), 1);
  ASSERT_TRUE(max_wide.ok());
  EXPECT_TRUE(*max_wide == -std::numeric_limits<WideAmount>::max());
}

TEST(MoneyTest, MultiplyAndNarrow) {
  // The second factor counts hundredths: 1050 cents times 2.50 is 1050 * 250 / 100 = 2625.
  EXPECT_EQ(*multiply_money_hundredths(1050, 250), 2625);
  EXPECT_EQ(*multiply_money_hundredths(333, 50), 167);    // 1.665 -> 1.67
  EXPECT_EQ(*multiply_money_hundredths(-333, 50), -167);
  EXPECT_EQ(*multiply_money_hundredths(kMax, 100), kMax);  // product needs 128 bits
  // Twice kMax fits in 128 bits, so the product itself is fine; it is the narrowing of the
  // quotient that fails.
  auto big = multiply_money_hundredths(kMax, 200);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), kRatioOutOfRange);

  EXPECT_EQ(*narrow_wide_money(static_cast<WideAmount>(kMin)), kMin);
  auto over = narrow_wide_money(static_cast<WideAmount>(kMax) + 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), kIntegerOverflow);
  EXPECT_EQ(*sum_money({kMax, 1, -2}), kMax - 1);  // intermediate beyond 64 bits
  // Nothing brings this sum back into range, so it fails, unlike the one above, whose -2 does.
  EXPECT_FALSE(sum_money({kMax, 1}).ok());
}

struct SplitCase {
  std::int64_t total;
  std::vector<std::int64_t> weights;
  std::vector<std::int64_t> shares;
};

TEST(MoneyTest, SplitAmountByWeights) {
  // The shares before the last are truncated toward zero, and the last takes what remains. For
  // 2000 over {250, 250, 499} the weights add up to 999, so the first two shares are 500.5 cut to
  // 500 and the last is 1000. For -100 over {1, 2} the first is -33.3 cut to -33, leaving -67.
  const SplitCase cases[] = {
      {1000, {1, 1, 1}, {333, 333, 334}},
      {-100, {1, 2}, {-33, -67}},
      {700, {300, 400}, {300, 400}},
      {0, {0, 0}, {0, 0}},
      {500, {0, 0}, {0, 500}},            // zero weights: all on the last share
      {500, {5, -5}, {0, 500}},           // zero sum from mixed signs
      {500, {}, {}},
      {1, {1, 1, 1}, {0, 0, 1}},
      {100, {-1, -1}, {50, 50}},
      {2000, {250, 250, 499}, {500, 500, 1000}},
      {kMax, {kMax, kMax}, {kMax / 2, kMax - kMax / 2}},
      {kMin, {1, 1}, {kMin / 2, kMin / 2}},
      // shares past 64 bits from mixed signs fall back to the last share
      {kMax, {kMax, -(kMax - 1)}, {0, kMax}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    auto shares = split_amount_by_weights(c.total, c.weights);
    EXPECT_EQ(shares, c.shares);
    // With at least one weight the shares must add up to the total exactly. An empty list has no
    // share to carry it, so that row is left out. The sum is wide so that adding the shares cannot
    // overflow.
    if (!c.weights.empty()) {
      WideAmount sum = 0;
      for (auto s : shares) sum += s;
      EXPECT_TRUE(sum == c.total);
    }
  }
}

}  // namespace
TEST(MoneyTest, WideSumsFormatBeyondSixtyFourBits) {
  // Held as WideAmount so that i64_max + 900 and -(i64_max + 2) below are computed in 128 bits.
  // Adding 900 cents turns ...758.07 into ...767.07, and the last row is the largest 128-bit
  // value, 2^127 - 1.
  const WideAmount i64_max = std::numeric_limits<std::int64_t>::max();
  const std::pair<WideAmount, std::string_view> cases[] = {
      {0, "0.00"},
      {-5, "-0.05"},
      {i64_max, "92233720368547758.07"},
      {i64_max + 900, "92233720368547767.07"},
      {-(i64_max + 2), "-92233720368547758.09"},
      {static_cast<WideAmount>(~static_cast<unsigned __int128>(0) >> 1), "1701411834604692317316873037158841057.27"},
  };
  for (const auto& [cents, text] : cases) EXPECT_EQ(format_money_wide(cents), text);
}

TEST(MoneyTest, LimitsOfMoneyTakenIn) {
  struct Case {
    WideAmount cents;
    MoneyKind kind;
    bool within;
  } cases[] = {
      {999'999'999, MoneyKind::CashAmount, true},     {1'000'000'000, MoneyKind::CashAmount, false},
      {9'999'999'999, MoneyKind::LinePrice, true},    {10'000'000'000, MoneyKind::LinePrice, false},
      {-9'999'999'999, MoneyKind::LineTotal, true},   {-10'000'000'000, MoneyKind::LineTotal, false},
      {10'000'000'000, MoneyKind::GiftCardAmount, false},
  };
  for (const auto& c : cases) {
    auto checked = check_money_limit(c.cents, c.kind, "amount");
    EXPECT_EQ(checked.ok(), c.within) << static_cast<long long>(c.cents);
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().code.code, "INVALID_INPUT");
      EXPECT_EQ(checked.error().message, "amount is too large");
    }
  }
}

}  // namespace velmora
