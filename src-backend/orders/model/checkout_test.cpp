/*
 * Pins down the checkout arithmetic and its refusals with worked amounts. Request lines built by
 * two small helpers go through validation, and the priced lines then feed the totals, where fixed
 * discount and gift card come off first, then the percentage, then the client balance. Other cases
 * call the share calculation directly with amounts beyond 64 bits, or decode JSON bodies to hold
 * the wire form still. Error texts are compared in full, so rewording a message breaks these
 * tests.
 */
#include "orders/model/checkout.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/cents_test_support.hpp"

namespace velmora::orders {
namespace {

// Written without decimals on purpose of the cases below: a priced line must still show the rate
// as "21.00".
const std::vector<std::string> kOneRate{"21"};
// In text order, where "4.00" comes last although it is the lowest rate. With several rates a
// goods line has to name one of them.
const std::vector<std::string> kRates{"10.00", "21.00", "4.00"};

// Builds a catalog line that passes validation with one store rate, so a test can alter a single
// field and know what caused the result.
CheckoutItemInput goods(std::string price, std::string quantity, std::optional<std::string> rate = {},
                        std::optional<std::string> discount = {}) {
  CheckoutItemInput in;
  in.item_id = 1;
  *in.name = "Camisa";
  in.price = std::move(price);
  in.quantity = std::move(quantity);
  in.tax_rate = std::move(rate);
  in.line_discount_percentage = std::move(discount);
  return in;
}

// Builds an adjustment line of quantity 1. A client balance line gets an empty name, which
// validation accepts for that kind, and a gift card number comes padded and in lower case so that
// its normalization is exercised.
CheckoutItemInput deduction(AdjustmentKind kind, std::string price) {
  CheckoutItemInput in;
  *in.name = kind == AdjustmentKind::ClientAmount ? "" : "Descuento";
  in.price = std::move(price);
  in.quantity = "1";
  in.adjustment_kind = kind;
  if (kind == AdjustmentKind::GiftCard) in.gift_card_number = " abcde12345 ";
  return in;
}

// The discount is rounded before anything is derived from it: 33.33% of 30.00 is 9.999, so 10.00,
// which leaves 20.00. At 21% included, 20.00 / 1.21 gives 16.53 and the tax is the rest, 3.47.
// Rate and quantity come back with two decimals.
TEST(CheckoutLine, PricesLineDiscountAndTax) {
  auto line = validate_checkout_item(goods("10.00", "3", {}, "33.33"), kOneRate);
  ASSERT_TRUE(line.ok()) << line.error();
  EXPECT_EQ(line->line.line_total_amount, "20.00");
  EXPECT_EQ(line->line.line_discount_amount, "10.00");
  EXPECT_EQ(line->line.line_subtotal, "16.53");
  EXPECT_EQ(line->line.line_tax_amount, "3.47");
  EXPECT_EQ(line->line.tax_rate, "21.00");
  EXPECT_EQ(line->line.quantity, "3.00");
}

// Every case spoils one thing in an otherwise good line or in the store's rates, and expects the
// exact message for it.
TEST(CheckoutLine, RefusesInOrder) {
  struct Case {
    CheckoutItemInput in;
    std::vector<std::string> rates;
    std::string message;
  };
  auto bad_id = goods("1", "1");
  bad_id.item_id = 0;
  auto typed_with_attrs = goods("1", "1");
  typed_with_attrs.item_id.reset();
  typed_with_attrs.selected_attributes = std::vector<CheckoutSelectedAttributeInput>{{"color", "azul", "1"}};
  auto blank_attr = goods("1", "1");
  blank_attr.selected_attributes = std::vector<CheckoutSelectedAttributeInput>{{" ", "azul", "1"}};
  auto blank_name = goods("1", "1");
  *blank_name.name = "  ";
  auto negative_no_kind = goods("-25.00", "1");
  auto negative_discount = deduction(AdjustmentKind::GiftCard, "-25.00");
  negative_discount.line_discount_percentage = "5";
  // Some values sit just past a limit: quantity "0.004" rounds to 0.00 and counts as zero, and
  // "100.01" is the smallest two-decimal percentage above the range. An adjustment line is refused
  // both for a positive amount and for carrying its own discount.
  const Case cases[] = {
      {bad_id, kOneRate, "item_id must be positive"},
      {blank_attr, kOneRate, "selected attribute key and value are required"},
      {typed_with_attrs, kOneRate, "temporary line must not include catalog selections"},
      {goods("1", "x"), kOneRate, "quantity must be a finite number"},
      {goods("1", "0.004"), kOneRate, "quantity must be greater than zero"},
      {blank_name, kOneRate, "item name is required"},
      {goods("abc", "1"), kOneRate, "price must be a finite number"},
      {goods("1", "1", {}, "-1"), kOneRate, "line_discount_percentage must be between 0 and 100"},
      {goods("1", "1", {}, "100.01"), kOneRate, "line_discount_percentage must be between 0 and 100"},
      {negative_no_kind, kOneRate, "negative order item requires adjustment_kind"},
      {negative_discount, kOneRate, "line_discount_percentage must be zero for adjustment items"},
      {deduction(AdjustmentKind::FixedDiscount, "5.00"), kOneRate, "adjustment item amount must be negative"},
      {goods("1", "1"), {}, "store tax_rates is required"},
      {goods("1", "1"), kRates, "tax_rate is required when store has multiple tax rates"},
      {goods("1", "1", "x"), kRates, "tax_rate must be a finite number"},
      {goods("1", "1", "7"), kRates, "tax_rate is not allowed by store settings"},
  };
  for (const auto& c : cases) {
    auto got = validate_checkout_item(c.in, c.rates);
    ASSERT_FALSE(got.ok()) << c.message;
    EXPECT_EQ(got.error(), c.message);
  }
}

TEST(CheckoutLine, AcceptsEdgeLines) {
  // The half is rounded up before the test against zero, so 0.005 becomes 0.01 and passes, while
  // 0.004 does not.
  auto half = validate_checkout_item(goods("1", "0.005"), kOneRate);
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(half->line.quantity, "0.01");
  // With a single store rate the line's own rate is not consulted: "10.00" is sent and 21.00 is
  // applied.
  auto single = validate_checkout_item(goods("1", "1", "10.00"), kOneRate);
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->line.tax_rate, "21.00");
  // The rate is matched after trimming and formatting, so " 10 " finds "10.00" in the list.
  auto chosen = validate_checkout_item(goods("1", "1", " 10 "), kRates);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->line.tax_rate, "10.00");
  // A deduction takes no rate from the store. Its amount shows up in the total alone, with the
  // subtotal left at zero, because tax is worked out later on what remains of the goods.
  auto card = validate_checkout_item(deduction(AdjustmentKind::GiftCard, "-25.00"), kOneRate);
  ASSERT_TRUE(card.ok()) << card.error();
  EXPECT_EQ(card->line.tax_rate, "0.00");
  EXPECT_EQ(card->line.line_total_amount, "-25.00");
  EXPECT_EQ(card->line.line_subtotal, "0.00");
  EXPECT_EQ(card->line.gift_card_number, "ABCDE12345");
  EXPECT_TRUE(validate_checkout_item(deduction(AdjustmentKind::ClientAmount, "-1.00"), kOneRate).ok());
  auto typed = goods("1", "1");
  typed.item_id.reset();
  // An empty selection list is treated like an absent one, so a line without item_id may send it.
  typed.selected_attributes = std::vector<CheckoutSelectedAttributeInput>{};
  EXPECT_TRUE(validate_checkout_item(typed, kOneRate).ok());
}

// The stored ticket line supplies price, rate, discount, unit and notes; the caller supplies the
// picked quantity and the ticket references. The stored rate satisfies a store with several rates.
// 12.00 x 2.50 is 30.00, less 10% is 27.00.
TEST(CheckoutLine, PickedTicketLineCarriesItsTicket) {
  TicketLineForSale stored;
  stored.item_id = 4;
  stored.name = "Edredón";
  stored.price = "12.00";
  stored.tax_rate = "21.00";
  stored.line_discount_percentage = "10.00";
  stored.notes = " mancha ";
  stored.unit = ItemUnit::Kg;
  auto picked = picked_line_from_ticket_item(stored, "2.50", 31, "ticket-9", 1007);
  EXPECT_EQ(picked.item.open_order_item_id, 31);
  EXPECT_FALSE(picked.item.gift_card_number.has_value());
  EXPECT_FALSE(picked.item.adjustment_kind.has_value());
  auto priced = validate_checkout_item(picked.item, kRates, picked.source);
  ASSERT_TRUE(priced.ok()) << priced.error();
  EXPECT_EQ(priced->open_order_item_id, 31);
  EXPECT_EQ(priced->source_open_order_id, "ticket-9");
  EXPECT_EQ(priced->line.source_ticket_number, 1007);
  EXPECT_EQ(priced->line.unit, ItemUnit::Kg);
  EXPECT_EQ(priced->line.item_id, 4);
  EXPECT_EQ(priced->line.quantity, "2.50");
  EXPECT_EQ(priced->line.tax_rate, "21.00");
  EXPECT_EQ(priced->line.line_total_amount, "27.00");
  EXPECT_EQ(priced->line.notes, "mancha");

  // The picked line passes the line checks like any other.
  auto none = picked_line_from_ticket_item(stored, "0.004", 31, "ticket-9", 1007);
  // Picking does no checking of its own here: the quantity 0.004 is turned down at validation,
  // with the same message as a typed line gets.
  auto refused = validate_checkout_item(none.item, kRates, none.source);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "quantity must be greater than zero");
}

// Quantity and percentage are integers in hundredths: 300 is 3.00 and 1000 is 10.00%. The discount
// takes the sign of the line, so -3000 less -300 is -2700, and dividing by 1.21 gives a base of
// -2231.
TEST(CheckoutLine, PriceLineAmountsSignsTheDiscount) {
  auto neg = price_line_amounts("-10.00", 300, 1000, "21.00");
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(neg->discount, -300);
  EXPECT_EQ(neg->total, -2700);
  EXPECT_EQ(neg->tax_base, -2231);
}

// Validates a list for the totals tests. EXPECT_TRUE is used because the ASSERT macros need a
// function returning void.
std::vector<PricedLine> priced(std::vector<CheckoutItemInput> items, const std::vector<std::string>& rates = kRates) {
  auto lines = validate_checkout_items(items, rates);
  EXPECT_TRUE(lines.ok()) << lines.error();
  return *lines;
}

// The card arrives as a line here and the percentage as text. The percentage applies to what the
// card leaves: 100.00 - 20.00 = 80.00, 10% of it is 8.00, total 72.00. The card line is counted in
// discount_amount and dropped from the resulting lines, so one line remains.
TEST(CheckoutTotals, GiftCardThenPercentage) {
  auto totals = compute_checkout_totals(
      priced({goods("100.00", "1", "21"), deduction(AdjustmentKind::GiftCard, "-20.00")}),
      DeductionTexts{"10.00", {}, {}, {}});
  ASSERT_TRUE(totals.ok()) << totals.error();
  EXPECT_EQ(totals->percent_discount_amount, "8.00");
  EXPECT_EQ(totals->total_amount, "72.00");
  EXPECT_EQ(totals->subtotal, "59.50");
  EXPECT_EQ(totals->tax_amount, "12.50");
  EXPECT_EQ(totals->discount_amount, "28.00");
  EXPECT_EQ(totals->lines.size(), 1u);
}

// 29.99 is shared over goods of 10.00 and 20.00. Truncation gives 9.99 and 19.99, one cent short,
// and that cent raises the 21% share to 20.00. The breakdown lists the highest rate first.
TEST(CheckoutTotals, RemainderCentGoesToHighestRate) {
  auto totals = compute_checkout_totals(priced({goods("10.00", "1", "10"), goods("20.00", "1", "21")}),
                                        DeductionTexts{{}, "0.01", {}, {}});
  ASSERT_TRUE(totals.ok()) << totals.error();
  EXPECT_EQ(totals->total_amount, "29.99");
  std::vector<CheckoutTaxBreakdownRecord> expected{{"21.00", "16.53", "3.47"}, {"10.00", "9.08", "0.91"}};
  EXPECT_EQ(totals->tax_breakdown, expected);
}

// DeductionTexts holds percentage, fixed discount, gift card and client balance, in that order,
// which is not the order of application. From 110.00 come off 5.00 and 20.00, then 10% of 85.00,
// which is 8.50; the balance of 200 is cut to the 76.50 still left.
TEST(CheckoutTotals, AllDeductionsInOrder) {
  auto totals = compute_checkout_totals(priced({goods("100.00", "1", "21"), goods("10.00", "1", "10")}),
                                        DeductionTexts{"10", "5", "20", "200"});
  ASSERT_TRUE(totals.ok()) << totals.error();
  EXPECT_EQ(totals->fixed_discount_amount, "5.00");
  EXPECT_EQ(totals->gift_card_amount_used, "20.00");
  EXPECT_EQ(totals->percent_discount_amount, "8.50");
  EXPECT_EQ(totals->client_amount_used, "76.50");
  EXPECT_EQ(totals->total_amount, "0.00");
  EXPECT_EQ(totals->discount_amount, "110.00");
  // With nothing left to pay, no rate may keep a stray cent of tax.
  for (const auto& row : totals->tax_breakdown) EXPECT_EQ(row.tax_amount, "0.00");
}

// A fixed discount larger than the goods is capped at 30.00 and its other 20.00 becomes the
// remainder. Unused client balance is not a remainder, since the surplus was simply not drawn.
TEST(CheckoutTotals, RemainderOfUnabsorbedDiscounts) {
  auto fixed = compute_checkout_totals(priced({goods("30.00", "1", "21")}), DeductionTexts{{}, "50", {}, {}});
  ASSERT_TRUE(fixed.ok());
  EXPECT_EQ(fixed->fixed_discount_amount, "30.00");
  EXPECT_EQ(fixed->negative_adjustment_remainder_amount, "20.00");
  auto balance = compute_checkout_totals(priced({goods("30.00", "1", "21")}), DeductionTexts{{}, {}, {}, "50"});
  ASSERT_TRUE(balance.ok());
  EXPECT_EQ(balance->negative_adjustment_remainder_amount, "0.00");
  auto tiny = compute_checkout_totals(priced({goods("30.00", "1", "21"), goods("10.00", "1", "10")}),
                                      DeductionTexts{"0.01", {}, {}, {}});
  // 0.01% of 40.00 is 0.4 of a cent and rounds to nothing; that is a valid discount and not an
  // error.
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(tiny->percent_discount_amount, "0.00");
}

// The order-wide percentage reports a negative value with a different message from one above 100,
// unlike the percentage of a line.
TEST(CheckoutTotals, Refusals) {
  auto lines = priced({goods("30.00", "1", "21")});
  struct Case {
    DeductionTexts texts;
    std::string message;
  };
  const Case cases[] = {
      {{"100.01", {}, {}, {}}, "discount_percentage must be between 0 and 100"},
      {{"-1", {}, {}, {}}, "discount_percentage must not be negative"},
      {{{}, "x", {}, {}}, "fixed_discount_amount must be a finite number"},
      {{{}, {}, "-2", {}}, "gift_card_amount_used must not be negative"},
  };
  for (const auto& c : cases) {
    auto got = compute_checkout_totals(lines, c.texts);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.message);
  }
  EXPECT_EQ(compute_request_totals({}, kRates, {}).error(), "order items are required");
  // The sum is positive, 500 - 100 = 400, yet the call is refused: a negative amount under a
  // single rate is enough.
  AmountsByRate negative{{"10.00", 500}, {"21.00", -100}};
  EXPECT_EQ(apply_order_deductions(negative, 0, 0, 0, 0).error(), "the goods must not be negative");
}

// Amounts of a few cents make truncation lose the most. With no fixed discount, 33.33% takes 3 of
// the 10 cents; sharing the other 7 truncates to 0, 0, 0 and 4, so three cents must still be
// handed out for the shares to match the total.
TEST(CheckoutTotals, SharesAlwaysAddUpToTotal) {
  AmountsByRate gross{{"0.00", 1}, {"4.00", 1}, {"10.00", 1}, {"21.00", 7}};
  for (std::int64_t fixed = 0; fixed <= 10; ++fixed) {
    auto applied = apply_order_deductions(gross, fixed, 0, 0, 3333);
    ASSERT_TRUE(applied.ok());
    WideAmount sum = 0;
    for (const auto& [rate, net] : applied->net_by_rate) sum += net;
    EXPECT_EQ(sum, applied->total_amount);
  }
}

// Goods whose product with the total passes 128 bits (lines stored before
// money was bounded) are shared exactly as smaller ones: truncated, the
// remainder cents on the highest rates.
TEST(CheckoutTotals, SharesOfGoodsPast64Bits) {
  // The largest amount a 64-bit count of cents can hold, 92233720368547758.07. Multiples of it are
  // formed as WideAmount and would overflow in 64 bits.
  constexpr WideAmount kLargest = INT64_MAX;
  struct Case {
    const char* name;
    AmountsByRate gross;
    std::int64_t fixed, percentage;
    std::string total;
    std::map<std::string, std::string> net;
  };
  const Case cases[] = {
      {"no deductions", {{"21.00", 3 * kLargest}, {"10.00", kLargest}}, 0, 0, "368934881474191032.28",
       {{"21.00", "276701161105643274.21"}, {"10.00", "92233720368547758.07"}}},
      {"half off, a remainder cent", {{"21.00", 3 * kLargest}, {"10.00", kLargest}}, 0, 5000, "184467440737095516.14",
       {{"21.00", "138350580552821637.11"}, {"10.00", "46116860184273879.03"}}},
      {"three rates, fixed then percentage",
       {{"21.00", 5 * kLargest}, {"10.00", 3 * kLargest}, {"4.00", kLargest}}, 7, 3333, "553429992327397112.70",
       {{"21.00", "307461106848553951.50"}, {"10.00", "184476664109132370.90"}, {"4.00", "61492221369710790.30"}}},
      {"past 100 bits", {{"21.00", (WideAmount{1} << 100) + 3}, {"0.00", WideAmount{1} << 90}}, 1, 1,
       "12687616514134880302934251693.69",
       {{"21.00", "12675238351682065785565535350.58"}, {"0.00", "12378162452814517368716343.11"}}},
  };
  // The half-off case shows the rule: the shares end in .105 and .035 before truncation, and the
  // lost cent goes to the 21% rate, giving .11 and .03.
  for (const auto& c : cases) {
    auto applied = apply_order_deductions(c.gross, c.fixed, 0, 0, c.percentage);
    ASSERT_TRUE(applied.ok()) << c.name << ": " << applied.error();
    EXPECT_EQ(format_money_wide(applied->total_amount), c.total) << c.name;
    // Collected into a map by rate, so the comparison does not depend on the order in which the
    // shares are returned.
    std::map<std::string, std::string> net;
    for (const auto& [rate, amount] : applied->net_by_rate) net[rate] = format_money_wide(amount);
    EXPECT_EQ(net, c.net) << c.name;
  }
  // Two stored lines at the largest price: their total whole, not narrowed.
  auto lines = priced({goods("92233720368547758.07", "1", "21"), goods("92233720368547758.07", "1", "21")});
  // This route returns the wide total by itself, so it succeeds where compute_checkout_totals,
  // which has to fit its results into ordinary amounts, fails for the same lines.
  auto total = compute_checkout_total_wide(lines, "0.00");
  ASSERT_TRUE(total.ok()) << total.error();
  EXPECT_EQ(format_money_wide(*total), "184467440737095516.14");
  EXPECT_FALSE(compute_checkout_totals(lines, {}).ok());  // its tax breakdown does not fit
  // For everyday amounts both routes must agree to the cent. The goods here are 30.00 and 26.25,
  // that is 30.00 less 12.5%, before 33.33% comes off.
  auto ordinary = priced({goods("30.00", "1", "21"), goods("10.00", "3", "10", "12.5")});
  auto wide = compute_checkout_total_wide(ordinary, "33.33");
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(format_money_wide(*wide), format_money_cents(compute_checkout_without_deductions(ordinary, "33.33")->total_amount));
}

// A checkout line's wire form: `name` may be left out, and the array form
// follows the member order, the rate right after the quantity.
TEST(CheckoutLineBody, DecodesNameAndMemberOrder) {
  struct Case {
    const char* body;
    const char* error;  // empty: decodes
  };
  // Leaving name out is accepted but null is not. The two-element array reports length 3 because
  // the missing name is defaulted, and price, at index 3, is the first element that cannot be.
  const Case cases[] = {
      {R"({"price":"1.00","quantity":"1"})", ""},
      {R"({"name":null,"price":"1.00","quantity":"1"})", "invalid type: null, expected a string at line 1 column 12"},
      {R"([null,null,"n","1.00","1","10.00",null,null,null,null,null])", ""},
      {R"([null,null])", "invalid length 3, expected struct CheckoutItemInput with 11 elements at line 1 column 11"},
      {R"({"x":1})",
       "unknown field `x`, expected one of `open_order_item_id`, `item_id`, `name`, `price`, `quantity`, `tax_rate`, "
       "`line_discount_percentage`, `notes`, `selected_attributes`, `adjustment_kind`, `gift_card_number` at line 1 "
       "column 4"},
  };
  for (const auto& c : cases) {
    auto got = velmora::json::decode_text<CheckoutItemInput>(c.body);
    if (*c.error == '\0') {
      ASSERT_TRUE(got.ok()) << c.body << ": " << got.error();
    } else {
      ASSERT_FALSE(got.ok()) << c.body;
      EXPECT_EQ(got.error(), c.error) << c.body;
    }
  }
  // Checks where the values land and not just that they decode: were two members swapped in the
  // record, "10.00" would end up in the line discount.
  auto line = velmora::json::decode_text<CheckoutItemInput>(R"([null,null,"n","1.00","1","10.00",null,null,null,null,null])");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->tax_rate, std::optional<std::string>("10.00"));
  EXPECT_EQ(line->line_discount_percentage, std::nullopt);
  // An omitted name decodes to an empty string, which validation can then judge by the kind of
  // line.
  auto unnamed = velmora::json::decode_text<CheckoutItemInput>(R"({"price":"1.00","quantity":"1"})");
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ(*unnamed->name, "");
}

}  // namespace
}  // namespace velmora::orders
