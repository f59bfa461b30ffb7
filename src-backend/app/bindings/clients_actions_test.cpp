// The clients actions and the clients export over the in-process router.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "app/testing/action_test_support.hpp"
#include "app/state/shop_derived.hpp"
#include "tables/rows/order_payments.hpp"
#include "tables/rows/orders.hpp"
#include "tables/rows/query_order_groups.hpp"

namespace velmora::app {
namespace {

class ClientsRoutes : public testing::ActionFixture {
 protected:
  void SetUp() override {
    ActionFixture::SetUp();
    auto conn = connection();
    ASSERT_TRUE(conn.exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) "
                          "VALUES ('B12345678','laundry','Centro','timezone','Europe/Madrid') ON CONFLICT DO UPDATE SET value = excluded.value")
                    .ok());
  }
  testing::Answer write(const std::string& id, const std::string& operation_id, std::string body) {
    return post(id, signed_in({{"X-Operation-ID", operation_id}}), std::move(body));
  }
  std::string data(const testing::Answer& a, const char* member) {
    return boost::json::serialize(a.json.at("data").at(member));
  }
};

TEST_F(ClientsRoutes, CreateTopUpListAndDelete) {
  auto created = write("clients/create", "7f1c4f0e-0000-4000-8000-000000000001",
                       R"({"client_name":" Café Río Azul ","phone":"+34 600-12-34-56","client_tax_id":" 12345678z "})");
  ASSERT_EQ(created.status, 200u) << created.text;
  EXPECT_EQ(data(created, "phone"), R"("+34600123456")");
  EXPECT_EQ(data(created, "reused"), "false");
  const std::string id = data(created, "client_id");

  auto topped = write("clients/top_up", "7f1c4f0e-0000-4000-8000-000000000002",
                      R"({"client_id":)" + id + R"(,"amount":"10.00","balance_amount":"0.00"})");
  ASSERT_EQ(topped.status, 200u) << topped.text;
  EXPECT_EQ(data(topped, "balance"), R"("10.00")");
  auto replayed = write("clients/top_up", "7f1c4f0e-0000-4000-8000-000000000002",
                        R"({"client_id":)" + id + R"(,"amount":"10.00","balance_amount":"0.00"})");
  EXPECT_EQ(replayed.status, 200u);
  EXPECT_EQ(data(replayed, "balance"), R"("10.00")");
  auto conflict = write("clients/top_up", "7f1c4f0e-0000-4000-8000-000000000003",
                        R"({"client_id":)" + id + R"(,"amount":"10.00","balance_amount":"0.00"})");
  EXPECT_EQ(conflict.status, 409u);
  EXPECT_EQ(conflict.message(), "client balance has changed");

  auto listed = post("clients/list", signed_in(), R"({"keyword":"rio az"})");
  ASSERT_EQ(listed.status, 200u) << listed.text;
  EXPECT_EQ(listed.json.at("data").at("items").as_array().size(), 1u);
  EXPECT_EQ(data(listed, "summary"), R"({"total":1,"total_spent":"0.00"})");
  EXPECT_EQ(listed.json.at("data").at("items").at(0).at("amount_due"), "0.00");
  EXPECT_EQ(post("clients/list", signed_in(), R"({"page_size":501})").message(), "page_size must be between 1 and 500");
  EXPECT_EQ(post("clients/list", signed_in(), R"({"status":"x"})").message(), "请求内容无效");

  auto none = post("clients/lookup", signed_in(), R"({"phone":"999"})");
  EXPECT_EQ(none.text, R"({"data":null,"error":null})");

  auto refused = write("clients/delete", "7f1c4f0e-0000-4000-8000-000000000004", R"({"client_id":)" + id + "}");
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.message(), "client balance is not zero");
  auto missing = write("clients/delete", "7f1c4f0e-0000-4000-8000-000000000005", R"({"client_id":999})");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.message(), "client does not exist");
}

TEST_F(ClientsRoutes, ExportAnswersTheWorkbook) {
  ASSERT_EQ(write("clients/create", "7f1c4f0e-0000-4000-8000-000000000011", R"({"client_name":"Ana","phone":"600"})").status,
            200u);
  auto file = call(http::verb::get, "/api/clients/export?keyword=an&sort_by=client_name&sort_order=asc",
                   signed_in(), "");
  ASSERT_EQ(file.status, 200u) << file.text;
  EXPECT_EQ(file.text.substr(0, 2), "PK");

  struct Case {
    const char* target;
    unsigned status;
    const char* message;
  } cases[] = {
      {"/api/clients/export?sort_by=amount_due", 400, "请求参数无效"},
      {"/api/clients/export?sort_by=phone&sort_by=phone", 400, "请求参数无效"},
      {"/api/clients/export?page=1", 400, "请求参数无效"},
      {"/api/clients/export?sort_order=ASC", 400, "请求参数无效"},
  };
  for (const auto& c : cases) {
    auto a = call(http::verb::get, c.target, signed_in(), "");
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.message(), c.message) << c.target;
  }
  auto no_session = call(http::verb::get, "/api/clients/export",
                         {{"X-Velmora-Client-Version", testing::kVersion}, {"X-Terminal-ID", "T1"}, {"X-API-Key", "key-one"}},
                         "");
  EXPECT_EQ(no_session.status, 401u);
  auto no_version = call(http::verb::get, "/api/clients/export", {}, "");
  EXPECT_EQ(no_version.status, 426u);
}

}  // namespace
}  // namespace velmora::app

namespace velmora::app {
namespace {

// After a migration every tenant's client names are written afresh.
TEST(ShopDerivedRefresh, RebuildsEveryTenantsClientNames) {
  auto conn = db::testing::open_memory_shop();
  ASSERT_TRUE(conn.exec("INSERT INTO clients (tax_id, store_type, client_name) VALUES "
                        "('B12345678','laundry','Café Río'),('B99999999','laundry','Ana'),('B99999999','laundry',NULL);"
                        "BEGIN;")
                  .ok());
  auto refreshed = make_shop_derived_refresh()(conn);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  ASSERT_TRUE(conn.exec("COMMIT;").ok());
  EXPECT_EQ(db::testing::first_text(conn, "SELECT group_concat(tax_id || ':' || name_tail, ',') FROM "
                                          "(SELECT * FROM query_client_names ORDER BY tax_id, name_tail)"),
            "B12345678:cafe rio,B12345678:rio,B99999999:ana");
}

}  // namespace
}  // namespace velmora::app

namespace velmora::app {
namespace {

// Every engine write of a document or payment brings the order lists up to
// date within its transaction; after a migration every store is rebuilt.
TEST(ShopDerivedOrderLists, WritesKeepThemCurrentAndMigrationsRebuildThem) {
  register_shop_derived_rebuilds();
  auto conn = db::testing::open_memory_shop();
  // The document itself comes in through SQL: the engine's reference probe
  // refuses a group root that names itself.
  ASSERT_TRUE(conn.exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                        "('B12345678','laundry','Centro'),('B99999999','laundry','Sur');"
                        "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, "
                        "subtotal, total_amount, invoice_type, order_group_id, created_at) VALUES "
                        "('B12345678','laundry','Centro','T1',1,'A-F2-0000001',1200,1200,'simplified',1,"
                        "'2025-03-01T09:15:00.250+01:00'); BEGIN;")
                  .ok());
  TerminalContext tenant{"B12345678", "laundry", "Centro", "T1"};
  auto written = run_in_shop_context(conn, tenant, [](crud::CrudContext& ctx) -> Result<void> {
    VELMORA_TRY(rows::insert_order_payments_row(
        ctx, rows::order_payments_Changes{"Centro", 1, 1, "cash", Cents{2000}, "2025-03-01T08:15:00Z", "T1", 1, {}, {}, {}}));
    auto group = rows::get_query_order_groups_row(ctx, rows::query_order_groups_Key{"Centro", 1});
    if (!group) return std::move(group).error();
    EXPECT_TRUE(group->has_value());
    if (*group) {
      EXPECT_EQ(format_money_cents((*group)->cash_amount), "12.00");
      EXPECT_EQ((*group)->payment_status, "paid");
      EXPECT_EQ((*group)->created_at, "2025-03-01T08:15:00Z");
    }
    return {};
  });
  ASSERT_TRUE(written.ok()) << app_error_display(written.error());
  ASSERT_TRUE(conn.exec("INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, "
                        "subtotal, total_amount, invoice_type, order_group_id) VALUES "
                        "('B99999999','laundry','Sur','T9',1,'S-F2-0000001',500,500,'simplified',1);")
                  .ok());
  auto refreshed = make_shop_derived_refresh()(conn);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  ASSERT_TRUE(conn.exec("COMMIT;").ok());
  EXPECT_EQ(db::testing::first_text(conn, "SELECT group_concat(location_name || ':' || amount_due, ',') FROM "
                                          "(SELECT * FROM query_order_groups ORDER BY location_name)"),
            "Centro:0,Sur:500");
}

}  // namespace
}  // namespace velmora::app
