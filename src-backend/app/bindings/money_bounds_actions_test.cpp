// Money inputs at their bound and one cent over, and a shop whose stored
// documents hold amounts beyond it (written before the bound existed).

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "app/testing/action_test_support.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/order_payments.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

const std::string kTicketA = "5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
const std::string kTicketB = "6e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
const std::string kTicketC = "7e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
const std::string kTicketD = "8e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
const std::string kLargest = "92233720368547758.07";
const std::string kLargestAndNine = "92233720368547767.07";  // kLargest + 9.00, past 64 bits

class MoneyBounds : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }
  // A ticket of three shirts (9.00) paid in cash at drop-off.
  void paid_drop_off(const std::string& ticket, std::optional<std::int64_t> client_id = std::nullopt) {
    const std::string client = client_id ? R"("client_id":)" + std::to_string(*client_id) + "," : "";
    auto out = act("open_orders/create", kWorker,
                   R"({"open_order_id":")" + ticket + R"(",)" + client +
                       R"("items":[{"name":"Camisa","price":"3.00","quantity":"3"}],)"
                       R"("payment":{"items":[],"payments":[{"payment_method":"cash","amount":"9.00"}],)"
                       R"("invoice_type":"simplified"}})");
    ASSERT_EQ(out.status, 200u) << out.text;
  }
  static std::string text(const boost::json::value& v) { return boost::json::serialize(v); }
};

// Every kind of money taken in, at its limit and one cent over.
TEST_F(MoneyBounds, InputsAtTheLimitAndOneCentOver) {
  ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"0.00"})").status, 200u);
  ASSERT_EQ(act("clients/create", kWorker, R"({"client_name":"Ana","phone":"600111222"})").status, 200u);
  const std::string limit = "99999999.99";
  const std::string over = "100000000.00";
  auto line = [](const std::string& price, const std::string& quantity = "1") {
    return R"({"name":"Camisa","price":")" + price + R"(","quantity":")" + quantity + R"("})";
  };
  auto ticket = [](const std::string& id, const std::string& lines, const std::string& payment = "") {
    return R"({"open_order_id":")" + id + R"(","items":[)" + lines + "]" +
           (payment.empty() ? "" : R"(,"payment":{"items":[],"payments":[{"payment_method":"cash","amount":")" +
                                       payment + R"("}],"invoice_type":"simplified"})") +
           "}";
  };
  auto sale = [](const std::string& lines, const std::string& payment) {
    return R"({"tickets":[],"items":[)" + lines + R"(],"payments":[{"payment_method":"cash","amount":")" + payment +
           R"("}],"invoice_type":"simplified"})";
  };
  auto option = [](const std::string& delta) {
    return R"({"group_name":"Color","is_required":false,"selection_mode":"single","group_order":0,)"
           R"("options":[{"option_value":"Rojo","price_delta":")" +
           delta + R"(","is_default":false,"display_order":0}]})";
  };
  auto top_up = [](const std::string& amount, const std::string& seen) {
    return R"({"client_id":1,"amount":")" + amount + R"(","balance_amount":")" + seen + R"("})";
  };
  auto gift_card = [](const std::string& amount) {
    return R"({"amount":")" + amount + R"(","expires_at":null,"quantity":1})";
  };
  const ActionCase cases[] = {
      {"item price", "items/create", kWorker, R"({"name":"Camisa","price":")" + limit + R"("})", 200, "", "",
       {{"data.price", R"("99999999.99")"}}},
      {"item price over", "items/create", kWorker, R"({"name":"Traje","price":")" + over + R"("})", 400,
       "INVALID_INPUT", "price is too large"},
      {"item price change over", "items/update", kWorker,
       R"({"item_id":1,"price_from":")" + limit + R"(","price":")" + over + R"("})", 400, "INVALID_INPUT",
       "price is too large"},
      {"price list", "price_lists/save", kWorker, R"({"name":"Verano"})", 200, "", ""},
      {"list price over", "price_lists/set_prices", kWorker,
       R"({"cells":[{"price_list_id":1,"item_id":1,"price":")" + over + R"("}]})", 400, "INVALID_INPUT",
       "price is too large"},
      {"list price", "price_lists/set_prices", kWorker,
       R"({"cells":[{"price_list_id":1,"item_id":1,"price":")" + limit + R"("}]})", 200, "", ""},
      {"option price delta below", "attribute_groups/create", kWorker, option("-" + over), 400, "INVALID_INPUT",
       "price_delta is too large"},
      {"option price delta", "attribute_groups/create", kWorker, option(limit), 200, "", ""},
      {"ticket line price over", "open_orders/create", kWorker, ticket(kTicketA, line(over)), 400, "INVALID_INPUT",
       "price is too large"},
      {"ticket line total over", "open_orders/create", kWorker, ticket(kTicketA, line(limit, "1.01")), 400,
       "INVALID_INPUT", "line_total_amount is too large"},
      {"ticket total over", "open_orders/create", kWorker,
       ticket(kTicketA, line("50000000.00") + "," + line("50000000.00")), 400, "INVALID_INPUT",
       "total_amount is too large"},
      {"drop-off payment over", "open_orders/create", kWorker, ticket(kTicketA, line(limit), over), 400,
       "INVALID_INPUT", "amount is too large"},
      {"ticket paid at the limit", "open_orders/create", kWorker, ticket(kTicketA, line(limit), limit), 200, "", "",
       {{"data.order.total_amount", R"("99999999.99")"}}},
      {"held line price over", "held_orders/create", kWorker,
       R"({"held_order_id":"h1","items":[{"name":"Camisa","price":")" + over +
           R"(","quantity":"1","price_edited":true}],"photos":[]})",
       400,
       "INVALID_INPUT", "price is too large"},
      {"sale line price over", "open_orders/settle", kWorker, sale(line(over), over), 400, "INVALID_INPUT",
       "price is too large"},
      {"sale payment over", "open_orders/settle", kWorker, sale(line(limit), over), 400, "INVALID_INPUT",
       "amount is too large"},
      {"sale at the limit", "open_orders/settle", kWorker, sale(line(limit), limit), 200, "", "",
       {{"data.order.total_amount", R"("99999999.99")"}}},
      {"top-up over", "clients/top_up", kWorker, top_up(over, "0.00"), 400, "INVALID_INPUT", "amount is too large"},
      {"top-up to the limit", "clients/top_up", kWorker, top_up(limit, "0.00"), 200, "", "",
       {{"data.balance", R"("99999999.99")"}}},
      {"balance over", "clients/top_up", kWorker, top_up("0.01", limit), 400, "INVALID_INPUT",
       "balance is too large"},
      {"gift card over", "gift_cards/create", kWorker, gift_card(over), 400, "INVALID_INPUT", "amount is too large"},
      {"gift card", "gift_cards/create", kWorker, gift_card(limit), 200, "", ""},
  };
  expect_action_cases(cases);
}

TEST_F(MoneyBounds, AnOldShopWithAmountsBeyondTheBoundStillListsAndCloses) {
  ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"10.00"})").status, 200u);
  auto client = act("clients/create", kWorker, R"({"client_name":"Ana","phone":"600111222"})");
  ASSERT_EQ(client.status, 200u) << client.text;
  auto other = act("clients/create", kWorker, R"({"client_name":"Luis","phone":"600111333"})");
  ASSERT_EQ(other.status, 200u) << other.text;
  paid_drop_off(kTicketA, 1);
  paid_drop_off(kTicketB, 2);
  // The first sale as a shop without the bound stored it: its price, total
  // and cash payment at the largest amount a column holds.
  in_shop([](crud::CrudContext& ctx) {
    rows::orders_Patch doc;
    doc.subtotal = money_literal(kLargest);
    doc.tax_amount = Cents{0};
    doc.total_amount = money_literal(kLargest);
    auto written = rows::update_orders_row(ctx, rows::orders_Key{"Centro", 1}, std::move(doc));
    ASSERT_TRUE(written.ok()) << app_error_display(written.error());
    ASSERT_TRUE(written->has_value());
    rows::order_payments_Patch paid;
    paid.amount = money_literal(kLargest);
    auto payment = rows::update_order_payments_row(ctx, rows::order_payments_Key{"Centro", 1, 1}, std::move(paid));
    ASSERT_TRUE(payment.ok()) << app_error_display(payment.error());
    rows::clients_Patch spent;
    spent.total_spent = money_literal(kLargest);
    ASSERT_TRUE(rows::update_clients_row(ctx, rows::clients_Key{1}, std::move(spent)).ok());
  });

  // The lists answer, their money sums whole past 64 bits.
  const std::string period = R"("start_date":"2000-01-01T00:00:00Z","end_date":"2100-01-01T00:00:00Z")";
  for (const std::string view : {"documents", "orders"}) {
    SCOPED_TRACE(view);
    auto listed = act("orders/list", kWorker, R"({"location_scope":"current","view":")" + view + R"(",)" + period + "}");
    ASSERT_EQ(listed.status, 200u) << listed.text;
    EXPECT_EQ(text(listed.json.at("data").at("summary").at("grand_total")), R"("92233720368547767.07")");
    EXPECT_EQ(text(listed.json.at("data").at("pagination").at("total")), "2");
  }
  auto clients = act("clients/list", kWorker, "{}");
  ASSERT_EQ(clients.status, 200u) << clients.text;
  EXPECT_EQ(text(clients.json.at("data").at("summary").at("total_spent")), R"("92233720368547767.07")");
  // The document's own read shows it as stored.
  auto detail = act("orders/detail", kWorker, R"({"order_id":1,"location_name":"Centro"})");
  ASSERT_EQ(detail.status, 200u) << detail.text;
  EXPECT_EQ(text(detail.json.at("data").at("total_amount")), "\"" + kLargest + "\"");
  // The shift closes on the money a drawer can hold: the sale beyond the
  // limits is left out of its totals.
  auto closed = act("cash_sessions/close", kManager, R"({"cash_session_id":1,"counted_amount":"19.00"})");
  ASSERT_EQ(closed.status, 200u) << closed.text;
  EXPECT_EQ(text(closed.json.at("data").at("cash_sales")), R"("9.00")");
  EXPECT_EQ(text(closed.json.at("data").at("expected_amount")), R"("19.00")");
}

// Tickets in store and amounts owed as a shop without the bound stored them:
// the lists answer, and their sums are written whole past 64 bits.
TEST_F(MoneyBounds, AnOldShopsTicketsAndDebtsBeyondTheBoundStillList) {
  ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"10.00"})").status, 200u);
  ASSERT_EQ(act("clients/create", kWorker, R"({"client_name":"Ana","phone":"600111222"})").status, 200u);
  auto unpaid = [&](const std::string& ticket, const std::string& quantity) {
    auto out = act("open_orders/create", kWorker,
                   R"({"open_order_id":")" + ticket + R"(","items":[{"name":"Camisa","price":"3.00","quantity":")" +
                       quantity + R"("}]})");
    ASSERT_EQ(out.status, 200u) << out.text;
  };
  unpaid(kTicketA, "1");
  unpaid(kTicketB, "3");
  exec("UPDATE open_order_items SET price = 9223372036854775807 WHERE open_order_id = '" + kTicketA + "'");

  auto tickets = act("open_orders/list", kWorker, "{}");
  ASSERT_EQ(tickets.status, 200u) << tickets.text;
  EXPECT_EQ(text(tickets.json.at("data").at("totals")),
            R"({"due_amount":")" + kLargestAndNine + R"(","paid_amount":"0.00","piece_count":"4.00","total_amount":")" +
                kLargestAndNine + R"("})");
  std::string ticket_totals;
  for (const auto& item : tickets.json.at("data").at("items").as_array())
    ticket_totals += text(item.at("money").at("total_amount")) + " ";
  EXPECT_EQ(ticket_totals, "\"" + kLargest + "\" \"9.00\" ");

  // Two sales of Ana's, the first owing the largest amount a column holds.
  paid_drop_off(kTicketC, 1);
  paid_drop_off(kTicketD, 1);
  exec("UPDATE query_order_groups SET amount_due = 9223372036854775807 WHERE order_group_id = 1");
  exec("UPDATE query_order_groups SET amount_due = 900 WHERE order_group_id = 2");
  auto clients = act("clients/list", kWorker, "{}");
  ASSERT_EQ(clients.status, 200u) << clients.text;
  EXPECT_EQ(text(clients.json.at("data").at("items").at(0).at("amount_due")), "\"" + kLargestAndNine + "\"");
  auto found = act("clients/lookup", kWorker, R"({"client_id":1})");
  ASSERT_EQ(found.status, 200u) << found.text;
  EXPECT_EQ(text(found.json.at("data").at("amount_due")), "\"" + kLargestAndNine + "\"");
  // With the two paid tickets in store beside them.
  auto with_paid = act("open_orders/list", kWorker, "{}");
  ASSERT_EQ(with_paid.status, 200u) << with_paid.text;
  EXPECT_EQ(text(with_paid.json.at("data").at("totals")),
            R"({"due_amount":")" + kLargestAndNine +
                R"(","paid_amount":"18.00","piece_count":"10.00","total_amount":"92233720368547785.07"})");
}

}  // namespace
}  // namespace velmora::app
