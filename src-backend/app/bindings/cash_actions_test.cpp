// The cash actions and the shift-sheet export over the in-process router.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app/state/app_state.hpp"
#include "app/testing/print_action_test_support.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "printing/printing_test_support.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// Fixture for the cash tests: a seeded store on which actions go through act or
// expect_action_cases, and plain routes through call. GoogleTest makes a new fixture object for
// each test, and the tests count on the first shift they open having id 1.
class CashRoutes : public testing::PrintActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
  }
};

// Walks one shift from the untouched store to its close. The cases share that store and build on
// the ones above them: the movement needs shift 1 from "open", and "same name" needs the register
// created just before it.
TEST_F(CashRoutes, ShiftsRegistersAndMovements) {
  // Amounts are rounded to the cent. The opening 12.345 counts as 12.35, the pay-out of 5 leaves
  // 7.35 expected, and a count of 7.35 gives a difference of 0.00. In the same way 0.004 becomes
  // 0.00 and is refused as not more than zero. The reason comes back without its outer spaces, and
  // the list has a total of 0 while the one shift is still open.
  const ActionCase cases[] = {
      {"fresh store", "cash_sessions/current", kWorker, "{}", 200, "", "",
       {{"data", R"({"cash_register_name":"Caja 1","last":null,"shift":null})"}}},
      {"negative opening", "cash_sessions/open", kWorker, R"({"opening_amount":"-0.01"})", 400, "INVALID_INPUT",
       "opening_amount must be zero or more"},
      {"malformed opening", "cash_sessions/open", kWorker, R"({"opening_amount":"abc"})", 400, "INVALID_INPUT",
       "opening_amount: decimal must be a finite number"},
      {"open", "cash_sessions/open", kWorker, R"({"opening_amount":"12.345"})", 200, "", "",
       {{"data.cash_session_id", "1"}}},
      {"open again", "cash_sessions/open", kManager, R"({"opening_amount":"1"})", 409, "CASH_SESSION_ALREADY_OPEN",
       "the cash register already has an open shift"},
      {"open shift has no detail", "cash_sessions/detail", kWorker, R"({"cash_session_id":1})", 409, "CONFLICT",
       "the cash shift is still open"},
      {"detail of another id", "cash_sessions/detail", kWorker, R"({"cash_session_id":9})", 404, "NOT_FOUND",
       "cash session does not exist"},
      {"detail takes only the id", "cash_sessions/detail", kWorker, R"({"cash_session_id":1,"cash_register_id":1})",
       400, "INVALID_INPUT", "请求内容无效"},
      {"movement amount", "cash_movements/record", kWorker,
       R"({"movement_type":"pay_out","amount":"0.004","cash_session_id":1})", 400, "INVALID_INPUT",
       "amount must be more than zero"},
      {"movement of another shift", "cash_movements/record", kWorker,
       R"({"movement_type":"pay_in","amount":"5","cash_session_id":2})", 409, "CONFLICT", "the open shift changed"},
      {"movement", "cash_movements/record", kWorker,
       R"({"movement_type":"pay_out","amount":"5","reason":"  Banco ","cash_session_id":1})", 200, "", "",
       {{"data.cash_movement_id", "1"}}},
      {"reasons", "cash_movements/reasons", kWorker, "{}", 200, "", "",
       {{"data", R"({"pay_in":[],"pay_out":["Banco"]})"}}},
      {"current", "cash_sessions/current", kWorker, "{}", 200, "", "",
       {{"data.shift.cash_session_id", "1"}, {"data.shift.opened_worker_name", R"("Rosa")"}}},
      {"list", "cash_sessions/list", kWorker, "{}", 200, "", "",
       {{"data.pagination", R"({"page":1,"page_size":20,"pages":0,"total":0})"}}},
      {"new register", "cash_registers/create", kWorker, R"({"name":" Caja 2 "})", 200, "", "",
       {{"data.cash_register_id", "2"}}},
      {"same name", "cash_registers/create", kWorker, R"({"name":"Caja 2"})", 409, "CASH_REGISTER_NAME_EXISTS",
       "a cash register with this name already exists"},
      {"terminal of Norte", "cash_registers/assign", kWorker, R"({"terminal_id":"T3","cash_register_id":2})", 404,
       "NOT_FOUND", "terminal is not one of this store"},
      {"move T2", "cash_registers/assign", kWorker, R"({"terminal_id":"T2","cash_register_id":2})", 200, "", "",
       {{"data", "{}"}}},
      {"registers", "cash_registers/list", kWorker, "{}", 200, "", "",
       {{"data.registers", R"([{"cash_register_id":1,"name":"Caja 1"},{"cash_register_id":2,"name":"Caja 2"}])"},
        {"data.terminals", R"([{"cash_register_id":1,"terminal_id":"T1"},{"cash_register_id":2,"terminal_id":"T2"}])"}}},
      {"close", "cash_sessions/close", kManager, R"({"cash_session_id":1,"counted_amount":"7.35"})", 200, "", "",
       {{"data.expected_amount", R"("7.35")"}, {"data.difference_amount", R"("0.00")"},
        {"data.pay_out", R"("5.00")"}}},
      {"close again", "cash_sessions/close", kWorker, R"({"cash_session_id":1,"counted_amount":"7.35"})", 409,
       "CASH_SESSION_NOT_OPEN", "the cash shift is not open"},
  };
  expect_action_cases(cases);

  // The export is a route of its own and not an action, so it is called by its full path. Shift 1
  // is closed by now.
  auto file = call(http::verb::post, "/api/cash-shift-sheets/export", headers_of(kWorker),
                   R"({"cash_session_id":1,"language":"es"})");
  ASSERT_EQ(file.status, 200u) << file.text;
  // "PK" are the first two bytes of a ZIP archive, the container of Office workbooks. The test
  // looks no further into the file.
  EXPECT_EQ(file.text.substr(0, 2), "PK");
  // Same shift and caller as above, so the language alone turns the 200 into a 400.
  auto bad = call(http::verb::post, "/api/cash-shift-sheets/export", headers_of(kWorker),
                  R"({"cash_session_id":1,"language":"fr"})");
  EXPECT_EQ(bad.status, 400u);
}

// A text of 121 characters is refused for a register name and for a reason, and a reason of 120
// passes. Control characters are refused in both.
TEST_F(CashRoutes, NamesAndReasonsAreBounded) {
  const std::string longer(121, 'a');
  // Puts the reason into the body as it stands, without JSON escaping. The raw literal used below
  // therefore sends a backslash and an n, which the JSON parser turns into the line feed that has
  // to be refused.
  auto movement = [](const std::string& reason) {
    return R"({"movement_type":"pay_in","amount":"5","reason":")" + reason + R"(","cash_session_id":1})";
  };
  // "open" has to come before the reason cases, since their bodies name shift 1 and the last one
  // expects 200.
  const ActionCase cases[] = {
      {"register name", "cash_registers/create", kWorker, R"({"name":")" + longer + R"("})", 400, "INVALID_INPUT",
       "name is too long"},
      {"register name control", "cash_registers/create", kWorker, R"({"name":"Caja\u001f2"})", 400, "INVALID_INPUT",
       "name contains a control character"},
      {"open", "cash_sessions/open", kWorker, R"({"opening_amount":"0"})", 200, "", ""},
      {"reason", "cash_movements/record", kWorker, movement(longer), 400, "INVALID_INPUT", "reason is too long"},
      {"reason control", "cash_movements/record", kWorker, movement(R"(Ban\nco)"), 400, "INVALID_INPUT",
       "reason contains a control character"},
      {"reason at the bound", "cash_movements/record", kWorker, movement(std::string(120, 'a')), 200, "", ""},
  };
  expect_action_cases(cases);
}

TEST_F(CashRoutes, CapabilityOff) {
  // The saved list replaces the enabled capabilities as a whole, so leaving cash_management out is
  // what turns it off. A failed ASSERT in here leaves only the lambda, not the test.
  in_shop([](crud::CrudContext& ctx) {
    ASSERT_TRUE(save_global_setting(ctx, preferences::kEnabledCapabilitiesKey,
                                    preferences::capability_keys_json({"orders", "catalog", "clients", "settings",
                                                                       "workers", "report", "administration",
                                                                       "printing"}))
                    .ok());
  });
  // One read from each of the three groups of cash ids. All three answer 200 in the first test, so
  // the 409 comes from the setting.
  const ActionCase cases[] = {
      {"current", "cash_sessions/current", kWorker, "{}", 409, "CAPABILITY_DISABLED",
       "capability is disabled: cash_management"},
      {"registers", "cash_registers/list", kWorker, "{}", 409, "CAPABILITY_DISABLED",
       "capability is disabled: cash_management"},
      {"reasons", "cash_movements/reasons", kWorker, "{}", 409, "CAPABILITY_DISABLED",
       "capability is disabled: cash_management"},
  };
  expect_action_cases(cases);
}

// A closed shift (opening 10.00, counted 4.50) printed as slip and sheet.
class CashPrintRoutes : public CashRoutes {
 protected:
  void SetUp() override {
    CashRoutes::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take shift 1
    // as open.
    ASSERT_EQ(act("cash_sessions/open", kWorker, R"({"opening_amount":"10.00"})").status, 200u);
  }
  // Kept out of SetUp so that a test can look at the open shift first. With no movements 10.00 is
  // expected, and counting 4.50 leaves 5.50 short.
  void close_shift() {
    auto closed = act("cash_sessions/close", kManager, R"({"cash_session_id":1,"counted_amount":"4.50"})");
    ASSERT_EQ(closed.status, 200u) << closed.text;
  }
};

TEST_F(CashPrintRoutes, Refusals) {
  // Has to run before close_shift: both documents need a closed shift, and no later case can show
  // this refusal for shift 1.
  const ActionCase open_cases[] = {
      {"slip of an open shift", "cash_sessions/print", kWorker, R"({"cash_session_id":1})", 409, "CONFLICT",
       "the cash shift is still open"},
      {"sheet of an open shift", "cash_shift_sheets/print", kWorker, R"({"cash_session_id":1,"language":"es"})", 409,
       "CONFLICT", "the cash shift is still open"},
  };
  expect_action_cases(open_cases);
  close_shift();
  // No receipt printer is chosen yet, which also shows the order of the checks: an unknown shift
  // and an unsupported language are named before the absent printer is.
  const ActionCase cases[] = {
      {"slip without receipt printer", "cash_sessions/print", kWorker, R"({"cash_session_id":1})", 409,
       "PRINTER_NOT_SELECTED", "printer is not selected"},
      {"sheet without receipt printer", "cash_shift_sheets/print", kWorker, R"({"cash_session_id":1,"language":"cn"})",
       409, "PRINTER_NOT_SELECTED", "printer is not selected"},
      {"slip of an unknown shift", "cash_sessions/print", kWorker, R"({"cash_session_id":9})", 404, "NOT_FOUND",
       "cash session does not exist"},
      {"sheet language", "cash_shift_sheets/print", kWorker, R"({"cash_session_id":1,"language":"fr"})", 400,
       "INVALID_INPUT", "请求内容无效"},
  };
  expect_action_cases(cases);

  // The slip reads the shift first; the sheet reads the print terminal first.
  exec(printing::testing::set_terminal_setting("T1", "default_print_terminal", "T9"));
  // Both requests carry two faults, the unknown shift 9 and the print terminal T9 that does not
  // exist. The message tells which of them was looked up first.
  const ActionCase order_cases[] = {
      {"slip: shift before print terminal", "cash_sessions/print", kWorker, R"({"cash_session_id":9})", 404,
       "NOT_FOUND", "cash session does not exist"},
      {"sheet: print terminal before shift", "cash_shift_sheets/print", kWorker,
       R"({"cash_session_id":9,"language":"es"})", 404, "NOT_FOUND", "target terminal does not exist"},
  };
  expect_action_cases(order_cases);
}

// The printer belongs to T1, the terminal the worker calls from, so the answer itself carries the
// command to print, with status "execute".
TEST_F(CashPrintRoutes, SlipAndSheetOnTheReceiptPrinter) {
  close_shift();
  choose_receipt_printer("T1");
  auto slip = act("cash_sessions/print", kWorker, R"({"cash_session_id":1})");
  ASSERT_EQ(slip.status, 200u) << slip.text;
  EXPECT_EQ(slip.json.at("data").at("status"), "execute");
  const std::string slip_text = printed(slip.json.at("data").at("command"));
  EXPECT_NE(slip_text.find("CIERRE DE CAJA"), std::string::npos);
  // 10.00 expected less 4.50 counted gives the 5.50 that the slip reports as missing.
  EXPECT_NE(slip_text.find("Falta 5.50 EUR"), std::string::npos);

  auto sheet = act("cash_shift_sheets/print", kWorker, R"({"cash_session_id":1,"language":"es"})");
  ASSERT_EQ(sheet.status, 200u) << sheet.text;
  const std::string sheet_text = printed(sheet.json.at("data").at("command"));
  EXPECT_NE(sheet_text.find("TURNOS DE CAJA"), std::string::npos);
  // The slip's title must not turn up in the sheet: the two actions print different documents of
  // the same shift.
  EXPECT_EQ(sheet_text.find("CIERRE DE CAJA"), std::string::npos);
}

// With the printer on T2, the command goes to that terminal's connection and the caller is told
// only "queued". While T2 is not connected the print is refused with 409.
TEST_F(CashPrintRoutes, APrinterOfAnotherTerminalGetsTheSlipAfterTheCommit) {
  close_shift();
  choose_receipt_printer("T2");
  auto offline = act("cash_sessions/print", kWorker, R"({"cash_session_id":1})");
  EXPECT_EQ(offline.status, 409u);
  EXPECT_EQ(offline.code(), "REMOTE_PRINT_TARGET_UNAVAILABLE");

  std::vector<std::string> sent;
  // Stands in for T2's connection and collects what the hub sends. It is connected after the
  // offline case, which needs T2 to be absent.
  printing::connect_print_terminal(*state->print_hub, "T2", "c1", [&](std::string text) {
    sent.push_back(std::move(text));
    return true;
  });
  auto queued = act("cash_shift_sheets/print", kWorker, R"({"cash_session_id":1,"language":"es"})");
  ASSERT_EQ(queued.status, 200u) << queued.text;
  EXPECT_EQ(boost::json::serialize(queued.json.at("data")), R"({"status":"queued"})");
  // Has to be an ASSERT, because sent[0] is read next. Exactly one message also shows that the
  // refused slip was not kept and sent later.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(printed(boost::json::parse(sent[0]).at("command")).find("TURNOS DE CAJA"), std::string::npos);
}

}  // namespace
}  // namespace velmora::app
