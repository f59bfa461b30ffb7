// The open_orders actions over the in-process router: recorded writes,
// replies and refusals as the pages meet them.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "app/testing/action_test_support.hpp"
#include "app/startup/contract_export.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// The caller picks the ticket id, so a test knows it before the create and can reuse it in later
// bodies.
const std::string kTicket = "5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
// Three pieces at 3.00 make 9.00, the sum that the list totals and the cash payment below rely on.
const std::string kLines = R"([{"name":"Camisa","price":"3.00","quantity":"3"}])";

class OpenOrdersActionsTest : public testing::ActionFixture {
 protected:
  // The shop rows go in after the base fixture is up, because seeding needs what it sets up.
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }
  // Gives the member as JSON text: null reads as "null", and a value can be spliced into another
  // body without quoting it again. A missing member throws and fails the test.
  std::string data(const testing::Answer& a, const char* member) {
    return boost::json::serialize(a.json.at("data").at(member));
  }
};

TEST_F(OpenOrdersActionsTest, CreateIsRecordedOnce) {
  const std::string body = R"({"open_order_id":")" + kTicket + R"(","items":)" + kLines + "}";
  // The last argument is the request key. Sending the same key again below must give back the
  // recorded answer.
  auto created = act("open_orders/create", kWorker, body, "9a000000-0000-4000-8000-000000000001");
  ASSERT_EQ(created.status, 200u) << created.text;
  EXPECT_EQ(boost::json::serialize(created.json.at("data").at("ticket").at("ticket_number")), "1");
  // A create without a payment makes no order, and the reply says so with an explicit null.
  EXPECT_EQ(data(created, "order"), "null");
  // Same key and same body: the stored reply comes back, although the ticket id is taken by now.
  // Without the key the same body is refused, as the first row below shows.
  auto replayed = act("open_orders/create", kWorker, body, "9a000000-0000-4000-8000-000000000001");
  EXPECT_EQ(boost::json::serialize(replayed.json.at("data")), boost::json::serialize(created.json.at("data")));
  // The rows build on one another. set_status stores the rack " A1 ", and the read after it
  // expects "A1", so the blanks are trimmed on the way in. Moving the read row up would break it.
  // The array body [["x"]] gives the ids by position but no status, hence the refusal.
  const ActionCase cases[] = {
      {"stored id again", "open_orders/create", kWorker, body, 400, "INVALID_INPUT", "open_order_id is a stored ticket"},
      {"photos null", "open_orders/create", kWorker,
       R"({"open_order_id":")" + kTicket + R"(","items":[],"photos":null})", 400, "INVALID_INPUT", "请求内容无效"},
      {"status body too short", "open_orders/set_status", kWorker, R"([["x"]])", 400, "INVALID_INPUT", "请求内容无效"},
      {"status answers null", "open_orders/set_status", kWorker,
       R"({"open_order_ids":[")" + kTicket + R"("],"status":"ready","rack":" A1 "})", 200, "", "", {{"data", "null"}}},
      {"read", "open_orders/read", kWorker, R"({"ticket_number":1})", 200, "", "",
       {{"data.ticket.rack", R"("A1")"}, {"data.departure", "null"}}},
      {"pickup needs one key", "open_orders/pickup", kWorker, "{}", 400, "INVALID_INPUT",
       "exactly one of ticket_number and client_id is required"},
      {"counts", "open_orders/delivery_date_counts", kWorker, "{}", 200, "", "", {{"data.overdue_count", "0"}}},
      {"unknown ticket", "open_orders/delete", kWorker, R"({"open_order_id":"x","revision":"r"})", 404,
       "TICKET_NOT_FOUND", "ticket does not exist"},
  };
  expect_action_cases(cases);
  // The replay and the refused second create must both have left the table with the single first
  // row.
  auto conn = connection();
  EXPECT_EQ(db::testing::first_text(conn, "SELECT count(*) FROM open_orders;"), "1");
}

// The client is stored first because the ticket refers to it by id; the list then has to reach the
// client's name through the ticket.
TEST_F(OpenOrdersActionsTest, ListFindsTheClientByName) {
  auto client = act("clients/create", kWorker, R"({"client_name":"Ana María Pérez","phone":"600123456"})");
  ASSERT_EQ(client.status, 200u) << client.text;
  // The id is kept as JSON text, so it goes into the ticket body below as it stands.
  const std::string id = data(client, "client_id");
  ASSERT_EQ(act("open_orders/create", kWorker,
                R"({"open_order_id":")" + kTicket + R"(","client_id":)" + id + R"(,"items":)" + kLines + "}")
                .status,
            200u);
  // "mar" stands in the middle of "Ana María Pérez" and differs in case, so this covers both a
  // match past the first word and one that ignores case.
  auto found = act("open_orders/list", kWorker, R"({"keyword":"mar"})");
  ASSERT_EQ(found.status, 200u) << found.text;
  EXPECT_EQ(found.json.at("data").at("items").as_array().size(), 1u);
  // One line of 3 pieces at 3.00 gives total 9.00; nothing is paid, so due is 9.00 as well. The
  // piece count is written with two decimals like the amounts. The text comparison also pins the
  // order of the members.
  EXPECT_EQ(data(found, "totals"), R"({"due_amount":"9.00","paid_amount":"0.00","piece_count":"3.00","total_amount":"9.00"})");
  // A keyword that fits no client must give an empty list, which shows that the first search
  // really filtered.
  auto other = act("open_orders/list", kWorker, R"({"keyword":"luis"})");
  EXPECT_TRUE(other.json.at("data").at("items").as_array().empty());
}

// Giving a client to a paid ticket touches the order, the ticket and the client's order count. The
// test first fails such an update late, then lets it pass, and looks at the three places after
// each.
TEST_F(OpenOrdersActionsTest, PaidTicketGetsItsClientInOneTransaction) {
  // The set of enabled capabilities is saved before the first action, so the whole scenario runs
  // under it.
  in_shop([](crud::CrudContext& ctx) {
    auto keys = preferences::capability_keys_json({"orders", "catalog", "clients", "settings", "workers", "report",
                                                   "administration", "printing"});
    ASSERT_TRUE(save_global_setting(ctx, preferences::kEnabledCapabilitiesKey, keys).ok());
  });
  auto client = act("clients/create", kWorker, R"({"client_name":"Ana","phone":"600123456"})");
  ASSERT_EQ(client.status, 200u) << client.text;
  const std::string id = data(client, "client_id");
  // The ticket is paid in full at drop-off, 9.00 in cash for 3 x 3.00, and has no client yet. The
  // create therefore also stores an order without a client.
  auto paid = act("open_orders/create", kWorker,
                  R"({"open_order_id":")" + kTicket + R"(","items":)" + kLines +
                      R"(,"payment":{"items":[],"payments":[{"payment_method":"cash","amount":"9.00"}],"invoice_type":"simplified"}})");
  ASSERT_EQ(paid.status, 200u) << paid.text;
  // Both updates send the revision from the create reply, serialized so that it keeps its JSON
  // type. The extra members must begin with a comma.
  auto body = [&](const std::string& members) {
    return R"({"open_order_id":")" + kTicket + R"(","revision":)" +
           boost::json::serialize(paid.json.at("data").at("ticket").at("revision")) + members + "}";
  };
  // Joins the order's client, the ticket's client and the client's order count into one text. A
  // NULL client reads as "none", so "none none 0" means that nothing was assigned. It runs anew at
  // each call and relies on there being one row in each table.
  auto stored = [&] {
    auto conn = connection();
    return db::testing::first_text(conn, "SELECT coalesce((SELECT client_id FROM orders), 'none') || ' ' || "
                                         "coalesce((SELECT client_id FROM open_orders), 'none') || ' ' || "
                                         "(SELECT total_orders FROM clients);");
  };
  // A refusal after the group took the client leaves nothing of it.
  auto late = act("open_orders/update", kWorker, body(R"(,"client_id":)" + id + R"(,"delivery_date":"2026-13-01")"));
  // The client id is valid and month 13 is not, so the refusal comes from the date.
  EXPECT_EQ(late.status, 400u) << late.text;
  EXPECT_EQ(late.message(), "delivery_date must be a YYYY-MM-DD date");
  EXPECT_EQ(stored(), "none none 0");
  // The same revision is still accepted here, after the refused attempt.
  auto given = act("open_orders/update", kWorker, body(R"(,"client_id":)" + id));
  ASSERT_EQ(given.status, 200u) << given.text;
  EXPECT_EQ(boost::json::serialize(given.json.at("data").at("ticket").at("client_id")), id);
  // For a client id of 1 the text would be "1 1 1": order, ticket and count have moved together.
  EXPECT_EQ(stored(), id + " " + id + " 1");
}

// Sends texts over their bounds to the ticket, held order and settle actions, and checks that the
// message names the member at fault.
TEST_F(OpenOrdersActionsTest, FreeTextsAreBounded) {
  // The settle rows below pay in cash, so a cash session is opened first.
  ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"0.00"})").status, 200u);
  // 1000 characters are accepted as ticket notes further down, while 1001 are refused, which fixes
  // the bound from both sides.
  const std::string note(1000, 'n');
  const std::string longer_note(1001, 'n');
  // Used for line names and for the rack, both of which refuse 121 characters.
  const std::string longer_name(121, 'a');
  // Empty notes leave the member out altogether instead of sending an empty text. The arguments
  // are spliced in unescaped, so a backslash and n from a raw string reach the JSON parser as an
  // escaped line break.
  auto line = [](const std::string& name, const std::string& notes = "") {
    return R"({"name":")" + name + R"(","price":"3.00","quantity":"1")" +
           (notes.empty() ? "" : R"(,"notes":")" + notes + R"(")") + "}";
  };
  auto ticket = [](const std::string& id, const std::string& lines, const std::string& notes = "") {
    return R"({"open_order_id":")" + id + R"(","items":[)" + lines + "]" +
           (notes.empty() ? "" : R"(,"notes":")" + notes + R"(")") + "}";
  };
  // The rest is appended as it stands, so it has to start with a comma or be empty.
  auto held = [](const std::string& lines, const std::string& rest) {
    return R"({"held_order_id":"h1","items":[)" + lines + R"(],"photos":[])" + rest + "}";
  };
  // One piece at 3.00 matches the cash payment of 3.00, so the amounts give no cause for a
  // refusal. No tickets are listed: this is a direct sale.
  auto sale = [](const std::string& lines, const std::string& notes) {
    return R"({"tickets":[],"items":[)" + lines + R"(],"payments":[{"payment_method":"cash","amount":"3.00"}],)"
           R"("invoice_type":"simplified","notes":")" + notes + R"("})";
  };
  // Held lines carry price_edited, which the lines of the other bodies do not.
  const std::string held_line = R"({"name":"Camisa","price":"3.00","quantity":"1","price_edited":false})";
  // Rows up to the accepted one reuse the ticket id, which works because a refused create stores
  // nothing. A line break is refused in a line name but accepted in line notes.
  const ActionCase cases[] = {
      {"line name", "open_orders/create", kWorker, ticket(kTicket, line(longer_name)), 400, "INVALID_INPUT",
       "name is too long"},
      {"line name control", "open_orders/create", kWorker, ticket(kTicket, line(R"(Cami\nsa)")), 400,
       "INVALID_INPUT", "name contains a control character"},
      {"line notes", "open_orders/create", kWorker, ticket(kTicket, line("Camisa", longer_note)), 400,
       "INVALID_INPUT", "notes is too long"},
      {"ticket notes", "open_orders/create", kWorker, ticket(kTicket, line("Camisa"), longer_note), 400,
       "INVALID_INPUT", "notes is too long"},
      {"notes at the bound, lines apart", "open_orders/create", kWorker,
       ticket(kTicket, line("Camisa", R"(planchar\nsin almidón)"), note), 200, "", ""},
      {"rack", "open_orders/set_status", kWorker,
       R"({"open_order_ids":[")" + kTicket + R"("],"status":"ready","rack":")" + longer_name + R"("})", 400,
       "INVALID_INPUT", "rack is too long"},
      {"held line name", "held_orders/create", kWorker,
       held(R"({"name":")" + longer_name + R"(","price":"3.00","quantity":"1","price_edited":false})", ""), 400,
       "INVALID_INPUT", "name is too long"},
      {"held notes", "held_orders/create", kWorker, held(held_line, R"(,"notes":")" + longer_note + R"(")"), 400,
       "INVALID_INPUT", "notes is too long"},
      {"held address", "held_orders/create", kWorker,
       held(held_line, R"(,"is_home_delivery":true,"delivery_address":")" + longer_note + R"(")"), 400,
       "INVALID_INPUT", "delivery_address is too long"},
      {"sale line name", "open_orders/settle", kWorker, sale(line(longer_name), "x"), 400, "INVALID_INPUT",
       "name is too long"},
      {"sale notes", "open_orders/settle", kWorker, sale(line("Camisa"), longer_note), 400, "INVALID_INPUT",
       "notes is too long"},
  };
  expect_action_cases(cases);
}

// The pages are typed from this generated text, so a renamed or reshaped record has to show up
// here.
TEST_F(OpenOrdersActionsTest, ContractDeclaresTheTicketRecords) {
  const auto contract = write_compiled_contracts().compiled_contracts;
  // These are matched up to the line end, so a new status or an added member fails the test. The
  // date counts input is a record without members, in line with the empty body sent above.
  for (std::string_view expected : {
           "export type TicketStatus = \"received\" | \"ready\";\n",
           "export type TicketDepartureKind = \"picked_up\" | \"cancelled\";\n",
           "export type OpenOrdersDeliveryDateCountsInput = Record<symbol, never>;\n",
           "export type OpenOrdersDeleteOutput = { deleted: boolean, };\n",
       }) {
    EXPECT_NE(contract.find(expected), std::string::npos) << expected;
  }
  // Just the start of each declaration is looked for, so these records may gain members without a
  // change here.
  for (std::string_view declared : {"export type TicketPayload = ", "export type TicketLineInStore = ",
                                    "export type TicketDropOffPaymentInput = ", "export type OpenOrdersPhotoInput = ",
                                    "export type OpenOrdersListTotals = "}) {
    EXPECT_NE(contract.find(declared), std::string::npos) << declared;
  }
}

}  // namespace
}  // namespace velmora::app
