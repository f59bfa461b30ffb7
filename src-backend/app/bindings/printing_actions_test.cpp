/*
 * Drives the printer and cash drawer actions through the fixture's act call and checks both the
 * answers and what reaches the print hub. Printers are saved through the action itself, and their
 * ids feed the later test prints. A print for the caller's own terminal comes back as a command to
 * execute; one for another terminal goes to the hub, which needs a connected terminal first. The
 * last two tests check that an action that fails or runs out of time leaves the hub's queue as it
 * was.
 */
#include "app/bindings/printing_actions.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"
#include "printing/print_hub.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// The blanks around the name are deliberate: the save must answer "Caja". The text starts with its
// opening brace, so substr(1) lets a case put another member in front.
const std::string kTcpCaja =
    R"({"name":"  Caja ","execution_terminal_id":"T1","connection":{"printer_connection_type":"tcp",)"
    R"("printer_connection_host":"127.0.0.1","printer_connection_port":9100},)"
    R"("settings":{"paper_size":"80mm","is_cut_enabled":true}})";

class PrintingActionsTest : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }
  // EXPECT is used because ASSERT cannot return from a function with a result. On a refused save
  // the at() lookups throw, which also fails the test.
  std::string saved_id(const std::string& body) {
    auto saved = act("printers/save", kAdmin, body);
    EXPECT_EQ(saved.status, 200u) << saved.text;
    return std::string(saved.json.at("data").at("printer_id").as_string());
  }
};

TEST_F(PrintingActionsTest, AccessAndInputRefusals) {
  const std::string settings_role = "this action needs a role allowed on the settings page";
  // The cases share one shop with no printers, so the empty list also shows that the refused saves
  // before it stored nothing. The worker deleting "x" gets 403 where the admin gets 404: the role
  // is checked before the printer is looked up.
  const ActionCase cases[] = {
      {"worker saves", "printers/save", kWorker, kTcpCaja, 403, "FORBIDDEN", settings_role},
      {"worker deletes", "printers/delete", kWorker, R"({"printer_id":"x"})", 403, "FORBIDDEN", settings_role},
      {"port 0", "printers/save", kAdmin,
       R"({"name":"C","execution_terminal_id":"T1","connection":{"printer_connection_type":"tcp",)"
       R"("printer_connection_host":"h","printer_connection_port":0},"settings":{"paper_size":"80mm","is_cut_enabled":true}})",
       400, "INVALID_INPUT", "printer host and valid port are required"},
      {"system printer of another terminal", "printers/save", kAdmin,
       R"({"name":"C","execution_terminal_id":"T2","connection":{"printer_connection_type":"system","printer_name":"P"},)"
       R"("settings":{"paper_size":"80mm","is_cut_enabled":true}})",
       400, "INVALID_INPUT", "configure a system printer on its execution terminal"},
      {"a sixth member", "printers/save", kAdmin, R"({"location_name":"Norte",)" + kTcpCaja.substr(1), 400,
       "INVALID_INPUT", "请求内容无效"},
      {"worker lists", "printers/list", kWorker, "{}", 200, "", "", {{"data", "[]"}}},
      {"unknown printer deleted", "printers/delete", kAdmin, R"({"printer_id":"x"})", 404, "NOT_FOUND",
       "printer does not exist"},
      {"no printer tested", "printers/test", kWorker, R"({"printer_id":""})", 409, "PRINTER_NOT_SELECTED",
       "printer is not selected"},
      {"drawer without receipt printer", "cash_drawer/open", kWorker, "{}", 409, "PRINTER_NOT_SELECTED",
       "printer is not selected"},
  };
  expect_action_cases(cases);
}

TEST_F(PrintingActionsTest, SaveListTestAndDrawerThroughTheActions) {
  auto saved = act("printers/save", kAdmin, kTcpCaja);
  ASSERT_EQ(saved.status, 200u) << saved.text;
  const auto& data = saved.json.at("data");
  EXPECT_EQ(data.at("name"), "Caja");
  EXPECT_EQ(boost::json::serialize(data.at("usages")), "[]");
  EXPECT_EQ(data.at("prints_labels"), false);
  const std::string id(data.at("printer_id").as_string());
  // The same body again is refused for its connection, so a second printer cannot be saved on the
  // same host and port of T1.
  auto again = act("printers/save", kAdmin, kTcpCaja);
  EXPECT_EQ(again.status, 409u);
  EXPECT_EQ(again.message(), "printer connection already exists");

  // An UPDATE changes nothing unless the row exists, so this relies on the seeded setting of T1.
  // The usages in the list and the drawer below both depend on it.
  exec("UPDATE terminal_settings SET value = '" + id + "' WHERE key = 'receipt_printer_id' AND terminal_id = 'T1'");
  auto listed = act("printers/list", kWorker);
  ASSERT_EQ(listed.status, 200u) << listed.text;
  EXPECT_EQ(boost::json::serialize(listed.json.at("data").at(0).at("usages")),
            R"([{"setting_key":"receipt_printer_id","terminal_id":"T1","terminal_name":"Caja 1"}])");

  auto tested = act("printers/test", kWorker, R"({"printer_id":")" + id + R"("})");
  ASSERT_EQ(tested.status, 200u) << tested.text;
  EXPECT_EQ(tested.json.at("data").at("status"), "execute");
  EXPECT_EQ(tested.json.at("data").at("command").at("command_type"), "thermal");

  // The drawer names no printer in its body; it uses the receipt printer chosen above, without
  // which the answer would be 409.
  auto drawer = act("cash_drawer/open", kWorker);
  ASSERT_EQ(drawer.status, 200u) << drawer.text;
  EXPECT_EQ(drawer.json.at("data").at("command").at("bytes_base64"), "G3AAGfo=");
}

TEST_F(PrintingActionsTest, ARemotePrintIsQueuedOnlyAfterTheActionSucceeded) {
  const std::string remote = saved_id(
      R"({"name":"Remota","execution_terminal_id":"T2","connection":{"printer_connection_type":"tcp",)"
      R"("printer_connection_host":"10.0.0.2","printer_connection_port":9100},"settings":{"paper_size":"58mm","is_cut_enabled":true}})");
  const std::string body = R"({"printer_id":")" + remote + R"("})";
  // No connection of T2 is registered yet, so the print is refused at once instead of waiting in
  // the queue.
  auto offline = act("printers/test", kWorker, body);
  EXPECT_EQ(offline.status, 409u);
  EXPECT_EQ(offline.message(), "远程打印终端不可用，请重试");

  std::vector<std::string> sent;
  // Registers a connection for T2 whose callback keeps each text and returns true to report it as
  // delivered.
  printing::connect_print_terminal(*state->print_hub, "T2", "c1", [&](std::string text) {
    sent.push_back(std::move(text));
    return true;
  });
  auto queued = act("printers/test", kWorker, body);
  ASSERT_EQ(queued.status, 200u) << queued.text;
  EXPECT_EQ(boost::json::serialize(queued.json.at("data")), R"({"status":"queued"})");
  // The task has already reached the callback when act returns, so no waiting is needed.
  ASSERT_EQ(sent.size(), 1u);
  auto task = boost::json::parse(sent[0]);
  EXPECT_EQ(task.at("command").at("command_type"), "thermal");
  EXPECT_EQ(task.at("command").at("paper_size"), "58mm");

  // A failing action queues nothing.
  exec("UPDATE terminal_settings SET value = 'gone' WHERE key = 'receipt_print_mode' AND terminal_id = 'T1'");
  EXPECT_EQ(act("printers/test", kWorker, body).status, 500u);
  // Still 1 and not 2: the first task stays counted after it was sent, and the failed action added
  // none.
  EXPECT_EQ(printing::queued_print_task_count(*state->print_hub, "T2"), 1u);
}

// A print answered past the read deadline is thrown away with its answer: the
// page shows 504 and its retry prints once.
TEST_F(PrintingActionsTest, APrintAnsweredPastTheReadDeadlineQueuesNothing) {
  const std::string remote = saved_id(
      R"({"name":"Remota","execution_terminal_id":"T2","connection":{"printer_connection_type":"tcp",)"
      R"("printer_connection_host":"10.0.0.2","printer_connection_port":9100},"settings":{"paper_size":"58mm","is_cut_enabled":true}})");
  const std::string body = R"({"printer_id":")" + remote + R"("})";
  std::vector<std::string> sent;
  printing::connect_print_terminal(*state->print_hub, "T2", "c1", [&](std::string text) {
    sent.push_back(std::move(text));
    return true;
  });
  const auto timeout = state->database.read_timeout;
  // With a deadline of zero the read is late however fast it runs. The printer is saved and T2
  // connected before this, so the timeout is the one thing that can refuse the print.
  state->database.read_timeout = std::chrono::milliseconds(0);
  auto late = act("printers/test", kWorker, body);
  EXPECT_EQ(late.status, 504u) << late.text;
  EXPECT_EQ(late.code(), "DATABASE_READ_TIMEOUT");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(printing::queued_print_task_count(*state->print_hub, "T2"), 0u);

  state->database.read_timeout = timeout;
  ASSERT_EQ(act("printers/test", kWorker, body).status, 200u);
  // Exactly one text after the retry shows that the late print was dropped and not merely held
  // back.
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace velmora::app
