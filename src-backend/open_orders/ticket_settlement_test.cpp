/*
 * Runs pickup settlements and drop-off payments against a test database and compares the returned
 * amounts with the rows left behind. The fixture builds request JSON from small string helpers,
 * sends it through the same input parsing for preview and settlement, and reads tickets back by id
 * or number. A pick carries the revision of the payload it was built from, so a test that changed
 * a ticket reloads it before touching it again, unless it wants the refusal. Tickets come in two
 * kinds here: unpaid ones, whose garments are sold when picked, and ones sold at drop-off, where a
 * pickup can only collect what that sale still owes.
 */
#include "open_orders/ticket_projection.hpp"
#include "open_orders/ticket_settlement.hpp"

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "open_orders/open_orders_test_support.hpp"
#include "open_orders/settlement_preview.hpp"
#include "open_orders/ticket_changes.hpp"
#include "open_orders/ticket_list.hpp"
#include "open_orders/ticket_reads.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::open_orders {
namespace {

using testing::body;
using testing::check;
using testing::line;
using testing::TicketsDb;

const std::string kCash10 = R"({"payment_method":"cash","amount":"10.00"})";

// The reference goes into the JSON exactly as given, so tests can pass padded or blank ones and
// see how they are trimmed. The doubled braces are fmt escapes for single ones.
std::string card(const std::string& amount, const std::string& reference) {
  return fmt::format(R"({{"payment_method":"card","amount":"{}","transaction":{{"provider":"redsys_tpvpc","reference":"{}"}}}})",
                     amount, reference);
}

// One ticket of a settlement request: every given line id picked at its quantity.
std::string pick(const TicketPayload& t, const std::vector<std::pair<std::int64_t, std::string>>& lines) {
  // The pairs are copied as they come, so a test can name one line twice or give none at all. The
  // comma depends on whether anything has been written yet, which keeps an empty list valid as
  // "items":[].
  std::string items;
  for (const auto& [id, quantity] : lines)
    items += fmt::format(R"({}{{"open_order_item_id":{},"quantity":"{}"}})", items.empty() ? "" : ",", id, quantity);
  // Keep open_order_id as the first member: RefusalsComeInTheirOrder overwrites four characters at
  // offset 18, which is where the id begins after {"open_order_id":" and its 18 characters.
  return fmt::format(R"({{"open_order_id":"{}","revision":"{}","items":[{}]}})", t.open_order_id, t.revision, items);
}

// Every line of the ticket, whole.
std::string pick_all(const TicketPayload& t) {
  // Quantities come from in_store, so the payload must be one whose lines still have garments in
  // the store.
  std::vector<std::pair<std::int64_t, std::string>> lines;
  for (const auto& l : t.items) lines.emplace_back(l.open_order_item_id, l.in_store->quantity);
  return pick(t, lines);
}

// GoogleTest builds a new fixture object for each test, so tickets, clients and the catalog rug
// never carry over from one test to the next.
struct Settlement : ::testing::Test {
  TicketsDb t;

  // With cash management on, a settlement without an open cash session is refused with
  // CASH_SESSION_NOT_OPEN, so the tests start with it off and one of them turns it on at its end.
  void SetUp() override { cash_management(false); }

  void cash_management(bool on) {
    // The setting holds the whole list of enabled capabilities, so both calls write all the base
    // keys again and differ only in the last one.
    std::vector<std::string> keys{"orders", "catalog", "clients", "settings", "workers", "report", "administration",
                                  "printing"};
    if (on) keys.push_back("cash_management");
    TicketsDb::ok(save_global_setting(t.centro, preferences::kEnabledCapabilitiesKey,
                                      preferences::capability_keys_json(keys)));
  }

  // `extra` is spliced between two commas, so it must hold at least one JSON member and neither
  // start nor end with a comma. The invoice type is fixed to simplified; a test that needs another
  // one writes its own request.
  Result<orders::TicketSettlePayload> settle(const std::string& tickets, const std::string& payments,
                                             const std::string& extra = R"("items":[])") {
    return settle_open_orders(
        t.ctx, t.session,
        body<OpenOrdersSettleInput>(fmt::format(R"({{"tickets":[{}],{},"payments":[{}],"invoice_type":"simplified"}})",
                                                tickets, extra, payments)));
  }
  // Takes the same `tickets` and `extra` strings as settle, so a test can preview and then settle
  // one identical selection.
  Result<orders::TicketSettlePreviewPayload> preview(const std::string& tickets, const std::string& extra = R"("items":[])") {
    return preview_open_orders_settle(
        t.ctx, t.session, body<OpenOrdersSettlePreviewInput>(fmt::format(R"({{"tickets":[{}],{}}})", tickets, extra)));
  }
  // A garment line of the catalog's rug, sold by weight at 8.00.
  std::string rug(const std::string& kilos) {
    // The catalog item is added on the first call only, so several rugs in one test share one
    // item. At 8.00 a kilo, 1.35 kg costs 10.80 and 2.50 kg costs 20.00.
    if (!rug_id) rug_id = t.add_item("Alfombra", 800, "kg");
    return line("Alfombra", "8.00", kilos, fmt::format(R"(,"item_id":{})", *rug_id));
  }
  std::optional<std::int64_t> rug_id;

  // Gives the ticket with its current revision and amounts; the payload passed in serves only for
  // its id.
  TicketPayload reload(const TicketPayload& ticket) { return check(load_ticket(t.ctx, ticket.open_order_id)).payload; }

  // A ticket paid at drop-off with the given payments.
  OpenOrdersCreateOutput paid_ticket(int n, const std::string& lines, const std::string& payments) {
    // The payment object is sent even when `payments` is empty. The ticket is then still sold at
    // drop-off, with its whole total owed: a 15.00 suit with no payments leaves 15.00 to collect
    // at pickup.
    std::string json = fmt::format(
        R"({{"open_order_id":"{}","items":{},"payment":{{"items":[],"payments":[{}],"invoice_type":"simplified"}}}})",
        TicketsDb::ticket_id(n), lines, payments);
    return check(create_open_order(t.ctx, t.session, body<OpenOrdersCreateInput>(json)));
  }
};

TEST_F(Settlement, PartialPickupSellsOnlyThePickedGarments) {
  // The ticket is worth 3 × 3.00 + 2 × 5.00 = 19.00 over 5 pieces. Picking two shirts sells 6.00
  // and leaves one shirt and two trousers, 3 pieces.
  auto ticket = t.create(1, "[" + line("Camisa", "3.00", "3") + "," + line("Pantalón", "5.00", "2") + "]");
  const auto shirts = ticket.items[0].open_order_item_id;
  auto shown = check(preview(pick(ticket, {{shirts, "2"}})));
  EXPECT_EQ(shown.payable_amount, "6.00");
  // Nothing was sold at drop-off, so there is no older debt and the payable amount is the new sale
  // alone.
  EXPECT_EQ(shown.collected_amount_due, "0.00");
  ASSERT_EQ(shown.lines.size(), 1u);
  EXPECT_FALSE(shown.lines[0].paid);
  EXPECT_EQ(shown.lines[0].open_order_item_id, shirts);
  EXPECT_EQ(shown.lines[0].line_total_amount, "6.00");
  EXPECT_EQ(shown.piece_count, "2.00");

  auto out = check(settle(pick(ticket, {{shirts, "2"}}), kCash10));
  ASSERT_TRUE(out.order);
  EXPECT_EQ(out.order->total_amount, "6.00");
  EXPECT_EQ(out.order->change_amount, "4.00");
  EXPECT_EQ(out.order->amount_due, "0.00");
  EXPECT_TRUE(out.closed_ticket_numbers.empty());
  EXPECT_TRUE(out.collections.empty());
  ASSERT_TRUE(t.ctx.fiscal_submission);

  auto after = reload(ticket);
  // piece_count follows what is still in the store, while the total pieces and the total amount
  // keep describing the whole ticket, picked garments included.
  EXPECT_EQ(after.piece_count, "3.00");
  EXPECT_EQ(after.total_piece_count, "5.00");
  EXPECT_EQ(after.money.total_amount, "19.00");
  EXPECT_EQ(after.money.paid_amount, "6.00");
  EXPECT_NE(after.revision, ticket.revision);
  // The line row keeps only the remainder, 3 - 2 = 1, and the ticket row is flagged as having had
  // garments picked up.
  EXPECT_EQ(t.one("SELECT quantity || ' ' || has_picked_up_garments FROM open_order_items JOIN open_orders "
                  "USING (open_order_id) WHERE open_order_item_id = " + std::to_string(shirts)),
            "1 1");
  // The stale revision is refused from now on.
  auto stale = settle(pick(ticket, {{shirts, "1"}}), kCash10);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message, "ticket content changed");
}

TEST_F(Settlement, EmptiedTicketsLeaveTheStoreInTicketOrder) {
  auto first = t.create(1, "[" + line("Camisa", "3.00", "1") + "]");
  auto second = t.create(2, "[" + line("Traje", "12.00", "1") + "," + rug("1.35") + "]");
  // The picks are sent newest first, yet the closed numbers and the sale lines must come back in
  // ticket order. The card amount is exact, 3.00 + 12.00 + 10.80, because a card may not pay more
  // than the total.
  auto out = check(settle(pick_all(second) + "," + pick_all(first), card("25.80", "R1")));
  ASSERT_TRUE(out.order);
  EXPECT_EQ(out.order->total_amount, "25.80");
  EXPECT_EQ(out.closed_ticket_numbers, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(t.one("SELECT group_concat(source_ticket_number || ':' || name, ',') FROM "
                  "(SELECT * FROM order_items ORDER BY rowid)"),
            "1:Camisa,2:Traje,2:Alfombra");
  // An emptied ticket loses its open_orders row. Reading it by number still answers, with a
  // departure that names the sale it went out with.
  EXPECT_EQ(t.one("SELECT count(*) FROM open_orders"), "0");
  auto read = check(read_ticket_by_number(t.ctx, t.session, OpenOrdersReadInput{2}));
  ASSERT_TRUE(read.departure);
  EXPECT_EQ(read.departure->kind, TicketDepartureKind::PickedUp);
  EXPECT_EQ(read.departure->order_id, out.order->order_id);
  // The approval pays once.
  auto third = t.create(3, "[" + line("Camisa", "3.00", "1") + "]");
  auto again = settle(pick_all(third), card("3.00", " R1 "));
  // The padded " R1 " counts as the recorded R1, so the reference is trimmed before it is
  // compared.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code.code, "CARD_TRANSACTION_ALREADY_RECORDED");
}

TEST_F(Settlement, PickedGarmentsShareTheSaleReceivedInTheirReads) {
  std::vector<TicketPayload> tickets;
  std::string picks;
  // One of two shirts is picked from each of three tickets: 3.00 of goods, less the 1.00 discount,
  // makes a 2.00 sale that the three tickets have to share.
  for (int n = 1; n <= 3; ++n) {
    tickets.push_back(t.create(n, "[" + line("Camisa", "1.00", "2") + "]"));
    picks += (n > 1 ? "," : "") + pick(tickets.back(), {{tickets.back().items[0].open_order_item_id, "1"}});
  }
  const std::string discount =
      R"("items":[{"name":"Descuento","price":"-1.00","quantity":"1","adjustment_kind":"fixed_discount"}])";
  EXPECT_EQ(check(preview(picks, discount)).payable_amount, "2.00");
  auto out = check(settle(picks, R"({"payment_method":"cash","amount":"2.00"})", discount));
  EXPECT_EQ(out.order->total_amount, "2.00");
  std::vector<std::string> read;
  for (const auto& ticket : tickets) read.push_back(format_money_wide(reload(ticket).money.paid_amount));
  // 200 cents over three equal picks is 66.67 each. Rounded shares of 67 would add up to 201, so
  // one ticket reads 0.66 and the sum stays exactly 2.00.
  EXPECT_EQ(read, (std::vector<std::string>{"0.66", "0.67", "0.67"}));
  auto listed = check(list_tickets(t.ctx, t.session, body<OpenOrdersListInput>(R"({"sort_order":"asc"})")));
  std::vector<std::string> in_list;
  for (const auto& ticket : listed.items) in_list.push_back(format_money_wide(ticket.money.paid_amount));
  // Only the amounts are compared, not the order of the list. `read` is already ascending and the
  // texts have equal width, so a plain string sort lines the two up.
  std::sort(in_list.begin(), in_list.end());
  EXPECT_EQ(in_list, read);
}

TEST_F(Settlement, DropOffPaymentSellsTheWholeTicket) {
  // The sale covers all three shirts at 3 × 10.20 = 30.60; the 10.00 paid leaves 20.60 on the sale
  // and on the ticket.
  auto created = paid_ticket(1, "[" + line("Camisa", "10.20", "3") + "]", kCash10);
  const auto& ticket = created.ticket;
  ASSERT_TRUE(created.order);
  EXPECT_EQ(created.order->total_amount, "30.60");
  EXPECT_EQ(created.order->amount_due, "20.60");
  EXPECT_EQ(ticket.order_id, created.order->order_id);
  EXPECT_EQ(ticket.money.total_amount, "30.60");
  EXPECT_EQ(ticket.money.due_amount, "20.60");
  ASSERT_TRUE(t.ctx.fiscal_submission);

  // The edit sends the current revision, so it gets past the revision check and is refused for the
  // drop-off sale itself.
  auto edit = update_open_order(t.ctx, t.session,
                                body<OpenOrdersUpdateInput>(fmt::format(R"({{"open_order_id":"{}","revision":"{}","items":[{}]}})",
                                                                        ticket.open_order_id, ticket.revision,
                                                                        line("Camisa", "10.20", "1"))));
  ASSERT_FALSE(edit.ok());
  EXPECT_EQ(edit.error().message, "a ticket paid at drop-off keeps its garments and client");
  auto gone = cancel_ticket(t.ctx, t.session, OpenOrdersDeleteInput{ticket.open_order_id, ticket.revision});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code.code, "TICKET_PAID");

  // Picking some of it keeps it in the store and collects nothing.
  auto some = check(settle(pick(ticket, {{ticket.items[0].open_order_item_id, "1"}}), ""));
  EXPECT_FALSE(some.order);
  // The sale still owes 20.60, but no payment was sent, so there is nothing to record as collected
  // and the debt stays as it was.
  EXPECT_TRUE(some.collections.empty());
  EXPECT_TRUE(some.closed_ticket_numbers.empty());
  auto kept = reload(ticket);
  EXPECT_EQ(kept.piece_count, "2.00");
  EXPECT_EQ(kept.money.due_amount, "20.60");
  // A cent beyond what is owed when nothing is sold.
  auto beyond = settle(pick(kept, {{ticket.items[0].open_order_item_id, "1"}}),
                       R"({"payment_method":"cash","amount":"0.01"})");
  // One of the two remaining shirts stays in the store, so this pickup does not collect the 20.60
  // and even 0.01 is too much. The tests that pick a whole ticket show the debt being collected.
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message, "garments paid at drop-off take no money beyond what their sales still owe");
}

TEST_F(Settlement, PaymentsCollectWhatDropOffSalesOweBeforeTheSale) {
  // Both tickets are sold at drop-off without any payment, so their sales owe 15.00 and 5.00.
  auto suit = paid_ticket(1, "[" + line("Traje", "15.00", "1") + "]", "");
  auto shirt = paid_ticket(2, "[" + line("Camisa", "5.00", "1") + "]", "");
  // The later ticket is named first on purpose: the collections below must still begin with the
  // suit of ticket 1.
  const std::string tickets = pick_all(shirt.ticket) + "," + pick_all(suit.ticket);
  const std::string bag = R"("items":[)" + line("Bolsa", "10.00", "1") + "]";
  auto shown = check(preview(tickets, bag));
  // The 15.00 + 5.00 owed by earlier sales is shown apart from the 10.00 bag; only payable_amount
  // adds the two.
  EXPECT_EQ(shown.collected_amount_due, "20.00");
  EXPECT_EQ(shown.total_amount, "10.00");
  EXPECT_EQ(shown.payable_amount, "30.00");

  auto out = check(settle(tickets, kCash10 + "," + card("20.00", "R9"), bag));
  // Payments are used in the order given, and debts come before the new sale. The suit takes the
  // 10.00 cash and 5.00 of the card, the shirt takes 5.00 of the card, and the remaining 10.00
  // pays for the bag.
  ASSERT_EQ(out.collections.size(), 2u);
  const auto& first = out.collections[0];
  EXPECT_EQ(first.order_id, suit.order->order_id);
  // The drop-off recorded no payment, so the collection writes the sale's first one. In the next
  // test a payment already exists and the collection starts at 2.
  EXPECT_EQ(first.first_payment_sequence, 1);
  EXPECT_EQ(first.collected_amount, "15.00");
  EXPECT_EQ(first.paid_cash_amount, "10.00");
  EXPECT_EQ(first.paid_card_amount, "5.00");
  EXPECT_EQ(first.amount_due, "0.00");
  EXPECT_EQ(first.location_name, "Centro");
  const auto& second = out.collections[1];
  EXPECT_EQ(second.order_id, shirt.order->order_id);
  EXPECT_EQ(second.collected_amount, "5.00");
  EXPECT_EQ(second.paid_cash_amount, "0.00");
  EXPECT_EQ(second.paid_card_amount, "5.00");
  EXPECT_EQ(second.amount_due, "0.00");
  ASSERT_TRUE(out.order);
  EXPECT_EQ(out.order->paid_card_amount, "10.00");
  EXPECT_EQ(out.order->paid_cash_amount, "0.00");
  EXPECT_EQ(out.order->amount_due, "0.00");
  EXPECT_EQ(out.closed_ticket_numbers, (std::vector<std::int64_t>{1, 2}));
  // One approval split over three rows, each with its trimmed reference.
  EXPECT_EQ(t.one("SELECT group_concat(order_id || ':' || amount, ',') FROM (SELECT * FROM order_payments "
                  "WHERE reference = 'R9' ORDER BY order_id)"),
            fmt::format("{}:500,{}:500,{}:1000", suit.order->order_id, shirt.order->order_id, out.order->order_id));
  auto third = t.create(3, "[" + line("Camisa", "3.00", "1") + "]");
  // The rows of one request may share an approval, but a later request that names R9 is refused,
  // even for an amount as small as 3.00.
  auto again = settle(pick_all(third), card("3.00", "R9"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code.code, "CARD_TRANSACTION_ALREADY_RECORDED");
}

TEST_F(Settlement, CollectionLeavesWhatPaymentsDoNotCoverOwed) {
  // 5.00 of the 15.00 is paid at drop-off, so 10.00 is owed. The 4.00 given at pickup leaves 6.00,
  // and that debt does not keep the garments in the store.
  auto suit = paid_ticket(1, "[" + line("Traje", "15.00", "1") + "]", R"({"payment_method":"cash","amount":"5.00"})");
  auto out = check(settle(pick_all(suit.ticket), R"({"payment_method":"cash","amount":"4.00"})"));
  EXPECT_FALSE(out.order);
  ASSERT_EQ(out.collections.size(), 1u);
  EXPECT_EQ(out.collections[0].first_payment_sequence, 2);
  EXPECT_EQ(out.collections[0].collected_amount, "4.00");
  EXPECT_EQ(out.collections[0].amount_due, "6.00");
  auto read = check(read_ticket_by_number(t.ctx, t.session, OpenOrdersReadInput{1}));
  ASSERT_TRUE(read.departure);
  // No new sale was written, so the departure names the drop-off sale.
  EXPECT_EQ(read.departure->order_id, suit.order->order_id);
}

TEST_F(Settlement, PaidPickupWithNothingOwedWritesNoSale) {
  auto ticket = paid_ticket(1, "[" + line("Camisa", "3.00", "2") + "]", R"({"payment_method":"cash","amount":"6.00"})").ticket;
  auto shown = check(preview(pick_all(ticket)));
  ASSERT_EQ(shown.lines.size(), 1u);
  EXPECT_TRUE(shown.lines[0].paid);
  // The shirts were sold at drop-off, so the line is listed as paid with no amount, and the goods
  // total leaves them out too.
  EXPECT_EQ(shown.lines[0].line_total_amount, "0.00");
  EXPECT_EQ(shown.payable_amount, "0.00");
  EXPECT_EQ(shown.goods_amount, "0.00");
  // Clears what the drop-off sale queued, so that the check after the pickup sees only what the
  // pickup itself would submit.
  t.ctx.fiscal_submission.reset();
  auto out = check(settle(pick_all(ticket), ""));
  EXPECT_FALSE(out.order);
  EXPECT_EQ(out.closed_ticket_numbers, (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(t.ctx.fiscal_submission);
  // The one row is the drop-off sale.
  EXPECT_EQ(t.one("SELECT count(*) FROM orders"), "1");
}

TEST_F(Settlement, PreviewAmountsAndLines) {
  // Goods are 2.5 × 8.00 = 20.00 for the rug and 2.5 × 3.00 = 7.50 for the shirts; the bag added
  // to the first preview makes it 28.50.
  auto older = t.create(1, "[" + rug("2.50") + "]");
  auto newer = t.create(2, "[" + line("Camisa", "3.00", "2.50") + "]");
  const std::string tickets = pick_all(newer) + "," + pick_all(older);
  // Lines of the older ticket first, then the added line; a deduction shows only in the amounts.
  auto shown = check(preview(tickets, R"("items":[)" + line("Bolsa", "1.00", "1") +
                                          R"(,{"name":"Vale","price":"-50.00","quantity":"1","adjustment_kind":"fixed_discount"}])"));
  ASSERT_EQ(shown.lines.size(), 3u);
  EXPECT_EQ(shown.lines[0].name, "Alfombra");
  EXPECT_EQ(shown.lines[1].name, "Camisa");
  EXPECT_EQ(shown.lines[2].name, "Bolsa");
  EXPECT_EQ(shown.lines[2].open_order_item_id, std::nullopt);
  // The rug is sold by weight and counts as one piece whatever its kilos, so the count is 1 + 2.50
  // + 1.
  EXPECT_EQ(shown.piece_count, "4.50");
  EXPECT_EQ(shown.goods_amount, "28.50");
  // The 50.00 voucher is used only up to the 28.50 of goods. The other 21.50 is reported as a
  // remainder and does not push the total below zero.
  EXPECT_EQ(shown.fixed_discount_amount, "28.50");
  EXPECT_EQ(shown.deduction_amount, "28.50");
  EXPECT_EQ(shown.total_amount, "0.00");
  EXPECT_EQ(shown.negative_adjustment_remainder_amount, "21.50");
  EXPECT_EQ(shown.payable_amount, "0.00");
  // The percentage applies after the fixed discount.
  auto percent = check(preview(tickets, R"("items":[{"name":"Vale","price":"-8.50","quantity":"1","adjustment_kind":"fixed_discount"}],"discount_percentage":"10")"));
  // Without the bag the goods are 27.50. Less the fixed 8.50 that leaves 19.00, of which 10% is
  // 1.90, for a total of 17.10. Taking the percentage first would give 2.75.
  EXPECT_EQ(percent.fixed_discount_amount, "8.50");
  EXPECT_EQ(percent.percent_discount_amount, "1.90");
  EXPECT_EQ(percent.total_amount, "17.10");
  EXPECT_EQ(percent.goods_amount, "27.50");
}

TEST_F(Settlement, RemainderGiftCardNeedsItsConfirmation) {
  // A 5.00 voucher against 3.00 of goods leaves 2.00 for a new gift card, and the request must
  // repeat exactly that amount. The cases leave it out, give another amount, give no number and
  // give zero.
  auto ticket = t.create(1, "[" + line("Camisa", "3.00", "1") + "]");
  const std::string voucher =
      R"("items":[{"name":"Vale","price":"-5.00","quantity":"1","adjustment_kind":"fixed_discount"}])";
  struct Case {
    std::string confirmed, code, message;
  } cases[] = {
      {"", "REMAINDER_GIFT_CARD_CONFIRMATION_REQUIRED", "remainder gift card confirmation is required"},
      {R"(,"confirmed_remainder_gift_card_amount":"1.00")", "REMAINDER_GIFT_CARD_CONFIRMATION_CHANGED",
       "remainder gift card amount changed"},
      {R"(,"confirmed_remainder_gift_card_amount":"x")", "INVALID_INPUT",
       "confirmed_remainder_gift_card_amount must be a finite number"},
      {R"(,"confirmed_remainder_gift_card_amount":"0")", "INVALID_INPUT",
       "confirmed_remainder_gift_card_amount must be greater than zero"},
  };
  for (const auto& c : cases) {
    auto r = settle(pick_all(ticket), "", voucher + c.confirmed);
    ASSERT_FALSE(r.ok()) << c.confirmed;
    EXPECT_EQ(r.error().code.code, c.code) << c.confirmed;
    EXPECT_EQ(r.error().message, c.message) << c.confirmed;
  }
  // The ticket payload is the one used in the four refused attempts, so its being accepted here
  // also shows that they left the ticket's revision alone.
  auto out = check(settle(pick_all(ticket), "", voucher + R"(,"confirmed_remainder_gift_card_amount":"2.00")"));
  ASSERT_TRUE(out.order);
  EXPECT_TRUE(out.order->remainder_gift_card_number);
}

TEST_F(Settlement, RefusalsComeInTheirOrder) {
  auto ana = t.add_client("Ana");
  auto luis = t.add_client("Luis", "600999888");
  auto mine = t.create(1, "[" + line("Camisa", "3.00", "3") + "," + rug("1.35") + "]",
                       fmt::format(R"(,"client_id":{})", ana));
  auto other = t.create(2, "[" + line("Camisa", "3.00", "1") + "]", fmt::format(R"(,"client_id":{})", luis));
  const auto shirt = mine.items[0].open_order_item_id;
  // From here on `rug` is the line's id and hides the fixture's method of that name, which was
  // called just above to build the ticket.
  const auto rug = mine.items[1].open_order_item_id;
  // A finished sale written straight into the tables, so that the card reference USED is already
  // recorded when the cases run.
  t.exec("INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
         "total_amount, invoice_type, order_status, order_group_id) VALUES ('B12345678', 'laundry', 'Centro', 'term-1', "
         "900, 'X-900', 100, 100, 'simplified', 'completed', 900);"
         "INSERT INTO order_payments (tax_id, store_type, location_name, order_id, payment_sequence, payment_method, "
         "amount, paid_at, terminal_id, cashier_worker_id, provider, reference) VALUES ('B12345678', 'laundry', 'Centro', "
         "900, 1, 'card', '1.00', '2026-03-01 10:00:00', 'term-1', 1, 'redsys_tpvpc', 'USED');");
  auto stale = mine;
  stale.revision = "old";
  const std::string ok_pick = pick(mine, {{shirt, "1"}});
  // A request with two faults shows which check comes first: USED together with a repeated ticket
  // must report the card, not the repetition. Other rows sit just past a limit, such as 3.01
  // picked from a line of 3, a 3.01 card against a 3.00 sale, or 1.00 taken from a 1.35 kg rug.
  struct Case {
    std::string tickets, payments, extra, code, message;
  } cases[] = {
      {ok_pick, card("1.00", "  "), R"("items":[])", "INVALID_INPUT", "transaction reference is required"},
      {ok_pick, card("1.00", "A") + "," + card("1.00", "A "), R"("items":[])", "INVALID_INPUT",
       "a card approval pays once: the request names it twice"},
      {ok_pick + "," + ok_pick, card("1.00", "USED"), R"("items":[])", "CARD_TRANSACTION_ALREADY_RECORDED",
       "card transaction already recorded"},
      {ok_pick + "," + ok_pick, "", R"("items":[])", "INVALID_INPUT", "tickets must be unique"},
      {pick(mine, {{shirt, "1"}}).replace(18, 4, "ffff"), "", R"("items":[])", "TICKET_CHANGED", "ticket does not exist"},
      {ok_pick + "," + pick(other, {{other.items[0].open_order_item_id, "1"}}), "", R"("items":[])", "INVALID_INPUT",
       "picked tickets must belong to one client"},
      {ok_pick, "", fmt::format(R"("items":[],"client_id":{})", luis), "INVALID_INPUT",
       "picked tickets must belong to one client"},
      {pick(stale, {{shirt, "1"}}), "", R"("items":[])", "TICKET_CHANGED", "ticket content changed"},
      {pick(mine, {}), "", R"("items":[])", "INVALID_INPUT", "each ticket needs picked garments"},
      {pick(mine, {{999, "1"}}), "", R"("items":[])", "INVALID_INPUT", "open_order_item_id does not belong to the ticket"},
      {pick(mine, {{shirt, "two"}}), "", R"("items":[])", "INVALID_INPUT", "quantity must be a finite number"},
      {pick(mine, {{shirt, "0"}}), "", R"("items":[])", "INVALID_INPUT",
       "picked quantity must be positive, unique per line and within the line"},
      {pick(mine, {{shirt, "3.01"}}), "", R"("items":[])", "INVALID_INPUT",
       "picked quantity must be positive, unique per line and within the line"},
      {pick(mine, {{shirt, "1"}, {shirt, "1"}}), "", R"("items":[])", "INVALID_INPUT",
       "picked quantity must be positive, unique per line and within the line"},
      {pick(mine, {{rug, "1.00"}}), "", R"("items":[])", "INVALID_INPUT", "a measured garment is picked up whole"},
      {ok_pick, "", fmt::format(R"("items":[{{"open_order_item_id":{},"name":"Camisa","price":"3.00","quantity":"1"}}])", shirt),
       "INVALID_INPUT", "picked garments come from the tickets"},
      {ok_pick, "", R"("items":[{"item_id":4040,"name":"X","price":"3.00","quantity":"1"}])", "INVALID_INPUT",
       "item does not exist"},
      {"", "", R"("items":[])", "INVALID_INPUT", "order items are required"},
      {ok_pick, R"({"payment_method":"cash","amount":"abc"})", R"("items":[])", "INVALID_INPUT",
       "payment amount must be a finite number"},
      {ok_pick, R"({"payment_method":"cash","amount":"0"})", R"("items":[])", "INVALID_INPUT",
       "payment amount must be greater than zero"},
      {ok_pick, card("3.01", "NEW"), R"("items":[])", "INVALID_INPUT", "card payments must not exceed total_amount"},
      {"", "", R"("items":[)" + line("Bolsa", "1.00", "1") + R"(],"client_id":4040)", "INVALID_INPUT",
       "client does not exist"},
  };
  // The cases share one database and the same ticket payloads. That holds only while a refused
  // settlement changes nothing, which the checks at the end of the test confirm.
  for (const auto& c : cases) {
    auto r = settle(c.tickets, c.payments, c.extra);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().code.code, c.code) << c.message;
    EXPECT_EQ(r.error().message, c.message) << c.message;
  }
  // Written out in full because the settle helper fixes the invoice type to simplified.
  auto full = settle_open_orders(
      t.ctx, t.session,
      body<OpenOrdersSettleInput>(R"({"tickets":[],"items":[)" + line("Bolsa", "1.00", "1") +
                                  R"(],"payments":[],"invoice_type":"full"})"));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message, "invoice_type is invalid");
  // Turned on last, since the cases above run without an open cash session. The pick and its cash
  // are otherwise valid, so the closed session is the only reason left to refuse.
  cash_management(true);
  auto closed = settle(ok_pick, kCash10);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().code.code, "CASH_SESSION_NOT_OPEN");
  // Only the sale inserted by hand is there.
  EXPECT_EQ(t.one("SELECT count(*) FROM orders"), "1");
  EXPECT_EQ(reload(mine).revision, mine.revision);
}

TEST_F(Settlement, GiftCardLinesRedeemTheirCard) {
  // Stored in cents: 400 is the 4.00 that the gift line below takes off.
  t.exec("INSERT INTO gift_cards (tax_id, store_type, card_number, amount) VALUES ('B12345678', 'laundry', 'GC-1', 400);");
  auto ticket = t.create(1, "[" + line("Camisa", "3.00", "3") + "]");
  // A gift card is redeemed through a line with a negative price, which names the card to use.
  auto gift = [](const std::string& number) {
    return fmt::format(R"("items":[{{"name":"Tarjeta","price":"-4.00","quantity":"1","adjustment_kind":"gift_card",)"
                       R"("gift_card_number":"{}"}}])",
                       number);
  };
  auto missing = settle(pick_all(ticket), "", gift("GC-9"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code.code, "GIFT_CARD_NOT_FOUND");
  // The number is sent in lower case and still finds GC-1. The goods are 3 × 3.00 = 9.00, so 5.00
  // is left to pay. The preview does not use the card up: the settlement after it redeems the same
  // one.
  auto shown = check(preview(pick_all(ticket), gift("gc-1")));
  EXPECT_EQ(shown.gift_card_amount_used, "4.00");
  EXPECT_EQ(shown.payable_amount, "5.00");
  auto out = check(settle(pick_all(ticket), R"({"payment_method":"cash","amount":"5.00"})", gift("gc-1")));
  EXPECT_EQ(out.order->total_amount, "5.00");
  EXPECT_EQ(t.one("SELECT status || ' ' || used_order_id FROM gift_cards WHERE card_number = 'GC-1'"),
            "used " + std::to_string(out.order->order_id));
}

TEST_F(Settlement, DirectSaleSellsToTheGivenClient) {
  auto ana = t.add_client("Ana");
  // With no tickets to take a client from, the sale gets the client named in the request. Two bags
  // at 2.50 make the 5.00 total.
  auto out = check(settle("", kCash10, R"("items":[)" + line("Bolsa", "2.50", "2") + fmt::format(R"(],"client_id":{})", ana)));
  ASSERT_TRUE(out.order);
  EXPECT_EQ(out.order->total_amount, "5.00");
  EXPECT_EQ(t.one("SELECT client_id FROM orders WHERE order_id = " + std::to_string(out.order->order_id)),
            std::to_string(ana));
}

TEST_F(Settlement, ATicketPaidAtDropOffGetsItsMissingClientThroughItsSale) {
  auto ana = t.add_client("Ana");
  auto bea = t.add_client("Bea", "600999888");
  // `members` is appended right after the revision, so it has to start with a comma.
  auto update = [&](const TicketPayload& ticket, const std::string& members) {
    return update_open_order(t.ctx, t.session,
                             body<OpenOrdersUpdateInput>(fmt::format(R"({{"open_order_id":"{}","revision":"{}"{}}})",
                                                                     ticket.open_order_id, ticket.revision, members)));
  };
  auto created = paid_ticket(1, "[" + line("Camisa", "10.20", "3") + "]", kCash10);
  const auto sale = std::to_string(created.order->order_id);
  // A refund on the sale's group before the client comes: every document follows.
  t.exec("INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
         "total_amount, invoice_type, order_status, order_group_id, source_order_id) VALUES ('B12345678', 'laundry', "
         "'Centro', 'term-1', 90, 'A-R5-0000090', 0, 0, 'refund', 'completed', " + sale + ", " + sale + ");");
  // group_concat skips nulls, so a document without a client is spelled out as 'none' and still
  // shows up in the result.
  auto clients_of_group = [&] {
    return t.one("SELECT group_concat(coalesce(client_id, 'none'), ' ') FROM orders WHERE order_group_id = " + sale);
  };

  const auto ticket = reload(created.ticket);
  auto unknown = update(ticket, R"(,"client_id":999)");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code.code, "NOT_FOUND");
  EXPECT_EQ(unknown.error().message, "client does not exist");
  // A null client on a ticket that has none is no change, so the update goes through and stores
  // the notes.
  auto none = check(update(ticket, R"(,"client_id":null,"notes":"sin cliente")"));
  EXPECT_EQ(none.ticket.client_id, std::nullopt);
  EXPECT_EQ(clients_of_group(), "none none");

  auto given = check(update(none.ticket, fmt::format(R"(,"client_id":{},"delivery_date":"2026-03-12")", ana)));
  EXPECT_EQ(given.ticket.client_id, ana);
  EXPECT_EQ(given.ticket.delivery_date, "2026-03-12");
  EXPECT_EQ(given.ticket.notes, "sin cliente");
  EXPECT_FALSE(given.is_renumbered);
  EXPECT_EQ(clients_of_group(), fmt::format("{} {}", ana, ana));
  // The client is credited with the full 30.60 of the sale, not just the 10.00 paid. The refund in
  // the group adds no order and no visit, and the last visit is the time of the sale, not of this
  // edit.
  EXPECT_EQ(t.one(fmt::format("SELECT total_spent || ' ' || total_orders || ' ' || visit_count || ' ' || "
                              "(last_visit_at = (SELECT created_at FROM orders WHERE order_id = {})) "
                              "FROM clients WHERE client_id = {};",
                              sale, ana)),
            "3060 1 1 1");
  // Now it keeps that client.
  for (const std::string& members : {std::string(R"(,"client_id":null)"), fmt::format(R"(,"client_id":{})", bea)}) {
    // Taking the client away and replacing it with another are both refused once the ticket has
    // one.
    auto kept = update(given.ticket, members);
    ASSERT_FALSE(kept.ok()) << members;
    EXPECT_EQ(kept.error().code.code, "TICKET_PAID") << members;
  }

  // A group that already has a client refuses another one, the ticket stays without.
  auto other = paid_ticket(2, "[" + line("Camisa", "10.20", "1") + "]", kCash10);
  // The client is put on the sale only, leaving the ticket without one. The update therefore
  // passes the ticket's own check and is refused by the sale's group.
  t.exec(fmt::format("UPDATE orders SET client_id = {} WHERE order_id = {};", ana, other.order->order_id));
  auto mismatch = update(other.ticket, fmt::format(R"(,"client_id":{})", bea));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().code.code, "ORDER_CLIENT_MISMATCH");
  EXPECT_EQ(mismatch.error().message, "order is assigned to another client");
  EXPECT_EQ(reload(other.ticket).client_id, std::nullopt);
  // Bea's order count stays at zero, so the refusal came without crediting her with the sale.
  EXPECT_EQ(t.one(fmt::format("SELECT total_orders FROM clients WHERE client_id = {};", bea)), "0");
}

}  // namespace
}  // namespace velmora::open_orders
