/*
 * Exercises refunds, adjustments and their previews against a test database, checking both the
 * returned records and the rows written. A test sells first, which creates order 1 and sets
 * line_id, and then builds a request body that names that line. The body builders read the group's
 * revision at the moment they are called, so a body fits one successful write and is stale after
 * it. Amounts travel as decimal text in requests and previews but are stored in cents, so 10.00 in
 * a body is 1000 in SQL.
 */
#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "base/result_test_support.hpp"
#include "orders/ledger/sale_writer.hpp"
#include "orders/model/order_hooks_test_support.hpp"
#include "orders/model/orders_test_support.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/revisions/adjustment.hpp"
#include "orders/revisions/order_preview.hpp"
#include "orders/revisions/refund_computation.hpp"
#include "orders/revisions/refund_order.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::orders {
namespace {

using test_support::expect_error;

// The gift card rows inserted by the tests carry the same "B1" and "laundry", and "Centro" is the
// location that SetUp seeds and group() reads. Change them together.
const TerminalContext kTerminal{"B1", "laundry", "Centro", "term-1"};

CheckoutItemInput goods(std::string price, std::string quantity) {
  CheckoutItemInput in;
  *in.name = "Camisa";
  in.price = std::move(price);
  in.quantity = std::move(quantity);
  return in;
}

// The price is given negative, because the card is a line that lowers the total: 30.00 of goods
// with a card line of -20.00 leave 10.00 to pay.
CheckoutItemInput gift_card_line(std::string number, std::string price) {
  CheckoutItemInput in;
  *in.name = "Tarjeta";
  in.price = std::move(price);
  in.quantity = "1";
  in.adjustment_kind = AdjustmentKind::GiftCard;
  in.gift_card_number = std::move(number);
  return in;
}

// Without a reference the payment carries no transaction at all, which is what the cash payments
// here need.
PaymentInput pay(PaymentMethod method, std::string amount, std::optional<std::string> reference = std::nullopt) {
  PaymentInput in{method, std::move(amount), {}};
  if (reference) in.transaction = PaymentTransaction{PaymentProvider::RedsysTpvpc, *reference};
  return in;
}

Result<void> no_gate(crud::CrudContext&, const UtcClock&) { return {}; }
// Lets a revision pass the cash shift gate although no shift is opened. The other hooks keep their
// defaults; a test that needs ticket hooks copies this value and fills them in.
const OrderHooks kNoGate{.cash_shift_gate = &no_gate};

struct Revisions : ::testing::Test {
  testing::OrdersDb db;
  std::int64_t line_id = 0;

  void SetUp() override {
    ASSERT_TRUE(preferences::seed_global_setting_defaults(*db.crud, "laundry").ok());
    ASSERT_TRUE(preferences::seed_location_setting_defaults(*db.crud, "Centro", "Tintoreria Sol", "A").ok());
    // Saved after the defaults, so this list is the one that stands. A key outside it, such as
    // home_delivery, is disabled in these tests.
    std::vector<std::string> keys{"orders", "catalog", "clients", "settings", "workers", "report", "administration",
                                  "printing"};
    ASSERT_TRUE(save_global_setting(*db.crud, preferences::kEnabledCapabilitiesKey,
                                    preferences::capability_keys_json(keys))
                    .ok());
  }
  // One sale of the lines, paid as given; remembers its first line.
  void sell(std::vector<CheckoutItemInput> items, std::vector<PaymentInput> payments) {
    // The totals must be computed before the write below, which moves the items and payments away.
    auto totals = compute_request_totals(items, {"21.00"}, {});
    ASSERT_TRUE(totals.ok()) << totals.error();
    auto sale = write_sale_document(*db.crud, 1, {.items = std::move(items), .payments = std::move(payments)}, *totals,
                                    testing::no_open_shift_hooks());
    ASSERT_TRUE(sale.ok()) << app_error_display(sale.error());
    // The lowest id is the line passed first, so tests with a gift card pass the goods first and
    // line_id names the goods. The query fixes the order id at 1, so this sale has to be the first
    // in the database.
    line_id = std::stoll(db.one("SELECT MIN(order_item_id) FROM order_items WHERE order_id = 1"));
  }
  // Reads the group afresh on each call. A failed load marks the test as failed and returns empty
  // facts, since a fatal assertion cannot be used in a function that returns a value.
  OrderReadFacts group() {
    auto g = load_order_group(*db.crud, kTerminal, "Centro", 1);
    EXPECT_TRUE(g.ok());
    return g.ok() ? *g : OrderReadFacts{};
  }
  // The two amounts must add up to what the returned lines are worth, less any deduction given
  // back; the caller works them out.
  OrderRefundBody refund_body(std::string quantity, std::string cash, std::string card) {
    OrderRefundBody body;
    body.order_id = 1;
    body.group_revision = static_cast<std::int64_t>(group().group_revision);
    body.items = {{line_id, std::move(quantity)}};
    body.refund_cash_amount = std::move(cash);
    body.refund_card_amount = std::move(card);
    return body;
  }
  Result<OrderSnapshot> refund(const OrderRefundBody& body) {
    return refund_order(*db.crud, RevisionCaller{kTerminal, 1}, body, kNoGate);
  }
  // Restates the sold line by its id, with the name and price that goods("10.00", ...) gave it.
  // With quantity "3" it therefore equals the sale of three, and another quantity is the one
  // difference.
  OrderRevisionItemInput kept_line(std::string quantity) {
    OrderRevisionItemInput in;
    in.order_item_id = line_id;
    in.name = "Camisa";
    in.price = "10.00";
    in.quantity = std::move(quantity);
    return in;
  }
  // Both order ids are 1, so the body fits an order that has not been adjusted yet; after an
  // adjustment the group's current order is 2. Payments stay empty and the discounts zero unless a
  // test sets them.
  OrderAdjustmentBody adjustment_body(std::vector<OrderRevisionItemInput> items, std::string cash = "0.00") {
    OrderAdjustmentBody body;
    body.order_id = 1;
    body.source_order_id = 1;
    body.group_revision = static_cast<std::int64_t>(group().group_revision);
    body.items = std::move(items);
    body.discount_percentage = "0.00";
    body.fixed_discount_amount = "0.00";
    body.refund_cash_amount = std::move(cash);
    body.refund_card_amount = "0.00";
    return body;
  }
  Result<OrderSnapshot> adjust(const OrderAdjustmentBody& body) {
    return adjust_order(*db.crud, RevisionCaller{kTerminal, 1}, body, kNoGate);
  }
};

// The preview gives refund_amount as a positive figure, while the total, the tax and the line
// carry the negative sign of the refund document.
TEST_F(Revisions, RefundPreviewOfOneOfThreeLines) {
  sell({goods("10.00", "3")}, {pay(PaymentMethod::Cash, "30.00")});
  auto preview = preview_refund(*db.crud, kTerminal, OrderRefundPreviewBody{1, {{line_id, "1"}}, {}});
  ASSERT_TRUE(preview.ok()) << app_error_display(preview.error());
  EXPECT_EQ(preview->refund_amount, "10.00");
  EXPECT_EQ(preview->remaining_amount, "20.00");
  EXPECT_EQ(preview->paid_amount, "30.00");
  EXPECT_EQ(preview->goods_amount, "10.00");
  EXPECT_EQ(preview->total_amount, "-10.00");
  EXPECT_EQ(preview->added_due_amount, "0.00");
  // The price includes the 21% tax: 10.00 / 1.21 gives 8.26 of base, and the remaining 1.74 is
  // tax.
  EXPECT_EQ(preview->tax_breakdown, (std::vector<CheckoutTaxBreakdownRecord>{{"21.00", "-8.26", "-1.74"}}));
  EXPECT_EQ(preview->deductions, ReturnedDeductionsPayload{});
  ASSERT_EQ(preview->items.size(), 1u);
  EXPECT_EQ(preview->items[0].quantity, "-1.00");
  EXPECT_EQ(preview->items[0].source_order_item_id, line_id);
  EXPECT_EQ(preview->items[0].line_total_amount, "-10.00");
  // A preview writes no document, so the sale is still the one order.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM orders"), "1");
}

TEST_F(Revisions, RefundWritesItsDocumentAndMoneyOnce) {
  sell({goods("10.00", "3")}, {pay(PaymentMethod::Cash, "30.00")});
  auto body = refund_body("1", "10.00", "0.00");
  auto written = refund(body);
  ASSERT_TRUE(written.ok()) << app_error_display(written.error());
  EXPECT_EQ(written->row.invoice_type, "refund");
  EXPECT_EQ(written->row.invoice_number, "A-R5-0000001");
  EXPECT_EQ(written->row.source_order_id, 1);
  EXPECT_EQ(format_money_cents(written->row.total_amount), "-10.00");
  // The refund is its own order, number 2, with its own payment sequence starting at 1. The money
  // paid out is stored as a negative amount in cents.
  EXPECT_EQ(db.one("SELECT payment_sequence || ' ' || payment_method || ' ' || amount FROM order_payments WHERE "
                   "order_id = 2"),
            "1 cash -1000");
  // The refund line points back to the line it returns. That link and the negative quantity show
  // how much of the sold line has gone back.
  EXPECT_EQ(db.one("SELECT quantity || ' ' || source_order_item_id FROM order_items WHERE order_id = 2"),
            "-1 " + std::to_string(line_id));
  // The group joins both documents: 30.00 sold less 10.00 refunded leaves 20.00.
  auto g = group();
  EXPECT_EQ(g.payment_status, PaymentStatus::PartiallyRefunded);
  EXPECT_EQ(format_money_cents(g.refunded_amount), "10.00");
  EXPECT_EQ(format_money_cents(g.total_amount), "20.00");
  // The body still holds the revision read before the first refund, so sending the same request
  // twice does not pay the money out twice.
  expect_error(refund(body), "CONFLICT", "order has changed");
  // The remaining two can still go back; a third time finds nothing left.
  ASSERT_TRUE(refund(refund_body("2", "20.00", "0.00")).ok());
  // The body is built anew with the current revision, so the refusal comes from the quantity, 1 +
  // 2 of 3 being returned already, and not from a conflict.
  expect_error(refund(refund_body("1", "10.00", "0.00")), "INVALID_INPUT",
               "refund quantity exceeds the remaining item quantity");
}

TEST_F(Revisions, RefundRefusals) {
  sell({goods("10.00", "3")}, {pay(PaymentMethod::Cash, "30.00")});
  // A second order, outside the refunded group, holds a card payment with reference APPROVED-1.
  // The case that reuses this reference shows that the check looks beyond the order being
  // refunded.
  db.add({.order_id = 50, .group = 50, .number = "A-F2-0000050"});
  db.pay(50, 1, "card", 3000, "APPROVED-1");
  struct Case {
    std::function<void(OrderRefundBody&)> change;
    std::string code;
    std::string message;
  };
  // Each change breaks a valid refund of one line for 10.00 in cash. In the card case 9.00 + 1.00
  // still equals 10.00, so the sum passes and the refusal is about the card, as the sale was paid
  // in cash. 3.01 is just above the 3 sold. Both card_transaction cases sit on a cash refund, yet
  // APPROVED-1 is reported as already recorded, so that check comes before the one that wants a
  // card refund.
  std::vector<Case> cases{
      {[](auto& b) { b.refund_cash_amount = "5.00"; }, "INVALID_INPUT",
       "the money paid back must equal what leaves the order"},
      {[](auto& b) { b.refund_cash_amount = "9.00", b.refund_card_amount = "1.00"; }, "REFUND_CARD_EXCEEDS_PAID",
       "a card is paid back at most what the order holds by card"},
      {[](auto& b) { b.refund_cash_amount = ""; }, "INVALID_INPUT", "refund_cash_amount is required"},
      {[](auto& b) { b.refund_card_amount = "-1.00"; }, "INVALID_INPUT", "refund_card_amount must be nonnegative"},
      {[](auto& b) { b.items[0].quantity = "0"; }, "INVALID_INPUT",
       "refund quantity exceeds the remaining item quantity"},
      {[](auto& b) { b.items[0].quantity = "3.01"; }, "INVALID_INPUT",
       "refund quantity exceeds the remaining item quantity"},
      {[](auto& b) { b.items.push_back(b.items[0]); }, "INVALID_INPUT", "duplicate source_order_item_id"},
      {[](auto& b) { b.items[0].source_order_item_id += 100; }, "INVALID_INPUT",
       "refund item does not belong to the current order"},
      {[](auto& b) { b.items.clear(); }, "INVALID_INPUT", "refund items are required"},
      {[](auto& b) { b.returned_deductions.value.gift_card = true; }, "INVALID_INPUT",
       "the order holds no such deduction to give back"},
      {[](auto& b) { b.order_id = 5; }, "NOT_FOUND", "order does not exist"},
      {[](auto& b) { b.group_revision += 1; }, "CONFLICT", "order has changed"},
      {[](auto& b) { b.card_transaction = PaymentTransaction{PaymentProvider::RedsysTpvpc, "APPROVED-1"}; },
       "CARD_TRANSACTION_ALREADY_RECORDED", "card transaction already recorded"},
      {[](auto& b) { b.card_transaction = PaymentTransaction{PaymentProvider::RedsysTpvpc, "NEW-1"}; },
       "INVALID_INPUT", "only a card refund carries a terminal transaction"},
  };
  for (const auto& c : cases) {
    // Built again for each case so that one change does not leak into the next. The refusals write
    // nothing, so the revision stays current throughout the loop.
    auto body = refund_body("1", "10.00", "0.00");
    c.change(body);
    SCOPED_TRACE(c.message);
    expect_error(refund(body), c.code, c.message);
  }
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM orders WHERE invoice_type = 'refund'"), "0");
}

TEST_F(Revisions, RefundGivesBackTheGiftCardDeductionOnOneCard) {
  db.exec("INSERT INTO gift_cards (tax_id, store_type, card_number, amount, status, expires_at) VALUES "
          "('B1', 'laundry', 'ABCDE12345', 2000, 'active', NULL);");
  // 30.00 of goods less the 20.00 card leaves the 10.00 paid in cash.
  sell({goods("10.00", "3"), gift_card_line("ABCDE12345", "-20.00")}, {pay(PaymentMethod::Cash, "10.00")});
  auto body = refund_body("1", "0.00", "0.00");
  body.returned_deductions.value.gift_card = true;
  auto preview = preview_refund(*db.crud, kTerminal, OrderRefundPreviewBody{1, body.items, body.returned_deductions});
  ASSERT_TRUE(preview.ok()) << app_error_display(preview.error());
  // 20.00 of goods stay, with 10.00 paid: the client would owe more.
  EXPECT_EQ(preview->added_due_amount, "10.00");
  expect_error(refund(body), "INVALID_INPUT", "a refund cannot leave the client more to pay");

  // With all three lines returned nothing is left to owe: of the 30.00 of goods, 20.00 goes back
  // to a gift card and 10.00 to cash.
  body = refund_body("3", "10.00", "0.00");
  body.returned_deductions.value.gift_card = true;
  auto written = refund(body);
  ASSERT_TRUE(written.ok()) << app_error_display(written.error());
  ASSERT_TRUE(written->row.returned_gift_card_number.has_value());
  // The card is looked up by the number the refund reports, so the test does not demand that it is
  // the card used in the sale, just that it is active and holds the full 20.00.
  EXPECT_EQ(db.one("SELECT amount || ' ' || status FROM gift_cards WHERE card_number = '" +
                   *written->row.returned_gift_card_number + "'"),
            "2000 active");
  // Negative, because the refund document reverses the deduction that the sale made.
  EXPECT_EQ(format_money_cents(written->row.gift_card_amount_used), "-20.00");
}

// An adjustment that restates the order as it stands answers with the current document, order 1,
// and adds no order and no payment.
TEST_F(Revisions, AdjustmentWithoutChangeWritesNothing) {
  sell({goods("10.00", "3")}, {pay(PaymentMethod::Cash, "30.00")});
  auto written = adjust(adjustment_body({kept_line("3")}));
  ASSERT_TRUE(written.ok()) << app_error_display(written.error());
  EXPECT_EQ(written->row.order_id, 1);
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM orders"), "1");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM order_payments"), "1");

  OrderPreviewBody preview_body{1, {kept_line("3")}, std::nullopt, std::nullopt, {}};
  auto preview = preview_order(*db.crud, kTerminal, preview_body);
  ASSERT_TRUE(preview.ok()) << app_error_display(preview.error());
  EXPECT_EQ(preview->discount_returned, "0.00");
  EXPECT_EQ(format_money_cents(preview->total_amount), format_money_cents(group().total_amount));
  EXPECT_EQ(preview->settled_amount, "30.00");

  // Money alone moves on the current document, after its rows.
  auto money = adjustment_body({kept_line("3")}, "5.00");
  // 5.00 comes in and 5.00 goes out, so the settled money stays at 30.00 and matches the unchanged
  // lines.
  money.payments = {pay(PaymentMethod::Cash, "5.00")};
  ASSERT_TRUE(adjust(money).ok());
  // The money received is numbered before the money paid back, and both follow the payment of the
  // sale.
  EXPECT_EQ(db.one("SELECT GROUP_CONCAT(payment_sequence || ':' || amount, ' ') FROM order_payments WHERE order_id = 1"),
            "1:3000 2:500 3:-500");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM orders"), "1");
}

// Giving back a deduction raises what the goods cost the client: the total goes from 10.00 to the
// full 30.00.
TEST_F(Revisions, PreviewShowsTheGiftCardGivenBack) {
  db.exec("INSERT INTO gift_cards (tax_id, store_type, card_number, amount, status, expires_at) VALUES "
          "('B1', 'laundry', 'ABCDE12345', 2000, 'active', NULL);");
  sell({goods("10.00", "3"), gift_card_line("ABCDE12345", "-20.00")}, {pay(PaymentMethod::Cash, "10.00")});
  OrderPreviewBody body{1, {kept_line("3")}, std::nullopt, std::nullopt, {}};
  body.returned_deductions.value.gift_card = true;
  auto preview = preview_order(*db.crud, kTerminal, body);
  ASSERT_TRUE(preview.ok()) << app_error_display(preview.error());
  EXPECT_EQ(preview->discount_returned, "20.00");
  EXPECT_EQ(preview->total_amount, "30.00");
  // The last field is false because the request asked for the return. In the forced case below the
  // request does not ask, and the field is true.
  EXPECT_EQ(preview->deductions.gift_card, (ReturnedDeductionPayload{"20.00", "20.00", false}));
  // The order never used a balance, so that deduction is absent rather than zero.
  EXPECT_EQ(preview->deductions.balance, std::nullopt);

  // Lines worth nothing leave no room for the card: it goes back, forced.
  OrderRevisionItemInput free_line = kept_line("3");
  free_line.price = "0.00";
  auto forced = preview_order(*db.crud, kTerminal, OrderPreviewBody{1, {free_line}, std::nullopt, std::nullopt, {}});
  ASSERT_TRUE(forced.ok()) << app_error_display(forced.error());
  EXPECT_EQ(forced->deductions.gift_card, (ReturnedDeductionPayload{"20.00", "20.00", true}));
}

// Unlike a refund, which records the negative difference, an adjustment writes a document with the
// complete new order. One kept line and one new line make 20.00, so 10.00 of the 30.00 paid goes
// back.
TEST_F(Revisions, AdjustmentRestatesTheOrder) {
  sell({goods("10.00", "3")}, {pay(PaymentMethod::Cash, "30.00")});
  // Without an order_item_id the line counts as new and not as a restated one.
  OrderRevisionItemInput added;
  added.name = "Corbata";
  added.price = "10.00";
  added.quantity = "1";
  auto body = adjustment_body({kept_line("1"), added}, "10.00");
  auto written = adjust(body);
  ASSERT_TRUE(written.ok()) << app_error_display(written.error());
  EXPECT_EQ(written->row.invoice_type, "adjustment");
  EXPECT_EQ(written->row.invoice_number.substr(0, 5), "A-R5-");
  EXPECT_EQ(format_money_cents(written->row.total_amount), "20.00");
  // The new document takes over the 30.00 already paid as its first payment and adds the 10.00
  // paid back after it, so its payments sum to its total.
  EXPECT_EQ(db.one("SELECT GROUP_CONCAT(payment_sequence || ':' || amount, ' ') FROM order_payments WHERE order_id = "
                   "2"),
            "1:3000 2:-1000");
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM order_items WHERE order_id = 2"), "2");
  // Order 2 replaces order 1 as the current document. The group's total is its 20.00, not the sum
  // of both documents.
  auto g = group();
  EXPECT_EQ(g.current_order_id, 2);
  EXPECT_EQ(format_money_cents(g.total_amount), "20.00");
  EXPECT_EQ(format_money_cents(g.paid_cash_amount), "20.00");
  expect_error(adjust(body), "CONFLICT", "order has changed");
}

TEST_F(Revisions, AdjustmentRefusals) {
  sell({goods("10.00", "3")}, {pay(PaymentMethod::Cash, "30.00")});
  struct Case {
    std::function<void(OrderAdjustmentBody&)> change;
    std::string code;
    std::string message;
  };
  // The starting body changes nothing and would succeed, so each refusal is due to the change.
  // Keeping 1 of 3 frees 20.00 while the body pays back 0.00. Raising to 5 makes 50.00, of which
  // 30.00 is paid, so a card may pay 20.00 and 20.01 is refused. A fixed discount of 40.00 on
  // 30.00 would turn the total negative. An unknown source order is NOT_FOUND, whereas an unknown
  // order_id is reported as a CONFLICT.
  std::vector<Case> cases{
      {[](auto& b) { b.items[0].quantity = "1"; }, "INVALID_INPUT",
       "the money paid back must equal what leaves the order"},
      {[](auto& b) { b.items[0].quantity = "5", b.payments = {pay(PaymentMethod::Card, "20.01")}; }, "INVALID_INPUT",
       "card payments must not exceed the amount due"},
      {[](auto& b) { b.items.push_back(b.items[0]); }, "INVALID_INPUT", "duplicate order_item_id"},
      {[](auto& b) { b.items[0].order_item_id = 999; }, "INVALID_INPUT",
       "order_item_id does not belong to the source order"},
      {[](auto& b) { b.items.clear(); }, "INVALID_INPUT", "order items are required"},
      {[](auto& b) { b.items[0].item_id = 12345; }, "INVALID_INPUT", "item does not exist"},
      {[](auto& b) {
         // The approval of the money paid back is checked before the payments' approvals.
         b.card_transaction = PaymentTransaction{PaymentProvider::RedsysTpvpc, " "};
         auto card = pay(PaymentMethod::Card, "1.00");
         card.transaction = PaymentTransaction{PaymentProvider::RedsysTpvpc, "X-1"};
         b.payments = {card, card};
       },
       "INVALID_INPUT", "transaction reference is required"},
      {[](auto& b) { b.source_order_id = 7; }, "NOT_FOUND", "source order does not exist"},
      {[](auto& b) { b.order_id = 7; }, "CONFLICT", "order has changed"},
      {[](auto& b) { b.returned_deductions.value.balance = true; }, "INVALID_INPUT",
       "the order holds no such deduction to give back"},
      {[](auto& b) { b.fixed_discount_amount = "40.00"; }, "INVALID_INPUT",
       "order adjustment cannot produce a remainder"},
      {[](auto& b) { b.items[0].name = std::string(121, 'a'); }, "INVALID_INPUT", "name is too long"},
      {[](auto& b) { b.items[0].notes = std::string(1001, 'n'); }, "INVALID_INPUT", "notes is too long"},
      {[](auto& b) { b.items[0].price = "100000000.00"; }, "INVALID_INPUT", "price is too large"},
      {[](auto& b) { b.items[0].quantity = "4", b.payments = {pay(PaymentMethod::Cash, "100000000.00")}; },
       "INVALID_INPUT", "amount is too large"},
  };
  for (const auto& c : cases) {
    auto body = adjustment_body({kept_line("3")});
    c.change(body);
    SCOPED_TRACE(c.message);
    expect_error(adjust(body), c.code, c.message);
  }
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM orders"), "1");
}

TEST_F(Revisions, AdjustmentTakesGarmentsOffTheTicketPaidAtDropOff) {
  sell({goods("10.00", "3")}, {pay(PaymentMethod::Cash, "30.00")});
  // Links the sold line to item 41 of ticket T-1, as if the sale had been the payment of that
  // ticket.
  db.exec("UPDATE order_items SET source_open_order_id = 'T-1', source_open_order_item_id = 41 WHERE order_id = 1;");
  std::vector<std::pair<std::int64_t, std::int64_t>> taken;
  OrderHooks tickets = kNoGate;
  tickets.ticket_facts_of_order = [](crud::CrudContext&, std::int64_t) -> Result<std::optional<TicketFactsOfOrder>> {
    return std::optional<TicketFactsOfOrder>(TicketFactsOfOrder{"T-1", 0, {}, false});
  };
  // Records the list it is handed, so the test can check which ticket items lose garments and by
  // how much.
  tickets.take_garments_off_order_ticket =
      [&](crud::CrudContext&, std::int64_t, const std::vector<std::pair<std::int64_t, std::int64_t>>& list) -> Result<void> {
    taken = list;
    return {};
  };
  // Refused although the extra 10.00 is paid: the rule concerns the ticket's line, not the money.
  auto raised = adjustment_body({kept_line("4")});
  raised.payments = {pay(PaymentMethod::Cash, "10.00")};
  expect_error(adjust_order(*db.crud, RevisionCaller{kTerminal, 1}, raised, tickets), "INVALID_INPUT",
               "a garment of the ticket paid at drop-off is not raised; add the garment as a new line");
  auto lowered = adjustment_body({kept_line("2")}, "10.00");
  ASSERT_TRUE(adjust_order(*db.crud, RevisionCaller{kTerminal, 1}, lowered, tickets).ok());
  // Quantities reach the hook in hundredths: going from 3 to 2 takes one garment, 100, off ticket
  // item 41.
  EXPECT_EQ(taken, (std::vector<std::pair<std::int64_t, std::int64_t>>{{41, 100}}));
  // The restated line keeps its link to the ticket item in the new document.
  EXPECT_EQ(db.one("SELECT source_open_order_item_id FROM order_items WHERE order_id = 2"), "41");
}

}  // namespace
}  // namespace velmora::orders
