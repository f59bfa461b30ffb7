/*
 * Exercises the detail read from a single stored document up to the payload of its whole group.
 * The fixture makes sales through the sale code and inserts refunds directly with SQL, so a test
 * can shape a group freely. A hook backed by a fixture field plays the part of the ticket lookup.
 * The tests then compare lines, money, gift cards and ticket state as seen from different
 * documents of one group. Inputs to the sale are decimal text, while amounts written by SQL are
 * cents.
 */
#include "orders/reads/order_detail.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "orders/ledger/sale_test_support.hpp"
#include "orders/reads/order_loading.hpp"

namespace velmora::orders {
namespace {

using testing::goods_line;
using testing::payment;

struct OrderDetail : testing::SaleFixture {
  // What the ticket hook reports; leaving it empty stands for an order without a ticket.
  std::optional<GroupTicketInStore> ticket;
  OrderHooks lookup() {
    OrderHooks hooks;
    // The hook captures the fixture and reads the ticket when called, so a test can change the
    // field between two reads. The hooks must not outlive the fixture.
    hooks.ticket_facts_of_order = [this](crud::CrudContext&, std::int64_t) -> Result<std::optional<TicketFactsOfOrder>> {
      // No ticket is a successful answer holding an empty optional, not an error.
      if (!ticket) return std::optional<TicketFactsOfOrder>{};
      return std::optional<TicketFactsOfOrder>(
          TicketFactsOfOrder{ticket->open_order_id, ticket->ticket_number, {}, ticket->every_garment_in_store});
    };
    return hooks;
  }
  OrderDetailPayload detail(std::int64_t order_id) {
    auto out = read_order_detail(*db.crud, OrdersDetailInput{order_id, "Centro"}, lookup());
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded here and an empty payload lets the test go on.
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : app_error_display(out.error()));
    return out.ok() ? *out : OrderDetailPayload{};
  }
  // A refund of `quantity` of sale line `item` of document 1 as document `id`.
  void refund(std::int64_t id, std::int64_t item, const std::string& quantity, const std::string& total,
              const std::string& gift_card = "0") {
    // Quantity, total and gift card amount go in as given, so callers pass negative numbers. The
    // id is also the last digit of the seconds, which makes refunds follow each other by id; it
    // must therefore be a single digit. The year 2099 puts them after the sale.
    db.exec(fmt::format(
        "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
        "total_amount, gift_card_amount_used, invoice_type, order_status, order_group_id, source_order_id, created_at) "
        "VALUES ('B1', 'laundry', 'Centro', 'term-1', {0}, 'A-R5-000000{0}', {1}, {1}, {2}, 'refund', 'completed', 1, "
        "1, '2099-01-01T00:00:0{0}+00:00');",
        id, total, gift_card));
    db.exec(fmt::format(
        "INSERT INTO order_items (tax_id, store_type, location_name, order_id, source_order_item_id, name, price, "
        "quantity, tax_rate) VALUES ('B1', 'laundry', 'Centro', {}, {}, 'Camisa', 500, {}, 21);",
        id, item, quantity));
    db.exec(fmt::format("INSERT INTO order_tax_breakdown (tax_id, store_type, location_name, order_id, tax_rate, "
                        "taxable_base, tax_amount) VALUES ('B1', 'laundry', 'Centro', {}, 21, 0, 0);",
                        id));
  }
};

TEST_F(OrderDetail, LoadFullOrderReadsTheWholeDocument) {
  // A document that does not exist is a successful load with nothing in it, which the detail read
  // later turns into NOT_FOUND.
  auto none = load_full_order(*db.crud, "Centro", 9);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // The goods come to 3 x 5.00 + 10.00 = 25.00. Card 5.00 and cash 30.00 make 35.00, which leaves
  // the 10.00 of change expected below, while the paid cash stays at 30.00.
  sell({.items = {goods_line("5.00", "3"), goods_line("10.00", "1", "Traje")},
        .payments = {payment(PaymentMethod::Card, "5.00"), payment(PaymentMethod::Cash, "30.00")}});
  db.exec("UPDATE order_items SET tax_rate = 10 WHERE name = 'Traje';");
  // The sale's tax row becomes 10 and a row at 4 is added after it, so a numeric sort by ascending
  // rate would fail the checks below.
  db.exec("UPDATE order_tax_breakdown SET tax_rate = 10 WHERE rowid = (SELECT MIN(rowid) FROM order_tax_breakdown);");
  db.exec("INSERT INTO order_tax_breakdown (tax_id, store_type, location_name, order_id, tax_rate, taxable_base, "
          "tax_amount) VALUES ('B1', 'laundry', 'Centro', 1, 4, 100, 4);");
  auto loaded = load_full_order(*db.crud, "Centro", 1);
  ASSERT_TRUE(loaded.ok()) << app_error_display(loaded.error());
  ASSERT_TRUE(loaded->has_value());
  const auto& order = **loaded;
  EXPECT_EQ(order.document.visible_order_number, "F2-0000001");
  EXPECT_EQ(order.document.paid_cash_amount, "30.00");
  EXPECT_EQ(order.document.change_amount, "10.00");
  ASSERT_EQ(order.document.payments.size(), 2u);
  EXPECT_EQ(order.document.payments[0].payment_method, PaymentMethod::Card);
  EXPECT_EQ(order.document.payments[1].amount, "30.00");
  ASSERT_EQ(order.items.size(), 2u);
  EXPECT_EQ(order.items[0].name, "Camisa");
  EXPECT_EQ(order.items[0].quantity, "3.00");
  ASSERT_EQ(order.document.tax_breakdown.size(), 2u);
  EXPECT_EQ(order.document.tax_breakdown[0].tax_rate, "10.00");
  EXPECT_EQ(order.document.tax_breakdown[1].tax_rate, "4.00");
  EXPECT_EQ(order.document.fiscal_status, std::nullopt);
}

TEST_F(OrderDetail, RefusalsOfTheRead) {
  sell({.items = {goods_line("5.00")}});
  // Document 1 exists, so the blank store name alone causes this refusal.
  auto blank = read_order_detail(*db.crud, OrdersDetailInput{1, "  "}, lookup());
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().code, errc::INVALID_INPUT);
  EXPECT_EQ(blank.error().message, "location_name is required");
  auto missing = read_order_detail(*db.crud, OrdersDetailInput{2, "Centro"}, lookup());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, errc::NOT_FOUND);
  EXPECT_EQ(missing.error().message, "order does not exist");
}

TEST_F(OrderDetail, AnonymousCashSale) {
  sell({.items = {goods_line("30.00")}, .payments = {payment(PaymentMethod::Cash, "50.00")}});
  auto d = detail(1);
  EXPECT_EQ(d.order_id, 1);
  EXPECT_EQ(d.document.order_id, 1);
  EXPECT_EQ(d.document.visible_order_number, "F2-0000001");
  EXPECT_TRUE(d.associated_orders.empty());
  ASSERT_EQ(d.money_movements.size(), 1u);
  EXPECT_EQ(d.money_movements[0].payment_method, PaymentMethod::Cash);
  // Cash of 50.00 was handed over for a sale of 30.00, and the movement shows the amount kept,
  // without the change.
  EXPECT_EQ(d.money_movements[0].amount, "30.00");
  EXPECT_EQ(d.in_store_ticket, std::nullopt);
  EXPECT_FALSE(d.client_exists);
  EXPECT_EQ(d.group.group_revision > 0, true);
  EXPECT_EQ(d.group.current_order_id, 1);
  ASSERT_EQ(d.remaining_items.size(), 1u);
  EXPECT_EQ(d.remaining_items[0].order_item_id, d.items[0].order_item_id.value_or(-1));
  auto text = json::write_ordered(json::encode(d));
  // An absent ticket has to be written out as null; leaving the key out of the JSON would fail
  // here.
  EXPECT_NE(text.find("\"in_store_ticket\":null"), std::string::npos);
  EXPECT_NE(text.find("\"client_exists\":false"), std::string::npos);
}

TEST_F(OrderDetail, RefundsShapeTheRemainingLinesAndTheGroup) {
  db.exec("INSERT INTO gift_cards (tax_id, store_type, card_number, amount) VALUES ('B1', 'laundry', 'ABCDE12345', 300)");
  CheckoutItemInput card;
  *card.name = "Tarjeta";
  // The deduction is a checkout line with a negative price. It uses the whole 3.00 on the card,
  // stored above as 300 cents.
  card.price = "-3.00";
  card.quantity = "1";
  card.adjustment_kind = AdjustmentKind::GiftCard;
  card.gift_card_number = "ABCDE12345";
  sell({.client_id = 7, .items = {goods_line("5.00", "3"), goods_line("10.00", "1", "Traje"), card}});
  auto ids = db.one("SELECT GROUP_CONCAT(order_item_id) FROM order_items WHERE order_id = 1 ORDER BY order_item_id");
  ASSERT_EQ(ids, "1,2");  // a gift card deduction is no stored line
  // Refund 2 returns one of the three shirts and 1.00 of the gift card. Refund 3 returns the only
  // suit, so that line disappears from what remains.
  refund(2, 1, "-1", "-500", "-100");
  refund(3, 2, "-1", "-1000");

  auto d = detail(1);
  ASSERT_EQ(d.remaining_items.size(), 1u);
  EXPECT_EQ(d.remaining_items[0].order_item_id, 1);
  // Three shirts less one leaves 2.00, worth 10.00 with tax. At 21 percent the subtotal is 10.00 /
  // 1.21 = 8.26.
  EXPECT_EQ(d.remaining_items[0].quantity, "2.00");
  EXPECT_EQ(d.remaining_items[0].line_total_amount, "10.00");
  EXPECT_EQ(d.remaining_items[0].line_subtotal, "8.26");
  ASSERT_EQ(d.associated_orders.size(), 2u);
  EXPECT_EQ(d.associated_orders[0].order_id, 2);
  EXPECT_EQ(d.associated_orders[0].document_type, DocumentType::Refund);
  // The refund's gift card share is taken off the sale instead of being shown on the refund: 3.00
  // - 1.00 leaves 2.00 on the document, and the refund shows 0.00.
  EXPECT_EQ(d.associated_orders[0].gift_card_amount_used, "0.00");
  EXPECT_EQ(d.document.gift_card_amount_used, "2.00");
  EXPECT_EQ(d.used_gift_card_numbers, std::vector<std::string>{"ABCDE12345"});
  EXPECT_TRUE(d.client_exists);
  EXPECT_EQ(d.group.client_name, std::optional<std::string>("Ana"));
  // Document 3 is the newest of the group, both by id and by creation time.
  EXPECT_EQ(d.group.revision_order_id, 3);

  // The refund's own detail: its lines, the sale among the others.
  auto r = detail(2);
  EXPECT_EQ(r.document.order_id, 2);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].source_order_item_id, std::optional<std::int64_t>(1));
  EXPECT_EQ(r.associated_orders.front().order_id, 1);

  // The flag follows the client record as it is now: deleting the client turns it off, although
  // the sale still carries client 7.
  db.exec("DELETE FROM clients WHERE client_id = 7;");
  EXPECT_FALSE(detail(1).client_exists);
}

TEST_F(OrderDetail, GiftCardsTheDocumentAndItsGroupIssued) {
  db.exec("INSERT INTO gift_cards (tax_id, store_type, card_number, amount) VALUES ('B1', 'laundry', 'ABCDE12345', 2000)");
  CheckoutItemInput card;
  *card.name = "Tarjeta";
  card.price = "-20.00";
  card.quantity = "1";
  card.adjustment_kind = AdjustmentKind::GiftCard;
  card.gift_card_number = "ABCDE12345";
  // A card of 20.00 pays goods of 15.00, and the unused 5.00 comes back on a newly issued card.
  auto sale = sell({.items = {goods_line("15.00"), card}});
  ASSERT_TRUE(sale.remainder_gift_card_number);
  refund(2, 1, "-1", "-1500");
  db.exec("INSERT INTO gift_cards (tax_id, store_type, card_number, amount, source_order_location_name, "
          "source_order_id) VALUES ('B1', 'laundry', 'ZZZZZ00001', 300, 'Centro', 2)");

  auto d = detail(1);
  const std::vector<OrdersIssuedGiftCard> remainder{{*sale.remainder_gift_card_number, "5.00"}};
  // The document's own list holds just the card it issued, while the group's list adds the card of
  // refund 2.
  EXPECT_EQ(d.issued_gift_cards, remainder);
  EXPECT_EQ(d.group_issued_gift_cards.size(), 2u);
  EXPECT_EQ(d.used_gift_card_numbers, std::vector<std::string>{"ABCDE12345"});
  auto r = detail(2);
  EXPECT_EQ(r.issued_gift_cards, (std::vector<OrdersIssuedGiftCard>{{"ZZZZZ00001", "3.00"}}));
  // The group's list is the same, in content and order, whichever document of the group is asked
  // for.
  EXPECT_EQ(r.group_issued_gift_cards, d.group_issued_gift_cards);
}

TEST_F(OrderDetail, TheInStoreTicketIsCancellableOnlyWhileTheSaleStands) {
  sell({.items = {goods_line("5.00", "3")}, .payments = {payment(PaymentMethod::Cash, "15.00")}});
  struct Case {
    // With no refund yet, the garments decide: the sale can be cancelled while they are all in the
    // store.
    bool every_garment_in_store;
    bool cancellable;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    ticket = GroupTicketInStore{"t-1", 12, c.every_garment_in_store};
    auto d = detail(1);
    ASSERT_TRUE(d.in_store_ticket);
    EXPECT_EQ(d.in_store_ticket->ticket_number, 12);
    EXPECT_EQ(d.in_store_ticket->is_cancellable, c.cancellable);
  }
  ticket = GroupTicketInStore{"t-1", 12, true};
  // Returning one of three shirts is enough to end cancellation, even though the ticket still
  // reports each garment in store.
  refund(2, 1, "-1", "-500");
  auto after = detail(1);
  ASSERT_TRUE(after.in_store_ticket);
  EXPECT_FALSE(after.in_store_ticket->is_cancellable);
}

TEST_F(OrderDetail, GroupDocumentsByInstantThenId) {
  testing::OrdersDb& d = db;
  // With its offset this is 10:00 UTC, the same instant as document 3, so the id breaks the tie.
  // Document 2 comes first at 09:30. Sorting the texts instead would give 2, 3, 1.
  d.add({.order_id = 1, .group = 1, .number = "A-F2-0000001", .created_at = "2024-05-01T12:00:00+02:00"});
  d.add({.order_id = 2, .group = 1, .type = "refund", .number = "A-R5-0000002", .source = "1",
         .created_at = "2024-05-01 09:30:00"});
  d.add({.order_id = 3, .group = 1, .type = "refund", .number = "A-R5-0000003", .source = "1",
         .created_at = "2024-05-01T10:00:00+00:00"});
  crud::RowQuery all;
  auto rows = rows::query_orders_rows(*db.crud, all);
  ASSERT_TRUE(rows.ok());
  auto entries = load_group_documents(*db.crud, *rows);
  ASSERT_TRUE(entries.ok()) << app_error_display(entries.error());
  std::vector<std::int64_t> ids;
  for (const auto& e : *entries) ids.push_back(e.order_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 1, 3}));
}

}  // namespace
}  // namespace velmora::orders
