// open_orders/print over the in-process router: answers, refusals and a
// print queued for another terminal only after the action succeeded.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"
#include "printing/print_hub.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// Chosen by the caller, so the print bodies can name the ticket without reading it back.
const std::string kTicket = "5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";

class OpenOrdersPrintActionsTest : public testing::ActionFixture {
 protected:
  // Each test starts with one stored ticket of two shirts and with no printer chosen.
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
    auto created = act("open_orders/create", kWorker,
                       R"({"open_order_id":")" + kTicket +
                           R"(","items":[{"name":"Camisa","price":"3.00","quantity":"2"}]})");
    ASSERT_EQ(created.status, 200u) << created.text;
  }
  // Saves a printer that is run by the given terminal and returns its id. The connection is JSON
  // text and goes in unquoted. EXPECT is used because ASSERT does not compile in a function that
  // returns a value.
  std::string printer(const std::string& terminal, const std::string& connection) {
    auto saved = act("printers/save", kAdmin,
                     R"({"name":"P)" + terminal + R"(","execution_terminal_id":")" + terminal +
                         R"(","connection":)" + connection + R"(,"settings":{"paper_size":"80mm","is_cut_enabled":true}})");
    EXPECT_EQ(saved.status, 200u) << saved.text;
    return std::string(saved.json.at("data").at("printer_id").as_string());
  }
  // Picks the printer for T1, the terminal that asks. This is an UPDATE, so it relies on the
  // seeded settings row; with no such row it would change nothing.
  void choose(const std::string& key, const std::string& id) {
    exec("UPDATE terminal_settings SET value = '" + id + "' WHERE terminal_id = 'T1' AND key = '" + key + "'");
  }
  // The content is spliced in as JSON, which lets the rows send malformed kinds and extra members.
  static std::string print_body(const std::string& content) {
    return R"({"open_order_id":")" + kTicket + R"(","content":)" + content + "}";
  }
};

TEST_F(OpenOrdersPrintActionsTest, AnswersAndRefusals) {
  // These rows run before a printer is chosen. A drop-off then answers an empty list, while labels
  // are refused with 409. The unknown ticket gets 404 even so, which shows that the ticket is
  // looked up before the printer. A label is read strictly and refuses "copies"; kinds without
  // members of their own ignore what stands beside them.
  const ActionCase cases[] = {
      {"drop-off without printers", "open_orders/print", kWorker,
       print_body(R"({"kind":"drop_off","should_print":false})"), 200, "", "", {{"data", R"({"prints":[]})"}}},
      {"labels without label printer", "open_orders/print", kWorker, print_body(R"({"kind":"labels"})"), 409,
       "PRINTER_NOT_SELECTED", "printer is not selected"},
      {"unknown kind", "open_orders/print", kWorker, print_body(R"({"kind":"all"})"), 400, "INVALID_INPUT",
       "请求内容无效"},
      {"label without number", "open_orders/print", kWorker, print_body(R"({"kind":"label"})"), 400,
       "INVALID_INPUT", "请求内容无效"},
      {"unknown ticket", "open_orders/print", kWorker,
       R"({"open_order_id":"x","content":{"kind":"ticket"}})", 404, "TICKET_NOT_FOUND", "ticket does not exist"},
      {"members beside a kind without members are ignored", "open_orders/print", kWorker,
       R"({"open_order_id":"x","content":{"copies":2,"kind":"ticket","number":"n"}})", 404, "TICKET_NOT_FOUND",
       "ticket does not exist"},
      {"labels beside a label number", "open_orders/print", kWorker, print_body(R"({"kind":"labels","number":1})"),
       409, "PRINTER_NOT_SELECTED", "printer is not selected"},
      {"unknown member beside a label number", "open_orders/print", kWorker,
       print_body(R"({"kind":"label","number":1,"copies":2})"), 400, "INVALID_INPUT", "请求内容无效"},
      {"unknown member of the print body", "open_orders/print", kWorker,
       R"({"open_order_id":"x","content":{"kind":"ticket"},"copies":2})", 400, "INVALID_INPUT", "请求内容无效"},
  };
  expect_action_cases(cases);

  // The printer belongs to T1 itself, so the reply hands the command back to the caller to
  // execute.
  choose("receipt_printer_id",
         printer("T1", R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.9","printer_connection_port":9100})"));
  auto ticket = act("open_orders/print", kWorker, print_body(R"({"kind":"ticket"})"));
  ASSERT_EQ(ticket.status, 200u) << ticket.text;
  const auto& prints = ticket.json.at("data").at("prints").as_array();
  // One ticket print gives two commands, a copy for the client and one for the shop.
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[0].at("status"), "execute");
  EXPECT_EQ(prints[0].at("command").at("command_type"), "thermal");
}

TEST_F(OpenOrdersPrintActionsTest, AnotherTerminalsPrinterIsQueuedAfterCommit) {
  // The chosen printer is run by T2, while T1 sends the request, so the print has to travel
  // through the hub.
  choose("receipt_printer_id",
         printer("T2", R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.2","printer_connection_port":9100})"));
  const auto body = print_body(R"({"kind":"ticket"})");
  // T2 has no connection yet, so the print is refused instead of being kept for later.
  auto offline = act("open_orders/print", kWorker, body);
  EXPECT_EQ(offline.status, 409u) << offline.text;

  // Declared before the connection because the callback holds a reference to it and must not
  // outlive it.
  std::vector<std::string> sent;
  // Stands in for T2's connection: it keeps the text of each task and returns true to say that the
  // task was taken.
  printing::connect_print_terminal(*state->print_hub, "T2", "c1", [&](std::string text) {
    sent.push_back(std::move(text));
    return true;
  });
  auto queued = act("open_orders/print", kWorker, body);
  ASSERT_EQ(queued.status, 200u) << queued.text;
  // Queued prints answer with a status alone; the command goes to T2 and not to the caller.
  EXPECT_EQ(boost::json::serialize(queued.json.at("data")), R"({"prints":[{"status":"queued"},{"status":"queued"}]})");
  // The channel sends one task at a time: the client's copy first.
  ASSERT_EQ(sent.size(), 1u);
  // The task already sent still counts until T2 reports on it, so one sent and one waiting make 2.
  EXPECT_EQ(printing::queued_print_task_count(*state->print_hub, "T2"), 2u);
  auto client = boost::json::parse(sent[0]);
  EXPECT_EQ(client.at("command").at("command_type"), "thermal");
  // The shop's copy bears this mark, so its absence shows that the client's copy went first.
  EXPECT_EQ(std::string(client.at("command").at("print_html").as_string()).find("COPIA TIENDA"), std::string::npos);

  // A refused print queues nothing.
  exec("DELETE FROM store_settings WHERE key = 'ticket_terms'");
  // Without the ticket_terms row the ticket cannot be printed and the action fails while T2 is
  // still connected.
  auto refused = act("open_orders/print", kWorker, body);
  EXPECT_EQ(refused.status, 500u) << refused.text;
  EXPECT_EQ(refused.json.at("error").at("code"), "RUNTIME_STATE_INVALID");
  // Still the 2 tasks from before: effects of a failed action are dropped, so nothing was added.
  EXPECT_EQ(printing::queued_print_task_count(*state->print_hub, "T2"), 2u);
}

}  // namespace
}  // namespace velmora::app
