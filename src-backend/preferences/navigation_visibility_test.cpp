/*
 * Runs seeding, reading and updating of per-role page visibility against a shop database and
 * checks the answers, the error codes and the stored rows. The fixture stores the enabled
 * capabilities and seeds the table before the test body, so a test starts from the registry's
 * defaults and then changes what it needs. The expected counts follow from the built-in registry:
 * 11 business pages times 3 roles give 33 rows. The last test needs no database and checks the
 * TypeScript and JSON form of the records.
 */
#include "preferences/navigation_visibility.hpp"

#include <gtest/gtest.h>

#include "shop/settings_kv.hpp"
#include "preferences/capability_rules.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::preferences {
namespace {

using velmora::testing::exec_sql;
using velmora::testing::ShopDb;

struct Navigation : ::testing::Test {
  ShopDb shop;
  // Members are initialised in declaration order and ctx is made from shop, so shop has to stay
  // declared above it.
  crud::CrudContext ctx = shop.context();

  // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on the setting
  // and the seeded rows being present.
  void SetUp() override {
    ASSERT_TRUE(save_global_setting(ctx, kEnabledCapabilitiesKey, *default_enabled_capabilities("laundry")).ok());
    ASSERT_TRUE(seed_navigation_visibility(ctx).ok());
  }

  // Keeps the payload's order, so comparing the result with a list checks the order of the pages
  // as well as which ones are there.
  std::vector<std::string> visible_pages(const NavigationVisibilityPayload& payload, WorkerRole role, bool visible) {
    std::vector<std::string> out;
    for (const auto& e : payload.navigation_visibility) {
      if (e.role == role && e.visible == visible) out.push_back(e.page_code);
    }
    return out;
  }

  Result<NavigationVisibilityEntry> update(WorkerRole role, std::string code, bool visible) {
    return update_navigation_visibility(ctx, UpdateNavigationVisibilityBody{role, std::move(code), visible});
  }
};

TEST_F(Navigation, SeededDefaultsPerRole) {
  EXPECT_EQ(shop.one("SELECT COUNT(*) FROM role_navigation_visibility"), "33");
  auto read = read_navigation_visibility(ctx, {});
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->navigation_visibility.size(), 33u);
  const std::vector<std::string> all{"home",    "tickets", "gift_cards", "product_management", "orders",        "report",
                                     "clients", "workers", "settings",   "administration",     "page_directory"};
  EXPECT_EQ(visible_pages(*read, WorkerRole::Admin, true), all);
  // Listing the hidden pages is the shorter way for MANAGER: 4 of the 11 default to false, and the
  // other 7 are visible.
  EXPECT_EQ(visible_pages(*read, WorkerRole::Manager, false),
            (std::vector<std::string>{"report", "settings", "administration", "page_directory"}));
  EXPECT_EQ(visible_pages(*read, WorkerRole::Worker, true), (std::vector<std::string>{"home", "tickets", "gift_cards"}));
  // ADMIN entries first, then MANAGER, then WORKER.
  EXPECT_EQ(read->navigation_visibility[0].role, WorkerRole::Admin);
  // With 11 pages per role, the MANAGER block starts at index 11 and the WORKER block at 22. A new
  // business page in the registry moves both indexes and the count of 33.
  EXPECT_EQ(read->navigation_visibility[11].role, WorkerRole::Manager);
  EXPECT_EQ(read->navigation_visibility[22].role, WorkerRole::Worker);
  // The expected text has its keys in alphabetical order, not in the record's member order of
  // role, page_code, visible.
  EXPECT_EQ(json::write_sorted(json::encode(read->navigation_visibility[22])),
            R"({"page_code":"home","role":"WORKER","visible":true})");
}

TEST_F(Navigation, AdminUpdatesAConfigurablePage) {
  // The blanks around the code are deliberate: the update trims it, and both the answer and the
  // stored row carry "orders". WORKER starts with this page hidden, so the stored 1 shows a real
  // change.
  auto updated = update(WorkerRole::Worker, " orders ", true);
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->page_code, "orders");
  EXPECT_TRUE(updated->visible);
  EXPECT_EQ(shop.one("SELECT visible FROM role_navigation_visibility WHERE role='WORKER' AND page_code='orders'"), "1");
  // Writing the value that is already stored succeeds; it is not reported as a missing row or an
  // error.
  auto unchanged = update(WorkerRole::Worker, "orders", true);
  ASSERT_TRUE(unchanged.ok());
  // ADMIN can lose a page too, as long as the page is configurable. "home" has no required roles,
  // and ADMIN defaults to true everywhere, so it ends up as the single hidden ADMIN page.
  auto hidden = update(WorkerRole::Admin, "home", false);
  ASSERT_TRUE(hidden.ok());
  auto read = read_navigation_visibility(ctx, {});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(visible_pages(*read, WorkerRole::Admin, false), std::vector<std::string>{"home"});
}

// "workspace" is in the registry, but as a shell page, so it gets the same answer as a code that
// does not exist. The MANAGER and WORKER cases for fixed pages ask for the value already stored
// and are still refused: the refusal depends on the page, not on whether the value would change.
TEST_F(Navigation, UpdateRefusals) {
  // Role refusals are the action table's (app/bindings/preferences_actions_test.cpp).
  struct Case {
    WorkerRole role;
    std::string code;
    bool visible;
    std::string error_code;
    std::string message;
  } cases[] = {
      {WorkerRole::Worker, "  ", true, "INVALID_INPUT", "page_code must not be empty"},
      {WorkerRole::Worker, "workspace", true, "INVALID_INPUT", "unknown page_code: workspace"},
      {WorkerRole::Worker, "nope", true, "INVALID_INPUT", "unknown page_code: nope"},
      {WorkerRole::Admin, "settings", true, "INVALID_INPUT",
       "page is not navigation visibility configurable: settings"},
      {WorkerRole::Manager, "administration", false, "INVALID_INPUT",
       "page is not navigation visibility configurable: administration"},
      {WorkerRole::Worker, "page_directory", false, "INVALID_INPUT",
       "page is not navigation visibility configurable: page_directory"},
  };
  for (const auto& c : cases) {
    auto result = update(c.role, c.code, c.visible);
    ASSERT_FALSE(result.ok()) << c.code;
    EXPECT_EQ(result.error().code.code, c.error_code) << c.code;
    EXPECT_EQ(result.error().message, c.message) << c.code;
  }
}

TEST_F(Navigation, DisabledCapabilityHidesPagesAndRefusesUpdates) {
  // orders cannot be switched off with the built-in rules; product_management can.
  ASSERT_TRUE(save_global_setting(ctx, kEnabledCapabilitiesKey,
                                  R"(["catalog","clients","orders","administration","printing","report","settings","workers"])")
                  .ok());
  auto read = read_navigation_visibility(ctx, {});
  ASSERT_TRUE(read.ok()) << read.error();
  // Leaving out product_management removes one page for three roles, 33 - 3 = 30. Nothing here
  // deletes its rows; the read leaves them out because of the setting.
  EXPECT_EQ(read->navigation_visibility.size(), 30u);
  for (const auto& e : read->navigation_visibility) EXPECT_NE(e.page_code, "product_management");
  auto refused = update(WorkerRole::Worker, "product_management", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code.code, "CAPABILITY_DISABLED");
  EXPECT_EQ(refused.error().message, "capability is disabled: product_management");
}

TEST_F(Navigation, BrokenStoredRowsAreReported) {
  // One missing row fails the whole read instead of being filled in from the registry default.
  exec_sql(shop.db, "DELETE FROM role_navigation_visibility WHERE role='MANAGER' AND page_code='clients'");
  auto read = read_navigation_visibility(ctx, {});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(read.error().detail, "missing role_navigation_visibility row for role=MANAGER page_code=clients");
  // The update reports the missing row as well and does not insert it, so it cannot be used to
  // repair a gap in the table.
  auto update_missing = update(WorkerRole::Manager, "clients", false);
  ASSERT_FALSE(update_missing.ok());
  EXPECT_EQ(update_missing.error().code.code, "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(update_missing.error().detail, "missing role_navigation_visibility row for role=MANAGER page_code=clients");
}

TEST_F(Navigation, FixedPagesAreHeldByTheTableCheck) {
  // The schema refuses a fixed page row that differs from the registry, so the
  // read's own checks guard only against rows written outside it.
  char* err = nullptr;
  // Goes straight to SQLite, past the update's own refusal of fixed pages, so that a failure can
  // come from the schema alone.
  int rc = sqlite3_exec(shop.db,
                        "UPDATE role_navigation_visibility SET visible=1 WHERE role='WORKER' AND page_code='settings'",
                        nullptr, nullptr, &err);
  // SQLite allocates the message, so it has to be released with sqlite3_free, which ignores a null
  // pointer.
  sqlite3_free(err);
  EXPECT_NE(rc, SQLITE_OK);
}

TEST_F(Navigation, SeedingTwiceFails) {
  // SetUp has already seeded the table. A second run ends in an error, so seeding cannot serve as
  // a reset to the defaults.
  auto twice = seed_navigation_visibility(ctx);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().code.code, "DB_RUNTIME_UNAVAILABLE");
}

TEST(NavigationRecords, ContractTypesThePageCodeByTheRegistryFile) {
  json::TsCollector ts;
  (void)json::ts_type<NavigationVisibilityPayload>(ts);
  EXPECT_NE(ts.declarations().at("NavigationVisibilityEntry")
                .find(R"(page_code: keyof typeof import("@/core/navigation/page-registry.json"))"),
            std::string::npos)
      << ts.declarations().at("NavigationVisibilityEntry");
  EXPECT_NE(ts.declarations().at("NavigationVisibilityPayload").find("Array<NavigationVisibilityEntry>"),
            std::string::npos);
  auto body = json::decode_text<UpdateNavigationVisibilityBody>(R"({"role":"ADMIN","page_code":"home","visible":false})");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->role, WorkerRole::Admin);
  // Role names are matched by case: "ADMIN" decodes, "admin" is refused.
  EXPECT_FALSE(json::decode_text<UpdateNavigationVisibilityBody>(R"({"role":"admin","page_code":"home","visible":false})").ok());
}

}  // namespace
}  // namespace velmora::preferences
