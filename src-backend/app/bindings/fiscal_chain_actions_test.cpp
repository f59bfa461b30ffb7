// Sales and cancellations under Verifactu through the actions: each leaves
// its chained record in its own transaction.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "app/testing/action_test_support.hpp"
#include "app/state/app_state.hpp"
#include "fiscal/fiscal_test_support.hpp"
#include "fiscal/fiscal_xml.hpp"
#include "orders/reads/order_groups.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app {
namespace {

using testing::kWorker;

// Gives each test a shop that issues under Verifactu with a generated certificate, and swaps the
// real sender for a counter. Nothing is sent to the agency, so a record keeps the status the
// action wrote until a test changes it with SQL.
class FiscalChainActions : public testing::ActionFixture {
 protected:
  // Incremented by the replaced send hook. GoogleTest builds a new fixture object for each test,
  // so the count starts at 0 every time.
  int fiscal_sends = 0;

  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
    const std::string certificate = (user_data() / "cert.p12").string();
    // The generated certificate names its holder in organizationIdentifier, with the tax id
    // B12345678 after the prefix VATES-.
    fiscal::testing::CertificateSubject subject;
    subject.attribute = "organizationIdentifier";
    subject.value = "VATES-B12345678";
    ASSERT_TRUE(fiscal::testing::write_test_pkcs12(certificate, subject, "secreto"));
    seed_fiscal_shop("verifactu");
    // The database holds just the path of the certificate. Its password is kept in memory on the
    // application state, so both have to be set before a sale can be recorded.
    in_shop([&](crud::CrudContext& ctx) {
      ASSERT_TRUE(save_global_setting(ctx, "fiscal_certificate_file_path", certificate).ok());
    });
    {
      // The password has its own lock because handlers share the state. The inner block releases
      // the lock before an action runs; a handler that takes the same lock would otherwise wait on
      // this thread.
      std::unique_lock lock(state->fiscal_certificate_password_lock);
      state->fiscal_certificate_password = "secreto";
    }
    // The co_return makes the lambda a coroutine, as the hook's awaitable type needs. It captures
    // the fixture, so the hook must not be run after the fixture is gone.
    state->after_commit_services.run_fiscal_send = [this](std::shared_ptr<AppState>,
                                                          boost::json::value) -> boost::asio::awaitable<void> {
      ++fiscal_sends;
      co_return;
    };
  }

  // Three shirts at 3.00 make 9.00, which the cash payment covers exactly. The tests pass a
  // different ticket id on each call, so each call is a new sale and not a repeat of an earlier
  // one.
  testing::Answer paid_drop_off(const std::string& ticket) {
    return act("open_orders/create", kWorker,
               R"({"open_order_id":")" + ticket +
                   R"(","items":[{"name":"Camisa","price":"3.00","quantity":"3"}],"payment":{"items":[],)"
                   R"("payments":[{"payment_method":"cash","amount":"9.00"}],"invoice_type":"simplified"}})");
  }

  // Sorting by record id makes the vector follow the order of writing, so index 0 is the oldest
  // record and back() the newest.
  std::vector<fiscal::FiscalRecord> records() {
    std::vector<fiscal::FiscalRecord> out;
    in_shop([&](crud::CrudContext& ctx) {
      crud::RowQuery query;
      query.sort = {crud::SortKey{rows::fiscal_records_col::fiscal_record_id}};
      out = *rows::query_fiscal_records_rows(ctx, query);
    });
    return out;
  }
};

// Two sales and the cancellation of the first must form one chain of three records, with positions
// 1, 2 and 3 and each later record carrying the fingerprint of the one before it.
TEST_F(FiscalChainActions, SalesAndTheCancellationChain) {
  auto first = paid_drop_off("5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a21");
  ASSERT_EQ(first.status, 200u) << first.text;
  auto second = paid_drop_off("5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a22");
  ASSERT_EQ(second.status, 200u) << second.text;
  EXPECT_EQ(fiscal_sends, 2);

  auto chain = records();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].order_id, 1);
  EXPECT_EQ(chain[1].order_id, 2);
  EXPECT_EQ(chain[0].chain_position, 1);
  EXPECT_EQ(chain[1].chain_position, 2);
  EXPECT_EQ(chain[1].previous_fingerprint, chain[0].fingerprint);
  const std::string& first_xml = *chain[0].request_xml;
  EXPECT_NE(first_xml.find("<sf:PrimerRegistro>S</sf:PrimerRegistro>"), std::string::npos);
  EXPECT_EQ(fiscal::xml_element_text(first_xml, "NumeroInstalacion"), "T1");
  EXPECT_EQ(fiscal::xml_element_text(first_xml, "ImporteTotal"), "9.00");
  EXPECT_EQ(fiscal::testing::schema_errors(first_xml, user_data()), "");
  EXPECT_EQ(fiscal::testing::schema_errors(*chain[1].request_xml, user_data()), "");

  // The cancel request has to name the revision of the order group, so it is read from the
  // database after the sale and not assumed.
  std::int64_t revision = 0;
  in_shop([&](crud::CrudContext& ctx) {
    auto group = orders::load_order_group(ctx, ctx.scope, "Centro", 1);
    ASSERT_TRUE(group.ok());
    revision = static_cast<std::int64_t>(group->group_revision);
  });
  auto cancelled = act("orders/cancel", kWorker,
                       R"({"order_id":1,"group_revision":)" + std::to_string(revision) + R"(,"card_transaction":null})");
  ASSERT_EQ(cancelled.status, 200u) << cancelled.text;
  chain = records();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[2].operation_type, "cancel");
  EXPECT_EQ(chain[2].order_id, 1);
  EXPECT_EQ(chain[2].chain_position, 3);
  // The cancellation concerns order 1 but links to the record of order 2. The chain follows the
  // order of issue, not the order being cancelled.
  EXPECT_EQ(chain[2].previous_fingerprint, chain[1].fingerprint);
  EXPECT_EQ(fiscal::testing::schema_errors(*chain[2].request_xml, user_data()), "");
}

// The sale and its fiscal record stand or fall together: when the certificate cannot be used,
// neither the order nor the record may remain, and the send hook must not run.
TEST_F(FiscalChainActions, ASaleThatCannotBeRecordedIsNotWritten) {
  {
    std::unique_lock lock(state->fiscal_certificate_password_lock);
    // A password of blanks takes the certificate out of use while its file and path stay valid.
    state->fiscal_certificate_password = "   ";
  }
  auto refused = paid_drop_off("5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a23");
  EXPECT_EQ(refused.status, 400u) << refused.text;
  EXPECT_EQ(boost::json::serialize(refused.json.at("error").at("code")), R"("AEAT_CERTIFICATE_UNAVAILABLE")");
  EXPECT_TRUE(records().empty());
  auto conn = connection();
  EXPECT_EQ(db::testing::first_text(conn, "SELECT count(*) FROM orders;"), "0");
  EXPECT_EQ(fiscal_sends, 0);
}

// Walks one record through both kinds of retry. A rejection by the authority adds a correcting
// record to the chain, while a fault without an authority status puts the same record back to
// pending.
TEST_F(FiscalChainActions, RetryCorrectsOrResendsTheRejectedRecord) {
  ASSERT_EQ(paid_drop_off("5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a24").status, 200u);
  auto conn = connection();
  // Imitates the agency's answer, since the replaced hook never fetches one. The authority_status
  // set here is what separates this case from the soap fault further down.
  ASSERT_TRUE(conn.exec("UPDATE fiscal_records SET status='error', authority_status='Incorrecto', "
                          "authority_error_code='1100', error_message='AEAT 1100: D';").ok());
  auto detail = act("orders/detail", kWorker, R"({"order_id":1,"location_name":"Centro"})");
  ASSERT_EQ(detail.status, 200u) << detail.text;
  EXPECT_NE(detail.text.find(R"("fiscal_rejection_action":"correct")"), std::string::npos) << detail.text;
  EXPECT_NE(detail.text.find(R"("fiscal_error_message":"AEAT 1100: D")"), std::string::npos);

  auto retried = act("orders/fiscal_retry", kWorker, R"({"order_id":1})");
  ASSERT_EQ(retried.status, 200u) << retried.text;
  auto chain = records();
  // The rejected record stays in the chain with its error, and the correction takes position 2
  // behind it.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].status, "error");
  EXPECT_EQ(chain[1].operation_type, "issue_correction");
  EXPECT_EQ(chain[1].chain_position, 2);
  EXPECT_NE(chain[1].request_xml->find("<sf:Subsanacion>S</sf:Subsanacion>"), std::string::npos);
  EXPECT_EQ(fiscal::testing::schema_errors(*chain[1].request_xml, user_data()), "");

  // A fault of the agency is sent again as it is.
  ASSERT_TRUE(conn.exec("UPDATE fiscal_records SET status='error', authority_status=NULL, "
                          "error_message='soap fault' WHERE fiscal_record_id = 2;").ok());
  ASSERT_EQ(act("orders/fiscal_retry", kWorker, R"({"order_id":1})").status, 200u);
  chain = records();
  // Still two records: this retry reused record 2 and cleared its error message, where the earlier
  // one had added a record.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1].status, "pending");
  EXPECT_EQ(chain[1].error_message, std::nullopt);

  const testing::ActionCase cases[] = {
      {"order id", "orders/fiscal_retry", kWorker, R"({"order_id":0})", 400, "INVALID_INPUT",
       "order_id must be a positive integer"},
      {"no records", "orders/fiscal_retry", kWorker, R"({"order_id":9})", 404, "NOT_FOUND", "fiscal record not found"},
  };
  expect_action_cases(cases);
  // Record 2 is set to error again so that it could be retried. It was made before the environment
  // changes to production, and that difference alone must now refuse the retry.
  ASSERT_TRUE(conn.exec("UPDATE fiscal_records SET status='error' WHERE fiscal_record_id = 2;").ok());
  in_shop([](crud::CrudContext& ctx) { ASSERT_TRUE(save_global_setting(ctx, "fiscal_environment", "production").ok()); });
  const testing::ActionCase other_chain[] = {
      {"other environment", "orders/fiscal_retry", kWorker, R"({"order_id":1})", 409, "CONFLICT",
       "fiscal record method or environment differs from the active one"},
  };
  expect_action_cases(other_chain);

  // An issuer that cannot be prepared answers before the records are read.
  {
    std::unique_lock lock(state->fiscal_certificate_password_lock);
    state->fiscal_certificate_password = "   ";
  }
  // Order 9 has no records and was answered with 404 above. With the blank password the same
  // request gives 400, which shows that the issuer is prepared first.
  auto no_issuer = act("orders/fiscal_retry", kWorker, R"({"order_id":9})");
  EXPECT_EQ(no_issuer.status, 400u) << no_issuer.text;
  EXPECT_EQ(boost::json::serialize(no_issuer.json.at("error").at("code")), R"("AEAT_CERTIFICATE_UNAVAILABLE")");
}

// Changing the environment or the provider is refused while production records of the method in
// force are pending, and allowed once they are completed. A pending test record does not stand in
// the way.
TEST_F(FiscalChainActions, TheFiscalMethodStaysWhileProductionRecordsArePending) {
  ASSERT_EQ(paid_drop_off("5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a25").status, 200u);  // a pending test record
  // Test records may be left behind.
  // Every active store needs its issuer name under a fiscal method.
  in_shop([](crud::CrudContext& ctx) {
    ASSERT_TRUE(save_store_setting(ctx, "Norte", "invoice_issuer_name", "Tintorería Norte").ok());
  });
  auto to_production = act("settings/global_update", testing::kAdmin, R"({"fiscal_environment":"production"})");
  ASSERT_EQ(to_production.status, 200u) << to_production.text;
  ASSERT_EQ(paid_drop_off("5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a26").status, 200u);  // two pending production records
  ASSERT_EQ(paid_drop_off("5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a27").status, 200u);
  EXPECT_EQ(records().back().environment, "production");

  // The refusal names how many records wait and the office they wait for.
  const std::string waiting = "fiscal records are still pending for the current fiscal method: 2 waiting for ";
  const testing::ActionCase refused[] = {
      {"environment", "settings/global_update", testing::kAdmin, R"({"fiscal_environment":"test"})", 409, "CONFLICT",
       waiting + "VERI*FACTU"},
      {"provider", "settings/global_update", testing::kAdmin, R"({"fiscal_provider":"none"})", 409, "CONFLICT",
       waiting + "VERI*FACTU"},
  };
  expect_action_cases(refused);
  // The same values again change nothing and pass.
  EXPECT_EQ(act("settings/global_update", testing::kAdmin, R"({"fiscal_environment":"production"})").status, 200u);
  auto conn = connection();
  EXPECT_EQ(db::testing::first_text(conn, "SELECT value FROM global_settings WHERE key = 'fiscal_environment';"),
            "production");
  // Two records waiting under a TicketBAI territory's method in force.
  ASSERT_TRUE(conn.exec("CREATE TEMP TABLE waiting AS SELECT * FROM fiscal_records WHERE environment = 'production';"
                        "UPDATE waiting SET fiscal_record_id = NULL, provider = 'ticketbai', authority = 'bizkaia';"
                        "INSERT INTO fiscal_records SELECT * FROM waiting;")
                  .ok());
  // Saved directly, because the settings action would refuse to change the provider while records
  // wait. The two copies were inserted with a null record id, so that they get ids of their own.
  in_shop([](crud::CrudContext& ctx) {
    ASSERT_TRUE(save_global_setting(ctx, "fiscal_provider", "ticketbai_bizkaia").ok());
  });
  // Four production records are now pending, two for each provider. The message still says 2, so
  // only those of the provider in force are counted.
  const testing::ActionCase refused_territory[] = {
      {"provider under TicketBAI", "settings/global_update", testing::kAdmin, R"({"fiscal_provider":"none"})", 409,
       "CONFLICT", waiting + "TicketBAI Bizkaia"},
  };
  expect_action_cases(refused_territory);
  ASSERT_TRUE(conn.exec("UPDATE fiscal_records SET status = 'completed' WHERE environment = 'production';").ok());
  EXPECT_EQ(act("settings/global_update", testing::kAdmin, R"({"fiscal_provider":"none"})").status, 200u);
}

}  // namespace
}  // namespace velmora::app
