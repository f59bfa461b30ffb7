// The settlement actions and the paid drop-off over the in-process router:
// one transaction each, the fiscal submission after commit, replays.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"
#include "app/startup/contract_export.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// The client chooses the ticket's id, so the tests can name the ticket in a request before it
// exists.
const std::string kTicket = "5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
// Three shirts at 3.00 make a ticket of 9.00, the total behind the amounts expected below.
const std::string kShirts = R"([{"name":"Camisa","price":"3.00","quantity":"3"}])";

// Gives each test a seeded shop with its capabilities switched on and a fiscal sender that only
// counts its calls. The helpers build request bodies by joining JSON text, so their arguments must
// already be valid JSON.
class TicketSettlementActions : public testing::ActionFixture {
 protected:
  int fiscal_sends = 0;

  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
    // The enabled capabilities are saved as a global setting before any action runs. The ASSERT
    // inside the lambda leaves only the lambda when it fails, not SetUp.
    in_shop([](crud::CrudContext& ctx) {
      auto keys = preferences::capability_keys_json({"orders", "catalog", "clients", "settings", "workers", "report",
                                                     "administration", "printing"});
      ASSERT_TRUE(save_global_setting(ctx, preferences::kEnabledCapabilitiesKey, keys).ok());
    });
    // Replaces the send that runs after commit. The coroutine adds one and finishes at once, so
    // fiscal_sends tells how many sends were started without any real submission.
    state->after_commit_services.run_fiscal_send = [this](std::shared_ptr<AppState>,
                                                          boost::json::value) -> boost::asio::awaitable<void> {
      ++fiscal_sends;
      co_return;
    };
  }
  // Returns the count as text, so callers compare it with "0" or "1". The table name is joined
  // into the SQL, as a name cannot be a bound parameter.
  std::string count(const std::string& table) {
    auto conn = connection();
    return db::testing::first_text(conn, "SELECT count(*) FROM " + table + ";");
  }
  static std::string text(const boost::json::value& v) { return boost::json::serialize(v); }
  // The payment is put in as a ready JSON object, next to the 9.00 of shirts.
  std::string create_body(const std::string& payment) {
    return R"({"open_order_id":")" + kTicket + R"(","items":)" + kShirts + R"(,"payment":)" + payment + "}";
  }
};

// Takes in an unpaid ticket, previews the collection of part of it, settles that part, then
// repeats the same settlement.
TEST_F(TicketSettlementActions, SettleIsRecordedOnceAndSendsItsFiscalRecordAfterCommit) {
  ASSERT_EQ(act("open_orders/create", kWorker, R"({"open_order_id":")" + kTicket + R"(","items":)" + kShirts + "}").status,
            200u);
  // A drop-off without payment makes no order, so there is nothing to submit yet.
  EXPECT_EQ(fiscal_sends, 0);
  auto read = act("open_orders/read", kWorker, R"({"ticket_number":1})");
  const auto& ticket = read.json.at("data").at("ticket");
  // Picks two of the three shirts, using the revision and item id just read from the ticket. The
  // object is left open on purpose: each use below adds its own fields and the closing brace.
  const std::string picked = R"({"tickets":[{"open_order_id":")" + kTicket + R"(","revision":)" +
                             text(ticket.at("revision")) + R"(,"items":[{"open_order_item_id":)" +
                             text(ticket.at("items").at(0).at("open_order_item_id")) + R"(,"quantity":"2"}]}],"items":[])";
  // Two shirts at 3.00 give 6.00 to pay. The preview takes no payments field and the settlement
  // requires invoice_type, and both mistakes are refused while the body is decoded.
  const ActionCase previews[] = {
      {"preview", "open_orders/settle_preview", kWorker, picked + "}", 200, "", "",
       {{"data.payable_amount", R"("6.00")"}, {"data.collected_amount_due", R"("0.00")"}}},
      {"preview refuses payments", "open_orders/settle_preview", kWorker, picked + R"(,"payments":[]})", 400,
       "INVALID_INPUT", "请求内容无效"},
      {"settle needs invoice_type", "open_orders/settle", kWorker, picked + R"(,"payments":[]})", 400, "INVALID_INPUT",
       "请求内容无效"},
  };
  expect_action_cases(previews);

  // The revision read before the previews is still accepted here, so previewing must not change
  // the ticket.
  const std::string settle = picked + R"(,"payments":[{"payment_method":"cash","amount":"10.00"}],"invoice_type":"simplified"})";
  auto out = act("open_orders/settle", kWorker, settle, "9a000000-0000-4000-8000-000000000007");
  ASSERT_EQ(out.status, 200u) << out.text;
  // 10.00 in cash against 6.00 gives 4.00 back.
  EXPECT_EQ(text(out.json.at("data").at("order").at("change_amount")), R"("4.00")");
  EXPECT_EQ(fiscal_sends, 1);
  // Same body and same request id as the first call: the stored answer comes back, and neither the
  // send count nor the number of orders grows.
  auto replayed = act("open_orders/settle", kWorker, settle, "9a000000-0000-4000-8000-000000000007");
  EXPECT_EQ(text(replayed.json.at("data")), text(out.json.at("data")));
  EXPECT_EQ(fiscal_sends, 1);
  EXPECT_EQ(count("orders"), "1");
}

// A line's adjustment_kind is read trimmed; an empty or blank text is none.
TEST_F(TicketSettlementActions, AdjustmentKindOfALineIsReadTrimmed) {
  // kind is raw JSON, so a caller passes the quotes of a string itself and can also pass null or a
  // number.
  auto direct_sale = [](const std::string& kind) {
    return R"({"tickets":[],"items":[{"name":"Camisa","price":"9.00","quantity":"1"},)"
           R"({"name":"Vale","price":"-1.00","quantity":"1","adjustment_kind":)" +
           kind + "}]}";
  };
  // The accepted rows give 9.00 - 1.00 = 8.00. An absent kind passes decoding and is refused by
  // the rule for negative lines, while an unknown word or a number already fails in decoding,
  // hence the two different messages. Blanks are trimmed but letter case is not folded, so "
  // Fixed_Discount " is unknown.
  const ActionCase cases[] = {
      {"exact", "open_orders/settle_preview", kWorker, direct_sale(R"("fixed_discount")"), 200, "", "",
       {{"data.payable_amount", R"("8.00")"}}},
      {"blanks around", "open_orders/settle_preview", kWorker, direct_sale(R"(" fixed_discount ")"), 200, "", "",
       {{"data.payable_amount", R"("8.00")"}}},
      {"empty is none", "open_orders/settle_preview", kWorker, direct_sale(R"("")"), 400, "INVALID_INPUT",
       "negative order item requires adjustment_kind"},
      {"blanks only is none", "open_orders/settle_preview", kWorker, direct_sale(R"("   ")"), 400, "INVALID_INPUT",
       "negative order item requires adjustment_kind"},
      {"null is none", "open_orders/settle_preview", kWorker, direct_sale("null"), 400, "INVALID_INPUT",
       "negative order item requires adjustment_kind"},
      {"other case", "open_orders/settle_preview", kWorker, direct_sale(R"(" Fixed_Discount ")"), 400,
       "INVALID_INPUT", "请求内容无效"},
      {"number", "open_orders/settle_preview", kWorker, direct_sale("1"), 400, "INVALID_INPUT", "请求内容无效"},
  };
  expect_action_cases(cases);
}

// The drop-off and its payment stand or fall together: when the payment is refused, the ticket
// must not remain either.
TEST_F(TicketSettlementActions, RefusedDropOffPaymentLeavesNoTicketAndNoNumber) {
  // The amounts sit just past the limits of a 9.00 ticket. A deduction of 10.00 leaves 1.00 over,
  // which needs a confirmed gift card, and a card payment of 9.01 is one cent too much. All rows
  // use the same ticket id.
  const ActionCase cases[] = {
      {"garment line", "open_orders/create", kWorker,
       create_body(R"({"items":[{"name":"Traje","price":"9.00","quantity":"1"}],"payments":[],"invoice_type":"simplified"})"),
       400, "INVALID_INPUT", "a drop-off payment adds deductions only"},
      {"full invoice", "open_orders/create", kWorker,
       create_body(R"({"items":[],"payments":[],"invoice_type":"full"})"), 400, "INVALID_INPUT",
       "invoice_type is invalid"},
      {"remainder", "open_orders/create", kWorker,
       create_body(R"({"items":[{"name":"Vale","price":"-10.00","quantity":"1","adjustment_kind":"fixed_discount"}],)"
                   R"("payments":[],"invoice_type":"simplified"})"),
       409, "REMAINDER_GIFT_CARD_CONFIRMATION_REQUIRED", "remainder gift card confirmation is required"},
      {"card beyond the total", "open_orders/create", kWorker,
       create_body(R"({"items":[],"payments":[{"payment_method":"card","amount":"9.01"}],"invoice_type":"simplified"})"),
       400, "INVALID_INPUT", "card payments must not exceed total_amount"},
  };
  expect_action_cases(cases);
  EXPECT_EQ(count("open_orders"), "0");
  // An unused sequence is what lets the accepted drop-off below still receive number 1.
  EXPECT_EQ(count("order_sequence"), "0");
  EXPECT_EQ(count("orders"), "0");
  EXPECT_EQ(fiscal_sends, 0);

  // Paying 4.00 of 9.00 leaves 5.00 due, and the order and the ticket must report the same rest. A
  // part payment already creates an order, so it also triggers one fiscal send.
  auto paid = act("open_orders/create", kWorker,
                  create_body(R"({"items":[],"payments":[{"payment_method":"cash","amount":"4.00"}],"invoice_type":"simplified"})"));
  ASSERT_EQ(paid.status, 200u) << paid.text;
  const auto& data = paid.json.at("data");
  EXPECT_EQ(text(data.at("ticket").at("ticket_number")), "1");
  EXPECT_EQ(text(data.at("ticket").at("order_id")), text(data.at("order").at("order_id")));
  EXPECT_EQ(text(data.at("order").at("amount_due")), R"("5.00")");
  EXPECT_EQ(text(data.at("ticket").at("money").at("due_amount")), R"("5.00")");
  EXPECT_EQ(fiscal_sends, 1);
}

// Searches the generated TypeScript text for pieces of it. The preview input is matched up to its
// closing brace, so an added field such as payments would fail; most other pieces match only the
// start of a type and leave its fields open.
TEST_F(TicketSettlementActions, ContractDeclaresTheSettlementRecords) {
  const auto contract = write_compiled_contracts().compiled_contracts;
  for (std::string_view expected :
       {"export type TicketSettleItemInput = { open_order_item_id: number, ",
        "export type OpenOrdersSettlePreviewInput = { tickets: Array<TicketSettleTicketInput>, items: "
        "Array<CheckoutItemInput>, client_id: number | null, discount_percentage: string | null, };\n",
        "order: GeneratedOrderResponse | null", "export type OpenOrdersSettleInput = ",
        "export type TicketSettlePayload = ", "export type TicketSettleCollection = ",
        "export type TicketSettlePreviewPayload = ", "export type TicketSettlePreviewLine = "}) {
    EXPECT_NE(contract.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace velmora::app
