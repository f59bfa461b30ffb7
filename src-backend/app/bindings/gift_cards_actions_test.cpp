// The gift_cards actions and the gift cards export over the in-process router.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app/state/app_state.hpp"
#include "app/testing/print_action_test_support.hpp"
#include "printing/print_hub.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// Starts each test with one used card already in the shop, so that totals and refusals have
// something besides the cards a test creates.
class GiftCardsRoutes : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    auto conn = connection();
    // The upsert sets the time zone whether or not the fixture has stored one. Card amounts are
    // whole cents, so 100 stands for 1.00.
    ASSERT_TRUE(conn.exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) "
                          "VALUES ('B12345678','laundry','Centro','timezone','Europe/Madrid') ON CONFLICT DO UPDATE "
                          "SET value = excluded.value;"
                          "INSERT INTO gift_cards (tax_id, store_type, card_number, amount, status) VALUES "
                          "('B12345678','laundry','USEDD00001',100,'used');")
                    .ok());
  }
};

// Follows three new cards through their life: created, created again under the same operation id,
// validated, listed, and one of them cancelled.
TEST_F(GiftCardsRoutes, CreateReplayValidateSearchCancel) {
  const std::string body = R"({"amount":"12.50","expires_at":null,"quantity":3})";
  auto created = act("gift_cards/create", kWorker, body, "7f1c4f0e-0000-4000-8000-0000000000a1");
  ASSERT_EQ(created.status, 200u) << created.text;
  const auto& items = created.json.at("data").at("items").as_array();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].at("amount"), "12.50");
  EXPECT_EQ(items[0].at("status"), "active");
  EXPECT_TRUE(items[0].at("source_order").is_null());
  // The same operation id and body must give back the first answer and create nothing. The search
  // below confirms it: three new cards and the seeded one make 4, where a second batch would make
  // 7.
  auto replayed = act("gift_cards/create", kWorker, body, "7f1c4f0e-0000-4000-8000-0000000000a1");
  EXPECT_EQ(boost::json::serialize(replayed.json.at("data")), boost::json::serialize(created.json.at("data")));

  const std::string number(items[1].at("card_number").as_string());
  auto lower = number;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The number is sent in lower case with blanks on both sides, and the answer must still carry it
  // in its stored form.
  auto valid = act("gift_cards/validate", kWorker, R"({"card_number":"  )" + lower + R"( "})");
  ASSERT_EQ(valid.status, 200u) << valid.text;
  EXPECT_EQ(valid.json.at("data").at("valid"), true);
  EXPECT_EQ(valid.json.at("data").at("card").at("card_number"), number.c_str());

  auto listed = act("gift_cards/search", kWorker,
                    R"({"page":1,"page_size":2,"sort_by":"status","sort_order":"asc"})");
  ASSERT_EQ(listed.status, 200u) << listed.text;
  // The summary counts the whole result and not the page: page_size is 2, yet the total is 4,
  // which gives 2 pages.
  EXPECT_EQ(boost::json::serialize(listed.json.at("data").at("summary")),
            R"({"active":3,"cancelled":0,"expired":0,"total":4,"used":1})");
  EXPECT_EQ(boost::json::serialize(listed.json.at("data").at("pagination")),
            R"({"page":1,"page_size":2,"pages":2,"total":4})");

  auto cancelled = act("gift_cards/cancel", kWorker, R"({"card_numbers":[")" + number + R"("]})",
                       "7f1c4f0e-0000-4000-8000-0000000000a2");
  ASSERT_EQ(cancelled.status, 200u) << cancelled.text;
  EXPECT_EQ(cancelled.json.at("data").at("items").at(0).at("status"), "cancelled");
}

TEST_F(GiftCardsRoutes, Refusals) {
  // Cases that pass an operation id use a different one each, so no case can be answered with the
  // stored result of another. An absent expires_at is refused, although an explicit null is
  // accepted above. An unknown card is no error for validate: it answers 200 with valid set to
  // false and a code.
  const ActionCase cases[] = {
      {"no session", "gift_cards/search", kTerminalOnly,
       R"({"page":1,"page_size":20,"sort_by":"amount","sort_order":"asc"})", 401, "UNAUTHORIZED", "未登录"},
      {"expires_at absent", "gift_cards/create", kWorker, R"({"amount":"1.00","quantity":1})", 400, "INVALID_INPUT",
       "请求内容无效", {}, "7f1c4f0e-0000-4000-8000-0000000000b1"},
      {"amount as number", "gift_cards/create", kWorker, R"({"amount":1,"expires_at":null,"quantity":1})", 400,
       "INVALID_INPUT", "请求内容无效", {}, "7f1c4f0e-0000-4000-8000-0000000000b2"},
      {"quantity", "gift_cards/create", kWorker, R"({"amount":"1.00","expires_at":null,"quantity":0})", 400,
       "INVALID_INPUT", "quantity must be between 1 and 100", {}, "7f1c4f0e-0000-4000-8000-0000000000b3"},
      {"unknown sort", "gift_cards/search", kWorker,
       R"({"page":1,"page_size":20,"sort_by":"price","sort_order":"asc"})", 400, "INVALID_INPUT", "请求内容无效"},
      {"page size", "gift_cards/search", kWorker,
       R"({"page":1,"page_size":501,"sort_by":"amount","sort_order":"asc"})", 400, "INVALID_INPUT",
       "page_size must be between 1 and 500"},
      {"used card", "gift_cards/cancel", kWorker, R"({"card_numbers":["usedd00001"]})", 400, "GIFT_CARD_USED",
       "GIFT_CARD_USED", {}, "7f1c4f0e-0000-4000-8000-0000000000b4"},
      {"unknown card", "gift_cards/validate", kWorker, R"({"card_number":"NOPE"})", 200, "", "",
       {{"data.valid", "false"}, {"data.code", "\"GIFT_CARD_NOT_FOUND\""}}},
  };
  expect_action_cases(cases);
}

TEST_F(GiftCardsRoutes, ExportAnswersTheWorkbook) {
  auto file = call(http::verb::post, "/api/gift-cards/export", signed_in(),
                   R"({"status":null,"keyword":null,"sort_by":"card_number","sort_order":"asc"})");
  ASSERT_EQ(file.status, 200u) << file.text;
  // An xlsx workbook is a zip archive, and those begin with the letters PK.
  EXPECT_EQ(file.text.substr(0, 2), "PK");
  // A missing sort_order, an unknown member x and broken JSON are all refused with the same
  // message.
  for (const char* body : {R"({"sort_by":"card_number"})", R"({"sort_by":"card_number","sort_order":"asc","x":1})", "{"}) {
    auto refused = call(http::verb::post, "/api/gift-cards/export", signed_in(), body);
    EXPECT_EQ(refused.status, 400u) << body;
    EXPECT_EQ(refused.message(), "请求内容无效") << body;
  }
}

// The voucher printed on T1's receipt printer, executed here or queued for
// the printer's terminal.
class GiftCardPrintRoutes : public testing::PrintActionFixture {
 protected:
  void SetUp() override {
    PrintActionFixture::SetUp();
    seed_shop_defaults();
    // 2500 cents print as 25.00 EUR. The card is already used, which must not stop it from being
    // printed.
    exec("INSERT INTO gift_cards (tax_id, store_type, card_number, amount, status, expires_at) VALUES "
         "('B12345678','laundry','QWERT12345',2500,'used','2030-12-31');");
  }
};

TEST_F(GiftCardPrintRoutes, Refusals) {
  // The receipt printer is deliberately not chosen here, so a request that is valid in all other
  // respects ends with PRINTER_NOT_SELECTED. The unknown card is reported as such under the same
  // conditions, so the card is looked up before the printer is missed.
  const ActionCase cases[] = {
      {"unknown target", "gift_cards/print", kWorker,
       R"({"card_number":"QWERT12345","target_terminal_id":"T9","show_amount":true})", 404, "NOT_FOUND",
       "target terminal does not exist"},
      {"unknown card", "gift_cards/print", kWorker,
       R"({"card_number":"NOPEE00001","target_terminal_id":"T1","show_amount":true})", 404, "GIFT_CARD_NOT_FOUND",
       "gift card does not exist"},
      {"no receipt printer", "gift_cards/print", kWorker,
       R"({"card_number":"QWERT12345","target_terminal_id":"T1","show_amount":true})", 409, "PRINTER_NOT_SELECTED",
       "printer is not selected"},
      {"show_amount missing", "gift_cards/print", kWorker,
       R"({"card_number":"QWERT12345","target_terminal_id":"T1"})", 400, "INVALID_INPUT", "请求内容无效"},
      {"no session", "gift_cards/print", kTerminalOnly,
       R"({"card_number":"QWERT12345","target_terminal_id":"T1","show_amount":true})", 401, "UNAUTHORIZED", "未登录"},
  };
  expect_action_cases(cases);
}

// With the printer on the requesting terminal, the answer itself carries the command to execute,
// and the voucher's text can be read from it.
TEST_F(GiftCardPrintRoutes, PrintedHereWhateverTheStatus) {
  choose_receipt_printer("T1");
  // The card number is sent in lower case with blanks around it, while the voucher must show
  // QWERT12345.
  auto full = act("gift_cards/print", kWorker,
                  R"({"card_number":" qwert12345 ","target_terminal_id":"T1","show_amount":true})");
  ASSERT_EQ(full.status, 200u) << full.text;
  EXPECT_EQ(full.json.at("data").at("status"), "execute");
  const auto& command = full.json.at("data").at("command");
  EXPECT_EQ(command.at("command_type"), "thermal");
  const std::string text = printed(command);
  for (const char* expected : {"CHEQUE REGALO", "25.00 EUR", "QWERT12345", "Caduca", "2030-12-31"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }

  // The title is changed between two prints, so it has to be read for each print. An UPDATE adds
  // no row, so the defaults must already hold this key.
  exec("UPDATE store_settings SET value = 'vale' WHERE key = 'gift_card_receipt_title'");
  auto plain = act("gift_cards/print", kWorker,
                   R"({"card_number":"QWERT12345","target_terminal_id":"T1","show_amount":false})");
  ASSERT_EQ(plain.status, 200u) << plain.text;
  const std::string vale = printed(plain.json.at("data").at("command"));
  EXPECT_NE(vale.find("VALE"), std::string::npos);
  EXPECT_EQ(vale.find("CHEQUE REGALO"), std::string::npos);
  // With show_amount false no currency may appear anywhere on the voucher. The stored title vale
  // is printed in capitals.
  EXPECT_EQ(vale.find("EUR"), std::string::npos);
}

// The request comes from T1 and the printer belongs to T2. While T2 is not connected the print is
// refused, and once it is connected the command goes there.
TEST_F(GiftCardPrintRoutes, APrinterOfAnotherTerminalGetsTheVoucherAfterTheCommit) {
  choose_receipt_printer("T2");
  const std::string body = R"({"card_number":"QWERT12345","target_terminal_id":"T1","show_amount":true})";
  auto offline = act("gift_cards/print", kWorker, body);
  EXPECT_EQ(offline.status, 409u);
  EXPECT_EQ(offline.code(), "REMOTE_PRINT_TARGET_UNAVAILABLE");

  std::vector<std::string> sent;
  // Stands in for T2's connection by collecting the texts sent to it. The vector is captured by
  // reference, so it must outlive the sends.
  printing::connect_print_terminal(*state->print_hub, "T2", "c1", [&](std::string text) {
    sent.push_back(std::move(text));
    return true;
  });
  auto queued = act("gift_cards/print", kWorker, body);
  ASSERT_EQ(queued.status, 200u) << queued.text;
  // The requesting terminal learns just that the print was queued; the command itself is in the
  // task sent to T2.
  EXPECT_EQ(boost::json::serialize(queued.json.at("data")), R"({"status":"queued"})");
  ASSERT_EQ(sent.size(), 1u);
  auto task = boost::json::parse(sent[0]);
  EXPECT_NE(printed(task.at("command")).find("CHEQUE REGALO"), std::string::npos);
}

}  // namespace
}  // namespace velmora::app
