// Money inputs at their bound and one cent over, and a shop whose stored
// documents hold amounts beyond it (written before the bound existed).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "app/testing/action_test_support.hpp"
#include "base/xlsx_test_support.hpp"
#include "tables/rows/clients.hpp"
#include "tables/rows/order_payments.hpp"
#include "tables/rows/orders.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// Fixed ids let the tests aim raw SQL at one ticket's rows after creating it through the action.
const std::string kTicketA = "5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
const std::string kTicketB = "6e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
const std::string kTicketC = "7e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
const std::string kTicketD = "8e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
// 2^63 - 1 = 9223372036854775807 cents, the same figure the SQL below writes as a bare integer.
const std::string kLargest = "92233720368547758.07";
const std::string kLargestAndNine = "92233720368547767.07";  // kLargest + 9.00, past 64 bits

// Tests build ordinary data through the actions, then overwrite the stored amounts with SQL or row
// patches, because the actions refuse amounts this large. Ids such as order 1 or client 1 in the
// tests rely on creation order in the fixture's shop.
class MoneyBounds : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }
  // A ticket of three shirts (9.00) paid in cash at drop-off.
  void paid_drop_off(const std::string& ticket, std::optional<std::int64_t> client_id = std::nullopt) {
    // The member is spliced in together with its trailing comma, so a ticket without a client has
    // no client_id member at all, not a null one.
    const std::string client = client_id ? R"("client_id":)" + std::to_string(*client_id) + "," : "";
    // 3 x 3.00 matches the 9.00 paid, so nothing is owed. A failed ASSERT in this helper returns
    // from the helper only; the calling test goes on to its next statement.
    auto out = act("open_orders/create", kWorker,
                   R"({"open_order_id":")" + ticket + R"(",)" + client +
                       R"("items":[{"name":"Camisa","price":"3.00","quantity":"3"}],)"
                       R"("payment":{"items":[],"payments":[{"payment_method":"cash","amount":"9.00"}],)"
                       R"("invoice_type":"simplified"}})");
    ASSERT_EQ(out.status, 200u) << out.text;
  }
  // Strings keep their JSON quotes here, so an expected amount is written "\"9.00\"" while a
  // number such as a count is compared as plain 2.
  static std::string text(const boost::json::value& v) { return boost::json::serialize(v); }
  // A sale of one shirt (9.00) paid in cash.
  void settle_nine() {
    // No ticket is involved: the item is sold directly. Two calls give the 18.00 that the report
    // test later looks for.
    auto sold = act("open_orders/settle", kWorker,
                    R"({"tickets":[],"items":[{"name":"Camisa","price":"9.00","quantity":"1"}],)"
                    R"("payments":[{"payment_method":"cash","amount":"9.00"}],"invoice_type":"simplified"})");
    ASSERT_EQ(sold.status, 200u) << sold.text;
  }
  // Every stored sale at the largest amount a column holds, as a shop
  // without the bound stored it.
  void raise_sales_to_the_largest_amount() {
    // There is no WHERE, so rows stored before the call are all raised and later ones are not. The
    // groups' amount_due is raised too although the sales were paid, which is why the report's
    // amount owed moves with the sums.
    exec("UPDATE orders SET subtotal = 9223372036854775807, total_amount = 9223372036854775807");
    exec("UPDATE order_payments SET amount = 9223372036854775807");
    exec("UPDATE order_items SET price = 9223372036854775807, line_total_amount = 9223372036854775807");
    exec("UPDATE query_order_groups SET amount_due = 9223372036854775807");
  }
  // The sheet of the documents register of yesterday to tomorrow.
  std::string register_sheet() {
    using namespace std::chrono;
    // The day is taken in UTC. Run on 5 March, the request spans midnight of 4 March to midnight
    // of 6 March, so sales made during the test fall well inside it.
    const auto today = floor<days>(system_clock::now());
    auto day = [](sys_days d) {
      year_month_day ymd{d};
      return fmt::format("{:04}-{:02}-{:02}T00:00:00Z", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    };
    auto prepared = act("orders/documents-export", kManager,
                        fmt::format(R"({{"start_date":"{}","end_date":"{}","location_scope":"current"}})",
                                    day(today - days{1}), day(today + days{1})));
    // ASSERT macros need a void function, so a failure is returned as text; the caller's search
    // for a cell then fails and prints it.
    if (prepared.status != 200u) return "export failed: " + prepared.text;
    // The download token doubles as the name of the export's folder under the user data path.
    const auto folder =
        user_data() / "exports" / std::string(prepared.json.at("data").at("download_token").as_string());
    // The first directory entry is taken as the archive, so this relies on the export leaving a
    // single file in its folder.
    const auto archive = std::filesystem::directory_iterator(folder)->path();
    return velmora::testing::sheet_xml(
        velmora::testing::zip_member(archive, "Registro de facturas expedidas.xlsx"));
  }
};

// Every kind of money taken in, at its limit and one cent over.
TEST_F(MoneyBounds, InputsAtTheLimitAndOneCentOver) {
  // The cases below share this one shop and run as a sequence: the item, price list, client and
  // balance made by one case are used by later ones, so reordering or removing a case can break
  // those after it.
  ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"0.00"})").status, 200u);
  ASSERT_EQ(act("clients/create", kWorker, R"({"client_name":"Ana","phone":"600111222"})").status, 200u);
  // The two amounts are one cent apart: 9999999999 cents is accepted and 10000000000 is refused.
  const std::string limit = "99999999.99";
  const std::string over = "100000000.00";
  // Price and quantity are separate so that a price at the limit can still give a line beyond it:
  // 99999999.99 x 1.01 is about 100999999.99.
  auto line = [](const std::string& price, const std::string& quantity = "1") {
    return R"({"name":"Camisa","price":")" + price + R"(","quantity":")" + quantity + R"("})";
  };
  // An empty payment leaves the payment member out, giving an unpaid ticket; otherwise the amount
  // is sent as given, even when it differs from the lines' total.
  auto ticket = [](const std::string& id, const std::string& lines, const std::string& payment = "") {
    return R"({"open_order_id":")" + id + R"(","items":[)" + lines + "]" +
           (payment.empty() ? "" : R"(,"payment":{"items":[],"payments":[{"payment_method":"cash","amount":")" +
                                       payment + R"("}],"invoice_type":"simplified"})") +
           "}";
  };
  // The payment is independent of the lines, so a sale within the limit can be sent with a payment
  // over it, and the refusal then names the amount and not the price.
  auto sale = [](const std::string& lines, const std::string& payment) {
    return R"({"tickets":[],"items":[)" + lines + R"(],"payments":[{"payment_method":"cash","amount":")" + payment +
           R"("}],"invoice_type":"simplified"})";
  };
  // A delta may be negative, so the bound is tried on that side too, with "-100000000.00".
  auto option = [](const std::string& delta) {
    return R"({"group_name":"Color","is_required":false,"selection_mode":"single","group_order":0,)"
           R"("options":[{"option_value":"Rojo","price_delta":")" +
           delta + R"(","is_default":false,"display_order":0}]})";
  };
  // The second argument is the balance the caller believes the client has. The case after a top-up
  // to 99999999.99 must therefore pass that figure, and its further 0.01 is what takes the balance
  // over.
  auto top_up = [](const std::string& amount, const std::string& seen) {
    return R"({"client_id":1,"amount":")" + amount + R"(","balance_amount":")" + seen + R"("})";
  };
  auto gift_card = [](const std::string& amount) {
    return R"({"amount":")" + amount + R"(","expires_at":null,"quantity":1})";
  };
  // Each row holds a label, action, user, body, expected status, error code and message, then
  // reply members by path. A total can fail where its parts pass: two lines of 50000000.00 are
  // each within the limit and add up to 100000000.00. kTicketA is reused after refused creates, so
  // the row that succeeds with it also shows that a refusal leaves the id free.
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

TEST_F(MoneyBounds, AnOldShopWithAmountsBeyondTheBoundStillListsAndCountsThemWhole) {
  // One sale will be raised to the largest amount and the other left at 9.00, so each sum below is
  // kLargestAndNine: large enough to overflow 64 bits, with the small sale still visible in its
  // last digits.
  ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"10.00"})").status, 200u);
  auto client = act("clients/create", kWorker, R"({"client_name":"Ana","phone":"600111222"})");
  ASSERT_EQ(client.status, 200u) << client.text;
  auto other = act("clients/create", kWorker, R"({"client_name":"Luis","phone":"600111333"})");
  ASSERT_EQ(other.status, 200u) << other.text;
  // Clients 1 and 2 are Ana and Luis, in the order they were created above.
  paid_drop_off(kTicketA, 1);
  paid_drop_off(kTicketB, 2);
  // The first sale as a shop without the bound stored it: its price, total
  // and cash payment at the largest amount a column holds.
  in_shop([](crud::CrudContext& ctx) {
    // With the tax at zero, subtotal and total can both hold the largest amount and still agree; a
    // tax on top would need a total beyond the column.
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
    // The client's total_spent is stored in its own row, so changing the order does not move it;
    // it is raised here for the clients list sum further down.
    spent.total_spent = money_literal(kLargest);
    ASSERT_TRUE(rows::update_clients_row(ctx, rows::clients_Key{1}, std::move(spent)).ok());
  });

  // The lists answer, their money sums whole past 64 bits.
  const std::string period = R"("start_date":"2000-01-01T00:00:00Z","end_date":"2100-01-01T00:00:00Z")";
  // Both views must count the same two sales, and the wide period keeps them in range whatever day
  // the test runs.
  for (const std::string view : {"documents", "orders"}) {
    SCOPED_TRACE(view);
    auto listed = act("orders/list", kWorker, R"({"location_scope":"current","view":")" + view + R"(",)" + period + "}");
    ASSERT_EQ(listed.status, 200u) << listed.text;
    // 9223372036854775807 + 900 = 9223372036854776707 cents, which a signed 64-bit sum could not
    // hold.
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
  // The shift counts every sale whole: its cash sales pass what a closed
  // shift stores, so the close is refused and the shift stays open.
  auto closed = act("cash_sessions/close", kManager, R"({"cash_session_id":1,"counted_amount":"19.00"})");
  // The figure in the message is the sales alone, the largest amount plus 9.00; the 10.00 the
  // shift opened with is not part of it.
  EXPECT_EQ(closed.status, 409u) << closed.text;
  EXPECT_EQ(closed.message(),
            "the shift's cash sales 92233720368547767.07 cannot be stored in its close; the shift stays open");
}

// Tickets in store and amounts owed as a shop without the bound stored them:
// the lists answer, and their sums are written whole past 64 bits.
TEST_F(MoneyBounds, AnOldShopsTicketsAndDebtsBeyondTheBoundStillList) {
  ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"10.00"})").status, 200u);
  ASSERT_EQ(act("clients/create", kWorker, R"({"client_name":"Ana","phone":"600111222"})").status, 200u);
  // Leaves the ticket without a payment, so its whole total counts as due.
  auto unpaid = [&](const std::string& ticket, const std::string& quantity) {
    auto out = act("open_orders/create", kWorker,
                   R"({"open_order_id":")" + ticket + R"(","items":[{"name":"Camisa","price":"3.00","quantity":")" +
                       quantity + R"("}]})");
    ASSERT_EQ(out.status, 200u) << out.text;
  };
  unpaid(kTicketA, "1");
  unpaid(kTicketB, "3");
  // Ticket A has quantity 1, so its total becomes exactly the raised price; ticket B stays at 3 x
  // 3.00 = 9.00.
  exec("UPDATE open_order_items SET price = 9223372036854775807 WHERE open_order_id = '" + kTicketA + "'");

  auto tickets = act("open_orders/list", kWorker, "{}");
  ASSERT_EQ(tickets.status, 200u) << tickets.text;
  // The totals are compared as one serialized text, so the order of the members counts as well as
  // their values. The pieces are 1 + 3.
  EXPECT_EQ(text(tickets.json.at("data").at("totals")),
            R"({"due_amount":")" + kLargestAndNine + R"(","paid_amount":"0.00","piece_count":"4.00","total_amount":")" +
                kLargestAndNine + R"("})");
  std::string ticket_totals;
  // Joining the totals in list order checks each amount and its position at once: ticket A first,
  // then ticket B.
  for (const auto& item : tickets.json.at("data").at("items").as_array())
    ticket_totals += text(item.at("money").at("total_amount")) + " ";
  EXPECT_EQ(ticket_totals, "\"" + kLargest + "\" \"9.00\" ");

  // Two sales of Ana's, the first owing the largest amount a column holds.
  paid_drop_off(kTicketC, 1);
  paid_drop_off(kTicketD, 1);
  // Groups 1 and 2 belong to the two paid drop-offs just made; the unpaid tickets before them are
  // not sales and took no group. 900 is 9.00 in cents.
  exec("UPDATE query_order_groups SET amount_due = 9223372036854775807 WHERE order_group_id = 1");
  exec("UPDATE query_order_groups SET amount_due = 900 WHERE order_group_id = 2");
  auto clients = act("clients/list", kWorker, "{}");
  ASSERT_EQ(clients.status, 200u) << clients.text;
  // The client's debt is the sum of both groups, 9223372036854775807 + 900 cents.
  EXPECT_EQ(text(clients.json.at("data").at("items").at(0).at("amount_due")), "\"" + kLargestAndNine + "\"");
  auto found = act("clients/lookup", kWorker, R"({"client_id":1})");
  ASSERT_EQ(found.status, 200u) << found.text;
  EXPECT_EQ(text(found.json.at("data").at("amount_due")), "\"" + kLargestAndNine + "\"");
  // With the two paid tickets in store beside them.
  auto with_paid = act("open_orders/list", kWorker, "{}");
  ASSERT_EQ(with_paid.status, 200u) << with_paid.text;
  // Tickets C and D add 2 x 9.00 paid and 2 x 3 pieces, so pieces go from 4 to 10 and the total
  // rises by 18.00. The due amount stays that of tickets A and B: the debts written into the
  // sales' groups do not enter the tickets' totals.
  EXPECT_EQ(text(with_paid.json.at("data").at("totals")),
            R"({"due_amount":")" + kLargestAndNine +
                R"(","paid_amount":"18.00","piece_count":"10.00","total_amount":"92233720368547785.07"})");
}

// The members whose compact JSON differs between two replies, by their dotted
// path, with the text of the second ("absent" when it lost the member).
std::map<std::string, std::string> changed_members(const boost::json::value& before, const boost::json::value& after,
                                                   const std::string& path = "") {
  // Walks both values together and records a path only where they part. For example {"a":{"b":1}}
  // against {"a":{"b":2}} gives a.b with the text 2, and equal values give an empty map.
  std::map<std::string, std::string> out;
  const auto nested = [&](const std::string& key, const boost::json::value* a, const boost::json::value* b) {
    const std::string at = path.empty() ? key : path + "." + key;
    // A null pointer marks a member found on one side only. It is recorded whole under its own
    // path, without descending, so a new object appears as one entry.
    if (!a || !b) {
      if (a != b) out[at] = b ? boost::json::serialize(*b) : "absent";
      return;
    }
    // Sibling keys give distinct paths, so merge, which keeps the existing entry on a clash, drops
    // nothing here.
    out.merge(changed_members(*a, *b, at));
  };
  if (before.is_object() && after.is_object()) {
    // The union of both key sets is walked so that members lost and members gained are both seen.
    std::set<std::string> keys;
    for (const auto& [k, v] : before.as_object()) keys.insert(std::string(k));
    for (const auto& [k, v] : after.as_object()) keys.insert(std::string(k));
    for (const auto& k : keys) nested(k, before.as_object().if_contains(k), after.as_object().if_contains(k));
  } else if (before.is_array() && after.is_array()) {
    const auto& a = before.as_array();
    const auto& b = after.as_array();
    // Elements are matched by index and not by identity, so one element inserted at the front
    // shows up as a change in those after it.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
      nested(std::to_string(i), i < a.size() ? &a[i] : nullptr, i < b.size() ? &b[i] : nullptr);
  } else if (before != after) {
    // Reached by scalars and by values of different kinds, such as an object that became an array.
    // Strings are recorded with their quotes, which is why expected amounts carry them.
    out[path] = boost::json::serialize(after);
  }
  return out;
}

// A ticket whose own total passes 64 bits (two lines at the largest amount a
// column holds) stored beside ordinary ones, as a shop without the bound
// stored it: every reply that meets it answers, the ticket's money written
// whole, and nothing else differs from the same shop with that ticket at an
// ordinary price.
TEST_F(MoneyBounds, ATicketWhoseOwnTotalPasses64BitsStillReads) {
  // Three tickets are made: ticket 1 owes 9.00, ticket 2 is the one raised later, and ticket 3 is
  // paid. Every reply in the table is read once before and once after the raise, and the two are
  // compared.
  ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"10.00"})").status, 200u);
  auto unpaid = [&](const std::string& ticket, const std::string& lines) {
    auto out = act("open_orders/create", kWorker, R"({"open_order_id":")" + ticket + R"(","items":)" + lines + "}");
    ASSERT_EQ(out.status, 200u) << out.text;
  };
  unpaid(kTicketA, R"([{"name":"Camisa","price":"3.00","quantity":"3"}])");  // ticket 1
  // Both lines have quantity 1, so after the raise each line total equals its price and the ticket
  // totals exactly twice the largest amount.
  unpaid(kTicketB, R"([{"name":"Camisa","price":"1.00","quantity":"1"},{"name":"Traje","price":"2.00","quantity":"1"}])");
  paid_drop_off(kTicketC);  // ticket 3, sold for 9.00
  auto saved = act("printers/save", kAdmin,
                   R"({"name":"P","execution_terminal_id":"T1","connection":{"printer_connection_type":"tcp",)"
                   R"("printer_connection_host":"10.0.0.9","printer_connection_port":9100},)"
                   R"("settings":{"paper_size":"80mm","is_cut_enabled":true}})");
  ASSERT_EQ(saved.status, 200u) << saved.text;
  // Makes the saved printer the receipt printer of T1 ahead of the print further down. An UPDATE
  // adds no row, so the setting must already exist for T1.
  exec("UPDATE terminal_settings SET value = '" + std::string(saved.json.at("data").at("printer_id").as_string()) +
       "' WHERE terminal_id = 'T1' AND key = 'receipt_printer_id'");

  const std::string wide = R"("184467440737095516.14")";  // 2 x (2^63 - 1) cents
  const std::string any = "*";                             // a revision: the hash of the lines
  // The ticket's members its prices change, where the ticket stands in a reply.
  auto big_ticket = [&](const std::string& at) {
    // Nothing is paid on this ticket, so total, due and estimated amounts are all the doubled
    // figure, while each line shows the single largest amount. The argument is the ticket's path,
    // which differs by reply: data.items.1, data.ticket or data.tickets.0.
    return std::map<std::string, std::string>{{at + ".revision", any},
                                              {at + ".money.total_amount", wide},
                                              {at + ".money.due_amount", wide},
                                              {at + ".estimated_amount", wide},
                                              {at + ".items.0.in_store.price", R"("92233720368547758.07")"},
                                              {at + ".items.0.in_store.line_total_amount", R"("92233720368547758.07")"},
                                              {at + ".items.1.in_store.price", R"("92233720368547758.07")"},
                                              {at + ".items.1.in_store.line_total_amount", R"("92233720368547758.07")"}};
  };
  // insert keeps the first map's entry on an equal key; the ticket's paths and the totals' paths
  // do not overlap, so both sets survive.
  auto with = [](std::map<std::string, std::string> a, const std::map<std::string, std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const std::string list_totals = R"("184467440737095534.14")";  // the big ticket, 9.00 owed on 1 and 9.00 of 3
  // The big ticket is second of three, hence items.1 in either sort order. Totals cover the
  // returned page only: the page holding it alone shows just its own sum, and the page without it
  // must not change. Due amounts and the reports' estimate end in 525.14, which is 516.14 plus
  // ticket 1's 9.00, since ticket 3 is paid.
  struct Reply {
    std::string name, action, body;
    std::map<std::string, std::string> changed;
  } replies[] = {
      {"the whole list", "open_orders/list", "{}",
       with(big_ticket("data.items.1"), {{"data.totals.total_amount", list_totals},
                                         {"data.totals.due_amount", R"("184467440737095525.14")"}})},
      {"the list newest first", "open_orders/list", R"({"sort_order":"desc"})",
       with(big_ticket("data.items.1"), {{"data.totals.total_amount", list_totals},
                                         {"data.totals.due_amount", R"("184467440737095525.14")"}})},
      {"a page of the big ticket alone", "open_orders/list", R"({"page":2,"page_size":1})",
       with(big_ticket("data.items.0"), {{"data.totals.total_amount", wide}, {"data.totals.due_amount", wide}})},
      {"a page without it", "open_orders/list", R"({"page":1,"page_size":1})", {}},
      {"the received tickets", "open_orders/list", R"({"status":"received"})",
       with(big_ticket("data.items.1"), {{"data.totals.total_amount", list_totals},
                                         {"data.totals.due_amount", R"("184467440737095525.14")"}})},
      {"the big ticket by its number", "open_orders/list", R"({"keyword":"2"})",
       with(big_ticket("data.items.0"), {{"data.totals.total_amount", wide}, {"data.totals.due_amount", wide}})},
      {"the big ticket's read", "open_orders/read", R"({"ticket_number":2})", big_ticket("data.ticket")},
      {"an ordinary ticket's read", "open_orders/read", R"({"ticket_number":1})", {}},
      {"the paid ticket's read", "open_orders/read", R"({"ticket_number":3})", {}},
      {"the big ticket's pickup", "open_orders/pickup", R"({"ticket_number":2})", big_ticket("data.tickets.0")},
      {"the day's report", "reports/read", R"({"location_scope":"current","granularity":"day"})",
       {{"data.in_store_tickets.estimated_total", R"("184467440737095525.14")"}}},
      {"the report by hour", "reports/read", R"({"location_scope":"current","granularity":"hour"})",
       {{"data.in_store_tickets.estimated_total", R"("184467440737095525.14")"}}},
  };
  // Baselines are kept by index, parallel to replies, and must be read before the UPDATE that
  // follows this loop.
  std::vector<boost::json::value> before;
  for (const auto& r : replies) {
    auto out = act(r.action, r.action.starts_with("reports/") ? kManager : kWorker, r.body);
    ASSERT_EQ(out.status, 200u) << r.name << ": " << out.text;
    before.push_back(out.json);
  }
  // Only the line price is written. The raised line and ticket totals expected in the table
  // therefore come from the replies' own arithmetic.
  exec("UPDATE open_order_items SET price = 9223372036854775807 WHERE open_order_id = '" + kTicketB + "'");
  for (std::size_t i = 0; i < std::size(replies); ++i) {
    const auto& r = replies[i];
    auto out = act(r.action, r.action.starts_with("reports/") ? kManager : kWorker, r.body);
    ASSERT_EQ(out.status, 200u) << r.name << ": " << out.text;
    auto changed = changed_members(before[i], out.json);
    // A revision cannot be predicted, so its new value is replaced by the wildcard. It still has
    // to appear here: a revision that stayed the same is missing from changed and fails the
    // comparison.
    for (auto& [path, value] : changed) {
      auto expected = r.changed.find(path);
      if (expected != r.changed.end() && expected->second == any) value = any;
    }
    // The maps must be equal, so an extra changed member fails just as a missing one does.
    EXPECT_EQ(changed, r.changed) << r.name;
  }

  // Its copies print with the total whole; a pickup of it is refused as a sale
  // beyond the bound, while the ordinary ticket's still prices.
  auto printed = act("open_orders/print", kWorker, R"({"open_order_id":")" + kTicketB + R"(","content":{"kind":"ticket"}})");
  ASSERT_EQ(printed.status, 200u) << printed.text;
  const std::string copy(printed.json.at("data").at("prints").at(0).at("command").at("print_html").as_string());
  // The surrounding markup pins the whole text node, so the amount cannot match as part of a
  // longer one.
  EXPECT_NE(copy.find(">184467440737095516.14</text>"), std::string::npos);  // the total's line
  // Reads the ticket first because the preview needs its line ids and its current revision, which
  // for ticket 2 changed with its prices. One piece of each line is picked, so ticket 1, with
  // three shirts, is previewed as a partial pickup.
  auto settle_preview = [&](int number) {
    auto read = act("open_orders/read", kWorker, R"({"ticket_number":)" + std::to_string(number) + "}");
    const auto& ticket = read.json.at("data").at("ticket");
    std::string picked;
    for (const auto& line : ticket.at("items").as_array()) {
      picked += std::string(picked.empty() ? "" : ",") + R"({"open_order_item_id":)" +
                text(line.at("open_order_item_id")) + R"(,"quantity":"1"})";
    }
    return act("open_orders/settle_preview", kWorker,
               R"({"tickets":[{"open_order_id":)" + text(ticket.at("open_order_id")) + R"(,"revision":)" +
                   text(ticket.at("revision")) + R"(,"items":[)" + picked + R"(]}],"items":[]})");
  };
  // Each line price is already over the input limit, so the refusal names the price and not the
  // total.
  auto refused = settle_preview(2);
  EXPECT_EQ(refused.status, 400u) << refused.text;
  EXPECT_EQ(refused.message(), "price is too large");
  // The same request shape passes for ticket 1, which shows that the refusal above comes from the
  // amounts and not from how the body is built.
  auto ordinary = settle_preview(1);
  EXPECT_EQ(ordinary.status, 200u) << ordinary.text;
}

// The paths of the members whose text is `value`.
void members_reading(const boost::json::value& v, const std::string& value, std::set<std::string>& out,
                     const std::string& path = "") {
  // Builds the same dotted paths as changed_members, array indexes included, so the results can be
  // used directly as keys of its expected map.
  const auto at = [&](const std::string& key) { return path.empty() ? key : path + "." + key; };
  if (v.is_object()) {
    for (const auto& [k, member] : v.as_object()) members_reading(member, value, out, at(std::string(k)));
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.as_array().size(); ++i) members_reading(v.as_array()[i], value, out, at(std::to_string(i)));
  } else if (v.is_string() && v.as_string() == value) {
    // Only strings match: a member holding the number 18 is not taken for an amount of "18.00".
    out.insert(path);
  }
}

// Two sales of one day at the largest amount a column holds, as a shop
// without the bound stored them: the report by day and by hour writes every
// sum that met them whole, and its printout shows the whole total.
TEST_F(MoneyBounds, AReportOverTwoSalesPast64BitsSumsThemWhole) {
  ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"0.00"})").status, 200u);
  // Two equal sales make each sum of both read 18.00, distinct from the 9.00 of a single sale, so
  // sums can be found by their text.
  for (int i = 0; i < 2; ++i) settle_nine();
  const std::string wide = R"("184467440737095516.14")";  // 2 x (2^63 - 1) cents
  const struct {
    std::string name, body;
  } reports[] = {
      {"by day", R"({"location_scope":"current","granularity":"day"})"},
      {"by hour", R"({"location_scope":"current","granularity":"hour"})"},
  };
  std::vector<boost::json::value> before;
  for (const auto& r : reports) {
    auto out = act("reports/read", kManager, r.body);
    ASSERT_EQ(out.status, 200u) << r.name << ": " << out.text;
    before.push_back(out.json);
  }
  const std::string preview_body = R"({"location_scope":"current","granularity":"day","target_terminal_id":"T1"})";
  // Shows that the preview works on ordinary amounts, so a failure after the raise points to the
  // amounts.
  auto ordinary_preview = act("reports/preview", kManager, preview_body);
  ASSERT_EQ(ordinary_preview.status, 200u) << ordinary_preview.text;

  // Must come after the baseline reads above, which supply both the paths to check and the values
  // to compare with.
  raise_sales_to_the_largest_amount();
  for (std::size_t i = 0; i < std::size(reports); ++i) {
    SCOPED_TRACE(reports[i].name);
    auto out = act("reports/read", kManager, reports[i].body);
    ASSERT_EQ(out.status, 200u) << out.text;
    // Each sum of the two sales (18.00 before) now holds both whole; the
    // amount owed is the two groups' largest amounts; nothing else moves.
    std::set<std::string> sums;
    // The paths are taken from the ordinary reply and not listed by hand, so the check follows
    // what each report contains, by day or by hour.
    members_reading(before[i], "18.00", sums);
    // Guards against an empty search: without these two checks, a reply with no 18.00 in it would
    // leave almost nothing to verify.
    EXPECT_TRUE(sums.contains("data.summary.grand_total"));
    EXPECT_TRUE(sums.contains("data.collections.total"));
    // Paid sales owe nothing before the raise, so the search for 18.00 does not find this member
    // and it is added by name.
    std::map<std::string, std::string> expected{{"data.amount_due_total", wide}};
    for (const auto& path : sums) expected[path] = wide;
    EXPECT_EQ(changed_members(before[i], out.json), expected);
  }
  auto preview = act("reports/preview", kManager, preview_body);
  ASSERT_EQ(preview.status, 200u) << preview.text;
  const std::string html(preview.json.at("data").at("preview_html").as_string());
  EXPECT_NE(html.find(">184467440737095516.14<"), std::string::npos) << html;
}

// A shift of two such sales: its close counts every sale whole and refuses
// a figure a closed shift cannot store (its totals are 64-bit columns),
// leaving the shift open; at a sum of exactly the largest amount it closes
// on it whole. The register writes each document's total as its exact text
// where a number cell would round it.
TEST_F(MoneyBounds, AShiftAndTheRegisterOverTwoSalesPast64Bits) {
  ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"0.00"})").status, 200u);
  for (int i = 0; i < 2; ++i) settle_nine();
  const std::string ordinary = register_sheet();
  // Fixes the ordinary form first: 9.00 is a styled number cell. The checks after the raise show
  // which amounts leave that form.
  EXPECT_NE(ordinary.find(R"( s="1"><v>9.00</v>)"), std::string::npos) << ordinary;
  raise_sales_to_the_largest_amount();

  const std::string sheet = register_sheet();
  std::size_t texts = 0;
  const std::string whole = "<t>" + kLargest + "</t>";
  // Moving on by one character after each match counts every occurrence; exactly two are wanted,
  // one for each sale.
  for (auto at = sheet.find(whole); at != std::string::npos; at = sheet.find(whole, at + 1)) ++texts;
  EXPECT_EQ(texts, 2u) << sheet;  // each document's total
  EXPECT_EQ(sheet.find("<v>" + kLargest + "</v>"), std::string::npos) << sheet;
  // An amount of this size passed through a floating-point format could appear as 9.22...e+16, so
  // that exponent must not occur in the sheet.
  EXPECT_EQ(sheet.find("e+16"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find(R"( s="1"><v>0.00</v>)"), std::string::npos) << sheet;  // the ordinary ones stay numbers

  // The same body is sent twice, first for the refused close and then for the accepted one, so
  // only the stored amounts decide the outcome.
  const std::string close = R"({"cash_session_id":1,"counted_amount":"9.00"})";
  auto refused = act("cash_sessions/close", kManager, close);
  EXPECT_EQ(refused.status, 409u) << refused.text;
  EXPECT_EQ(refused.message(),
            "the shift's cash sales 184467440737095516.14 cannot be stored in its close; the shift stays open");
  // Reading the current shift confirms that the refusal closed nothing: shift 1 is still the open
  // one and can be closed below.
  auto current = act("cash_sessions/current", kWorker, "{}");
  EXPECT_EQ(text(current.json.at("data").at("shift").at("cash_session_id")), "1") << current.text;

  // The first sale 9.00 short of the largest amount, the second at 9.00:
  // the shift's cash is exactly the largest amount a column holds.
  exec("UPDATE orders SET subtotal = 9223372036854774907, total_amount = 9223372036854774907 WHERE order_id = 1");
  // Payments are set to match their orders: 9223372036854774907 + 900 = 9223372036854775807 cents,
  // the last sum that still fits.
  exec("UPDATE order_payments SET amount = 9223372036854774907 WHERE order_id = 1");
  exec("UPDATE orders SET subtotal = 900, total_amount = 900 WHERE order_id = 2");
  exec("UPDATE order_payments SET amount = 900 WHERE order_id = 2");
  auto closed = act("cash_sessions/close", kManager, close);
  ASSERT_EQ(closed.status, 200u) << closed.text;
  EXPECT_EQ(text(closed.json.at("data").at("cash_sales")), "\"" + kLargest + "\"");
  // The shift opened with 0.00, so the expected cash equals the cash sales; an opening of one cent
  // would already push it past the column.
  EXPECT_EQ(text(closed.json.at("data").at("expected_amount")), "\"" + kLargest + "\"");
  // Counted minus expected: 9.00 - 92233720368547758.07 = -92233720368547749.07.
  EXPECT_EQ(text(closed.json.at("data").at("difference_amount")), R"("-92233720368547749.07")");
}

}  // namespace
}  // namespace velmora::app
