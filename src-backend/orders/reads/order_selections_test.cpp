/*
 * Checks the selections on hand-built lines and quantities. Quantities go in as decimal text or
 * wide sums and are compared in hundredths, and results that hold pointers are compared through
 * the ids of the lines they point to.
 */
#include "orders/reads/order_selections.hpp"

#include <gtest/gtest.h>

#include "base/error_catalogue.hpp"

namespace velmora::orders {
namespace {

// The defaults give a goods line at the 21.00 rate; passing a kind turns it into a line that the
// goods selections leave out.
OrderLine line(std::int64_t id, std::string quantity, std::string rate = "21.00",
               std::optional<AdjustmentKind> kind = std::nullopt) {
  OrderLine l;
  l.order_item_id = id;
  l.quantity = std::move(quantity);
  l.tax_rate = std::move(rate);
  l.adjustment_kind = kind;
  return l;
}

TEST(OrderSelections, RefundableLinesKeepGoodsInDocumentOrder) {
  // The ids are out of numeric order on purpose: the result must follow the vector (9, 2, 5), not
  // the order of the refund map.
  std::vector<OrderLine> lines{line(9, "3.00"), line(4, "1.00", "21.00", AdjustmentKind::GiftCard), line(2, "2.00"),
                               line(5, "1.00")};
  auto listed = collect_refundable_lines(lines, {{9, -150}, {2, -200}});
  ASSERT_TRUE(listed.ok());
  std::vector<std::pair<std::int64_t, std::int64_t>> got;
  for (const auto& [l, q] : *listed) got.emplace_back(l->order_item_id, q);
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{9, 150}, {2, 0}, {5, 100}}));
  // The line vector is a temporary that is gone after this statement, so only the emptiness of the
  // result may be checked.
  auto none = collect_refundable_lines({line(4, "1.00", "21.00", AdjustmentKind::FixedDiscount)}, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  EXPECT_EQ(collect_line_tax_rates({}, {line(1, "1.00", "21.00"), line(2, "1.00", "10.00"), line(3, "1.00", "21.00")}),
            (std::vector<std::string>{"21.00", "10.00", "21.00"}));
  EXPECT_EQ(collect_goods_lines(lines).size(), 3u);
}

TEST(OrderSelections, PaidGarmentReductions) {
  const std::string kRaised = "a garment of the ticket paid at drop-off is not raised; add the garment as a new line";
  struct Case {
    // Each pair is current, then requested. The third case reduces garment 1 and raises garment 2,
    // and expects a refusal with nothing returned for garment 1.
    PaidGarmentQuantities quantities;
    std::vector<std::pair<std::int64_t, std::int64_t>> reductions;
    // Empty means the call must succeed; otherwise this is the exact message expected.
    std::string refusal;
  } cases[] = {
      {{{1, {200, 200}}}, {}, ""},
      {{{1, {300, 100}}, {2, {100, 0}}}, {{1, 200}, {2, 100}}, ""},
      {{{1, {300, 100}}, {2, {100, 150}}}, {}, kRaised},
      {{{3, {0, 100}}}, {}, kRaised},
      // Sums of many lines may pass 64 bits; a reduction must not.
      {{{4, {WideAmount{INT64_MAX} * 2, WideAmount{INT64_MAX}}}}, {{4, INT64_MAX}}, ""},
      {{{4, {WideAmount{INT64_MAX} * 2, WideAmount{INT64_MAX} - 1}}}, {}, "integer overflow"},
  };
  for (const auto& c : cases) {
    auto out = collect_paid_garment_reductions(c.quantities);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().code, errc::INVALID_INPUT);
      EXPECT_EQ(out.error().message, c.refusal);
    } else {
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(*out, c.reductions);
    }
  }
}

}  // namespace
}  // namespace velmora::orders
