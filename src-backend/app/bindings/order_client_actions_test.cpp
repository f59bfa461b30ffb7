/*
 * Runs the client, conversion and cancel actions through their bindings, without the router,
 * against a database filled by the sale fixture. One test covers how bodies are read and how
 * refusals come through. The other follows a single sale through conversion, client corrections
 * and a refund, where each step needs what the step before it stored. Besides the replies it
 * counts the after-commit effects, which tell whether a step issued a document.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/bindings/binding_test_support.hpp"
#include "app/state/app_state.hpp"
#include "app/bindings/orders_actions.hpp"
#include "orders/ledger/sale_test_support.hpp"

namespace velmora::app {
namespace {

// Adds a signed-in manager and the action registration to the sale fixture. The caller's shop, B1
// and laundry, must match the client row inserted below.
struct OrderClientActions : orders::testing::SaleFixture {
  AppState app;
  Caller caller = SignedInSession{TerminalContext{"B1", "laundry", "Centro", "term-1"}, "token", 7, WorkerRole::Manager};

  // The base comes first because it opens the database that the insert writes to. Client 8 has a
  // tax id and an address, which the conversion to a full invoice draws on.
  void SetUp() override {
    SaleFixture::SetUp();
    register_order_client_actions();
    db.exec("INSERT INTO clients (tax_id, store_type, client_id, client_name, phone, client_tax_id, client_address, "
            "email, balance) VALUES ('B1', 'laundry', 8, 'Luis SL', '600333444', '12345678Z', 'Calle Mayor 1', "
            "'luis@example.com', 0);");
  }
  // Returns the outcome itself, so a test can look at the effects as well as the output.
  Result<ActionOutcome> run(std::string_view id, std::string_view body) {
    return testing::run_binding(id, body, *db.crud, caller, app);
  }
};

TEST_F(OrderClientActions, BodiesAreReadStrictlyAndRefusalsPassThrough) {
  // Makes order 1, which the rows below name; order 99 does not exist.
  sell({.items = {orders::testing::goods_line("10.00")}});
  // A null message means that the code alone is checked. Bodies may be objects or arrays by
  // position, and both forms must reach the same refusal. Order 1 stands at revision 1, so 0 and
  // -1 are well-formed but stale. 9223372036854775808 is one above the largest signed 64-bit value
  // and is refused while the body is read.
  struct Case {
    const char* action;
    const char* body;
    const char* code;
    const char* message;
  } cases[] = {
      {"orders/convert_invoice", R"({"order_id":99,"client_id":8,"target_terminal_id":null})", "NOT_FOUND",
       "order does not exist"},
      {"orders/convert_invoice", R"([99,8,null])", "NOT_FOUND", "order does not exist"},
      {"orders/convert_invoice", R"({"order_id":1})", "INVALID_INPUT", "请求内容无效"},
      {"orders/update_client", R"({"order_id":1,"client":{"client_id":8}})", "ORDER_CLIENT_MISMATCH",
       "order is assigned to another client"},
      {"orders/update_client", R"({"order_id":1,"client":null})", "INVALID_INPUT", "请求内容无效"},
      {"orders/update_client", R"({"order_id":1,"client":{"client_id":8},"phone":"1"})", "INVALID_INPUT",
       "请求内容无效"},
      {"orders/cancel", R"({"order_id":1})", "INVALID_INPUT", "请求内容无效"},
      {"orders/cancel", R"({"order_id":1,"group_revision":1,"card_transaction":null})", "ORDER_NOT_CANCELLABLE",
       nullptr},
      {"orders/cancel", R"({"order_id":1,"group_revision":0})", "CONFLICT", "order has changed"},
      // A signed 64-bit integer, as the revisions read it.
      {"orders/cancel", R"({"order_id":1,"group_revision":-1})", "CONFLICT", "order has changed"},
      {"orders/cancel", R"({"order_id":1,"group_revision":9223372036854775808})", "INVALID_INPUT", "请求内容无效"},
  };
  for (const auto& c : cases) {
    // Adds the body to a failure message, since several rows share an action.
    SCOPED_TRACE(c.body);
    auto out = run(c.action, c.body);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code.code, c.code);
    if (c.message) {
      EXPECT_EQ(out.error().message, c.message);
    }
  }
}

TEST_F(OrderClientActions, ConversionAndCorrectionAnswerTheGroupDetail) {
  // Three pieces at 10.00, paid in full with 30.00; the refund at the end takes one of them back.
  sell({.items = {orders::testing::goods_line("10.00", "3")},
        .payments = {orders::testing::payment(orders::PaymentMethod::Cash, "30.00")}});
  // target_terminal_id is left out here and the body is still accepted.
  auto converted = run("orders/convert_invoice", R"({"order_id":1,"client_id":8})");
  ASSERT_TRUE(converted.ok()) << app_error_display(converted.error());
  const auto& reply = converted->output.as_object();
  EXPECT_EQ(reply.at("invoice_number").as_string(), "A-F3-0000001");
  // The new invoice points back to order 1, which it replaces.
  EXPECT_EQ(reply.at("invoice_related_order_id").as_int64(), 1);
  EXPECT_FALSE(reply.at("has_gift_card_slips_print_error").as_bool());
  // A sale without gift cards leaves the print member out instead of sending null.
  EXPECT_FALSE(reply.contains("gift_card_slips_print"));
  EXPECT_EQ(reply.at("group").at("client_id").as_int64(), 8);
  // The conversion issued an invoice, hence one effect after the commit.
  EXPECT_EQ(converted->effects.size(), 1u);

  // An e-mail is not part of the invoice, so the correction gives no rectifying invoice and no
  // effect.
  auto email = run("orders/update_client", R"({"order_id":1,"client":{"client_id":8,"email":"admin@example.com"}})");
  ASSERT_TRUE(email.ok()) << app_error_display(email.error());
  EXPECT_TRUE(email->output.at("rectifying_invoices").as_array().empty());
  EXPECT_EQ(email->output.at("client").at("email").as_string(), "admin@example.com");
  EXPECT_TRUE(email->effects.empty());

  // The tax id is printed on the invoice, so changing it issues a rectifying one and again one
  // effect.
  auto tax_id = run("orders/update_client", R"({"order_id":1,"client":{"client_id":8,"client_tax_id":"87654321X"}})");
  ASSERT_TRUE(tax_id.ok()) << app_error_display(tax_id.error());
  const auto& invoices = tax_id->output.at("rectifying_invoices").as_array();
  ASSERT_EQ(invoices.size(), 1u);
  EXPECT_EQ(invoices[0].at("invoice_number").as_string(), "A-R4-0000001");
  EXPECT_EQ(invoices[0].at("client_tax_id").as_string(), "87654321X");
  EXPECT_EQ(tax_id->effects.size(), 1u);

  // A null phone counts as a wish to change it, unlike a phone that is left out, and is refused.
  auto phone = run("orders/update_client", R"({"order_id":1,"client":{"client_id":8,"phone":null}})");
  ASSERT_FALSE(phone.ok());
  EXPECT_EQ(phone.error().message, "a client's phone changes on the clients page");

  // A refund after the conversion rectifies a full invoice.
  register_orders_actions();
  // The revision comes from the latest reply, because the conversion and the correction have both
  // moved the group on; an older one would be refused as a conflict.
  const auto& group = tax_id->output.at("rectifying_invoices").at(0).at("group");
  // One of three pieces goes back, so the refund is 30.00 / 3 = 10.00, all of it in cash.
  std::string body = R"({"order_id":1,"group_revision":)" + std::to_string(group.at("group_revision").to_number<std::uint64_t>()) +
                     R"(,"items":[{"source_order_item_id":)" + db.one("SELECT order_item_id FROM order_items LIMIT 1") +
                     R"(,"quantity":"1"}],"refund_cash_amount":"10.00","refund_card_amount":"0.00"})";
  auto refunded = run("orders/refund", body);
  ASSERT_TRUE(refunded.ok()) << app_error_display(refunded.error());
  EXPECT_EQ(refunded->output.at("invoice_number").as_string(), "A-R1-0000001");
}

}  // namespace
}  // namespace velmora::app
