/*
 * Runs the orders actions through their bindings against a test database and checks the decoded
 * input, the answer, the error codes and the after-commit effects. Most tests register the
 * actions, store the settings and rows they need, then call run with an action name and a JSON
 * body. Two tests skip the handlers and fill an OrdersContext by hand to look at orders_effects
 * alone. Expected messages are compared as exact text, so rewording one in a handler breaks a test
 * here.
 */
#include "app/bindings/orders_actions.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "app/bindings/binding_test_support.hpp"
#include "app/state/app_state.hpp"
#include "orders/model/orders_context.hpp"
#include "orders/model/orders_test_support.hpp"
#include "orders/ledger/sale_writer.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app {
namespace {

// GoogleTest builds a new fixture object for each test, so settings and orders must be stored
// again in every test that needs them.
struct OrdersActions : ::testing::Test {
  orders::testing::OrdersDb db;
  AppState app;
  // The SQL in the tests writes rows for the same B1, laundry and Centro; rows under another scope
  // would not belong to this session's store.
  Caller caller = SignedInSession{TerminalContext{"B1", "laundry", "Centro", "term-1"}, "token", 7, WorkerRole::Manager};

  // Goes through the registered binding instead of calling the handler directly, so strict body
  // decoding and the collecting of effects are tested too. The action must have been registered
  // first.
  Result<ActionOutcome> run(std::string_view id, std::string_view body) {
    return testing::run_binding(id, body, *db.crud, caller, app);
  }
};

TEST_F(OrdersActions, FiscalSendAppendsOneSubmission) {
  register_orders_actions();
  auto out = run("orders/fiscal_send", "{}");
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->output.is_null());
  ASSERT_EQ(out->effects.size(), 1u);
  const auto& job = std::get<SendFiscalRecords>(out->effects[0]).job.as_object();
  EXPECT_EQ(job.at("location_name").as_string(), "Centro");
  EXPECT_EQ(job.at("worker_id").as_int64(), 7);
  // A key the action does not know makes the whole request fail, even though the action needs no
  // input.
  EXPECT_FALSE(run("orders/fiscal_send", R"({"x":1})").ok());
}

TEST_F(OrdersActions, QueuedPrintsComeBeforeTheFiscalSubmission) {
  // Only the database is given; the submission and the print are set below as a handler would
  // leave them.
  orders::OrdersContext ctx{*db.crud};
  ctx.fiscal_submission = std::get<SignedInSession>(caller);
  // Addressed to term-2 while the session sits at term-1, so this is a print for another terminal.
  ctx.delivery.pending.push_back({"term-2", {}});
  auto effects = orders_effects(ctx);
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(std::get<QueuePrintTask>(effects[0]).terminal_id, "term-2");
  EXPECT_TRUE(std::holds_alternative<SendFiscalRecords>(effects[1]));
}

// The job tells the sender whether the write saw a fiscal method on.
TEST_F(OrdersActions, FiscalSubmissionSaysWhetherAMethodIsOn) {
  struct Case {
    const char* provider;  // nullptr: no fiscal settings stored
    bool no_method;
  } cases[] = {
      {nullptr, false},  // a mode that does not read is left to the pass to report
      {"none", true},
      {"verifactu", false},
      {"ticketbai_araba", false},
  };
  for (const auto& c : cases) {
    // The cases share one database, so the previous provider is removed first. Without this the
    // insert would meet the rows of the case before.
    db.exec("DELETE FROM global_settings;");
    if (c.provider) {
      db.exec(std::string("INSERT INTO global_settings (tax_id, store_type, key, value) VALUES ('B1', 'laundry', "
                          "'fiscal_provider', '") +
              c.provider + "'), ('B1', 'laundry', 'fiscal_environment', 'test');");
    }
    orders::OrdersContext ctx{*db.crud};
    // The submission is set in every case, so one effect is expected even when no method is on:
    // the flag changes the job's content, not whether the job exists.
    ctx.fiscal_submission = std::get<SignedInSession>(caller);
    auto effects = orders_effects(ctx);
    const char* name = c.provider ? c.provider : "(unset)";
    ASSERT_EQ(effects.size(), 1u) << name;
    const auto& job = std::get<SendFiscalRecords>(effects[0]).job.as_object();
    EXPECT_EQ(job.at("no_method").as_bool(), c.no_method) << name;
    EXPECT_EQ(job.at("location_name").as_string(), "Centro") << name;
  }
}

TEST_F(OrdersActions, FiscalRetryChecksBeforeSubmitting) {
  register_orders_actions();
  // Sent before any fiscal setting is stored and still answered with the id message, so a bad id
  // is refused without regard to the fiscal mode.
  auto zero = run("orders/fiscal_retry", R"({"order_id":0})");
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message, "order_id must be a positive integer");
  db.exec("INSERT INTO global_settings (tax_id, store_type, key, value) VALUES ('B1', 'laundry', 'fiscal_provider', "
          "'none'), ('B1', 'laundry', 'fiscal_environment', 'test');");
  // No order 1 has been added in this test, so CAPABILITY_DISABLED instead of a not-found answer
  // shows that the mode is checked before the order is looked up.
  auto off = run("orders/fiscal_retry", R"({"order_id":1})");
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error().code.code, "CAPABILITY_DISABLED");
}

TEST_F(OrdersActions, ListChecksItsQueryFirst) {
  register_orders_actions();
  // Each body breaks one rule, with numbers just outside the limit: page 0 where 1 is the lowest,
  // page_size 101 where 100 is the highest.
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"location_scope":"current","page":0})", "page must be at least 1"},
      {R"({"location_scope":"current","page_size":101})", "page_size must be between 1 and 100"},
      {R"({"location_scope":"location"})", "location_name is required when location_scope is location"},
      {R"({"location_scope":"current","start_date":"ayer"})", "start_date must be RFC3339"},
      {R"({"location_scope":"current","client_id":0})", "client_id must be a positive integer"},
  };
  for (const auto& c : cases) {
    auto out = run("orders/list", c.body);
    ASSERT_FALSE(out.ok()) << c.body;
    EXPECT_EQ(out.error().code.code, "INVALID_INPUT") << c.body;
    EXPECT_EQ(out.error().message, c.message);
  }
  auto empty = run("orders/list", R"({"location_scope":"all"})");
  ASSERT_TRUE(empty.ok()) << app_error_display(empty.error());
  // With no paging in the body the defaults are page 1 and 50 rows. An empty list counts 0 pages,
  // not 1, while page itself stays at 1.
  EXPECT_EQ(boost::json::serialize(empty->output.at("pagination")), R"({"page":1,"page_size":50,"total":0,"pages":0})");
}

TEST_F(OrdersActions, FiscalPendingAnswersAnEmptyQueue) {
  register_orders_actions();
  // Reporting off (the default provider "none"): nothing is queued.
  ASSERT_TRUE(preferences::seed_global_setting_defaults(*db.crud, "laundry").ok());
  auto out = run("orders/fiscal_pending", "{}");
  ASSERT_TRUE(out.ok());
  // Comparing the serialized text also fixes the order of the keys and requires null, not a
  // missing key, for the times that have no value.
  EXPECT_EQ(boost::json::serialize(out->output),
            R"({"pending_count":0,"pending_since":null,"last_send_failed_at":null,"rejected_count":0,)"
            R"("rejected_since":null})");
  EXPECT_FALSE(run("orders/fiscal_pending", R"({"x":1})").ok());
}

TEST_F(OrdersActions, DetailAndCollectThroughTheirBindings) {
  register_orders_actions();
  ASSERT_TRUE(preferences::seed_global_setting_defaults(*db.crud, "laundry").ok());
  // Every capability but cash management, so collecting needs no open shift.
  auto capabilities = preferences::capability_keys_json(
      {"orders", "catalog", "clients", "settings", "workers", "report", "administration", "printing"});
  ASSERT_TRUE(save_global_setting(*db.crud, preferences::kEnabledCapabilitiesKey, capabilities).ok());
  // Amounts in the tables are whole hundredths, so 3000 here is 30.00 in the answers.
  db.add({.order_id = 1, .group = 1, .total = "3000", .number = "A-F2-0000001"});
  db.exec("INSERT INTO order_items (tax_id, store_type, location_name, order_id, name, price, quantity, tax_rate) "
          "VALUES ('B1', 'laundry', 'Centro', 1, 'Traje', 3000, 1, 21);");
  // The base and the tax add up to the order's total: 2479 + 521 = 3000, with 21 % of 2479 rounded
  // to 521.
  db.exec("INSERT INTO order_tax_breakdown (tax_id, store_type, location_name, order_id, tax_rate, taxable_base, "
          "tax_amount) VALUES ('B1', 'laundry', 'Centro', 1, 21, 2479, 521);");
  // Leaves 3000 - 1000 = 2000 to pay, which the detail below answers as 20.00.
  db.pay(1, 1, "cash", 1000);

  // None of these may change order 1, as the collect further down relies on 20.00 still being due.
  // Revisions 999 and -1 decode but do not match the group, giving CONFLICT; 9223372036854775808
  // is one above the largest signed 64-bit value, so decoding already fails.
  struct Case {
    const char* action;
    const char* body;
    const char* code;
    const char* message;
  } cases[] = {
      {"orders/detail", R"({"order_id":2,"location_name":"Centro"})", "NOT_FOUND", "order does not exist"},
      {"orders/detail", R"({"order_id":1,"location_name":" "})", "INVALID_INPUT", "location_name is required"},
      {"orders/collect", R"({"order_id":1,"group_revision":999,"payments":[]})", "CONFLICT", "order has changed"},
      // A signed 64-bit integer, as the revisions read it.
      {"orders/collect", R"({"order_id":1,"group_revision":-1,"payments":[]})", "CONFLICT", "order has changed"},
      {"orders/collect", R"({"order_id":1,"group_revision":9223372036854775808,"payments":[]})", "INVALID_INPUT",
       "请求内容无效"},
  };
  for (const auto& c : cases) {
    auto out = run(c.action, c.body);
    ASSERT_FALSE(out.ok()) << c.body;
    EXPECT_EQ(out.error().code.code, c.code) << c.body;
    EXPECT_EQ(out.error().message, c.message);
  }
  // A missing location_name fails as well, not just the blank one tested above.
  EXPECT_FALSE(run("orders/detail", R"({"order_id":1})").ok());

  auto detail = run("orders/detail", R"({"order_id":1,"location_name":"Centro"})");
  ASSERT_TRUE(detail.ok()) << app_error_display(detail.error());
  EXPECT_TRUE(detail->output.at("in_store_ticket").is_null());
  EXPECT_EQ(detail->output.at("group").at("amount_due").as_string(), "20.00");
  // Collecting must send back the revision the detail has just answered; any other value is
  // refused as a changed order.
  auto revision = detail->output.at("group").at("group_revision").to_number<std::uint64_t>();

  auto collected = run("orders/collect", R"({"order_id":1,"group_revision":)" + std::to_string(revision) +
                                             R"(,"payments":[{"payment_method":"card","amount":"20.00"}]})");
  ASSERT_TRUE(collected.ok()) << app_error_display(collected.error());
  // The cash payment stored above holds sequence 1, so the card payment gets 2, the first one
  // taken by this collect.
  EXPECT_EQ(collected->output.at("collected_from_payment_sequence").to_number<std::int64_t>(), 2);
  EXPECT_EQ(collected->output.at("group").at("amount_due").as_string(), "0.00");
}

TEST_F(OrdersActions, RevisionPreviewBodiesAreReadStrictly) {
  register_orders_actions();
  // No order 5 exists, so NOT_FOUND proves that a body was decoded and reached the lookup, while
  // INVALID_INPUT means it was refused before that. The fields may also come as an array in order,
  // as in [5,[]]. A quantity must be text, so the number 1 is refused, and key names are
  // case-sensitive, so "Items" does not pass as "items".
  struct Case {
    const char* action;
    const char* body;
    const char* code;
    const char* message;
  } cases[] = {
      {"orders/refund_preview", R"({"order_id":5,"items":[]})", "NOT_FOUND", "order does not exist"},
      {"orders/refund_preview", R"([5,[]])", "NOT_FOUND", "order does not exist"},
      {"orders/refund_preview", R"({"order_id":5,"items":[],"returned_deductions":null})", "INVALID_INPUT",
       "请求内容无效"},
      {"orders/refund_preview", R"({"order_id":5,"items":[{"source_order_item_id":1,"quantity":1}]})",
       "INVALID_INPUT", "请求内容无效"},
      {"orders/preview", R"({"source_order_id":5,"items":[]})", "NOT_FOUND", "source order does not exist"},
      {"orders/preview", R"({"source_order_id":5,"items":[],"Items":[]})", "INVALID_INPUT", "请求内容无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto out = run(c.action, c.body);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code.code, c.code);
    EXPECT_EQ(out.error().message, c.message);
  }
}

TEST_F(OrdersActions, RefundAndAdjustmentAnswerTheOrderDetail) {
  register_orders_actions();
  ASSERT_TRUE(preferences::seed_global_setting_defaults(*db.crud, "laundry").ok());
  ASSERT_TRUE(preferences::seed_location_setting_defaults(*db.crud, "Centro", "Tintoreria Sol", "A").ok());
  // Cash management is left out here too, and the cash sale and cash refund go through with no
  // shift opened.
  auto capabilities = preferences::capability_keys_json(
      {"orders", "catalog", "clients", "settings", "workers", "report", "administration", "printing"});
  ASSERT_TRUE(save_global_setting(*db.crud, preferences::kEnabledCapabilitiesKey, capabilities).ok());
  orders::CheckoutItemInput shirt;
  *shirt.name = "Camisa";
  shirt.price = "10.00";
  shirt.quantity = "3";
  // Three shirts at 10.00 make 30.00, which the cash payment below covers in full.
  auto totals = orders::compute_request_totals({shirt}, {"21.00"}, {});
  ASSERT_TRUE(totals.ok());
  ASSERT_TRUE(orders::write_sale_document(*db.crud, 7,
                                          {.items = {shirt}, .payments = {{orders::PaymentMethod::Cash, "30.00", {}}}},
                                          *totals, order_hooks())
                  .ok());
  // The database assigns the line's id, so it is read back for use in the adjustment and refund
  // bodies.
  std::string line = db.one("SELECT order_item_id FROM order_items WHERE order_id = 1");
  std::string revision;
  auto detail = run("orders/detail", R"({"order_id":1,"location_name":"Centro"})");
  ASSERT_TRUE(detail.ok()) << app_error_display(detail.error());
  revision = std::to_string(detail->output.at("group").at("group_revision").to_number<std::int64_t>());

  // Sends the order's own line, price and quantity back unchanged. The answer is then order 1
  // itself, and the group revision does not move: the refund below still succeeds with the
  // revision read before this call.
  auto same = run("orders/adjustment", R"({"order_id":1,"source_order_id":1,"group_revision":)" + revision +
                                           R"(,"items":[{"order_item_id":)" + line +
                                           R"(,"name":"Camisa","price":"10.00","quantity":"3"}],"payments":[],)"
                                           R"("discount_percentage":"0","fixed_discount_amount":"0.00",)"
                                           R"("refund_cash_amount":"0.00","refund_card_amount":"0.00"})");
  ASSERT_TRUE(same.ok()) << app_error_display(same.error());
  EXPECT_EQ(same->output.at("order_id").as_int64(), 1);
  EXPECT_EQ(same->output.at("invoice_type").as_string(), "simplified");

  // Returns one of the three shirts, so the cash to give back is 1 x 10.00.
  std::string body = R"({"order_id":1,"group_revision":)" + revision + R"(,"items":[{"source_order_item_id":)" + line +
                     R"(,"quantity":"1"}],"refund_cash_amount":"10.00","refund_card_amount":"0.00"})";
  auto refunded = run("orders/refund", body);
  ASSERT_TRUE(refunded.ok()) << app_error_display(refunded.error());
  const auto& out = refunded->output;
  EXPECT_EQ(out.at("invoice_type").as_string(), "refund");
  EXPECT_EQ(out.at("invoice_number").as_string(), "A-R5-0000001");
  EXPECT_FALSE(out.at("is_invoice").as_bool());
  ASSERT_EQ(out.at("payments").as_array().size(), 1u);
  // The refund is a document of its own: its money is negative and its payments are numbered from
  // 1 again.
  EXPECT_EQ(out.at("payments").at(0).at("amount").as_string(), "-10.00");
  EXPECT_EQ(out.at("payments").at(0).at("payment_sequence").as_int64(), 1);
  // Of 3 sold, 1 came back, leaving 2 that can still be refunded. The group total of refunds is
  // positive, unlike the payment above.
  EXPECT_EQ(out.at("remaining_items").at(0).at("quantity").as_string(), "2.00");
  EXPECT_EQ(out.at("group").at("payment_status").as_string(), "partially_refunded");
  EXPECT_EQ(out.at("group").at("refunded_amount").as_string(), "10.00");
  EXPECT_EQ(refunded->effects.size(), 1u);
  // The first refund changed the group revision, so repeating the same body carries an outdated
  // one and is refused. This keeps a request sent twice from paying the money back twice.
  auto again = run("orders/refund", body);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code.code, "CONFLICT");
  EXPECT_EQ(again.error().message, "order has changed");
}

}  // namespace
}  // namespace velmora::app
