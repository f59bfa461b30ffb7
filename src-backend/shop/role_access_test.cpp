/*
 * Checks the role rules against a test shop database, since page rights depend on rows in
 * role_navigation_visibility. The first test calls the page functions directly while rows are
 * added; the second runs a table of rules and roles through check_role_access and compares the
 * refusal texts.
 */
#include "shop/role_access.hpp"

#include <gtest/gtest.h>

#include "base/result_test_support.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora {
namespace {

using test_support::expect_error;

TEST(RoleAccess, PageChecksFollowNavigationVisibility) {
  velmora::testing::ShopDb shop;
  crud::CrudContext ctx = shop.context();
  // ADMIN passes before any row is looked up, while the MANAGER below needs a visible row.
  EXPECT_TRUE(require_page_role(ctx, WorkerRole::Admin, kAdministrationPage).ok());
  expect_error(require_page_role(ctx, WorkerRole::Manager, kAdministrationPage), "FORBIDDEN",
               "this action needs a role allowed on the administration page");
  shop.exec("INSERT INTO role_navigation_visibility (tax_id, store_type, role, page_code, visible)"
            " VALUES ('B12345678','laundry','WORKER','settings',0)");
  EXPECT_FALSE(*role_may_use_page(ctx, WorkerRole::Worker, kSettingsPage));
  // A visible page grants a MANAGER its work; a WORKER never gets it.
  shop.exec("INSERT INTO role_navigation_visibility (tax_id, store_type, role, page_code, visible)"
            " VALUES ('B12345678','laundry','MANAGER','orders',1), ('B12345678','laundry','WORKER','orders',1)");
  EXPECT_TRUE(*role_may_use_page(ctx, WorkerRole::Manager, "orders"));
  EXPECT_FALSE(*role_may_use_page(ctx, WorkerRole::Worker, "orders"));
}

TEST(RoleAccess, EveryRuleForEveryRole) {
  velmora::testing::ShopDb shop;
  crud::CrudContext ctx = shop.context();
  shop.exec("INSERT INTO role_navigation_visibility (tax_id, store_type, role, page_code, visible)"
            " VALUES ('B12345678','laundry','MANAGER','orders',1)");
  // The cases point at these records, so they must be named objects that live until the loop ends.
  const RoleAccess orders = page_role("orders");
  const RoleAccess settings = page_role(kSettingsPage);
  const RoleAccess admin = admin_only("only ADMIN may");
  const RoleAccess managers = role_manager("manages no role");
  struct Case {
    const RoleAccess* access;
    WorkerRole role;
    const char* refusal;  // "" when allowed
  } cases[] = {
      {&kAnyRole, WorkerRole::Worker, ""},
      {&orders, WorkerRole::Admin, ""},
      {&orders, WorkerRole::Manager, ""},
      {&orders, WorkerRole::Worker, "this action needs a role allowed on the orders page"},
      {&settings, WorkerRole::Manager, "this action needs a role allowed on the settings page"},
      {&admin, WorkerRole::Admin, ""},
      {&admin, WorkerRole::Manager, "only ADMIN may"},
      {&admin, WorkerRole::Worker, "only ADMIN may"},
      {&managers, WorkerRole::Admin, ""},
      {&managers, WorkerRole::Manager, ""},
      {&managers, WorkerRole::Worker, "manages no role"},
  };
  // An empty refusal marks an allowed case. This test makes only orders visible to MANAGER, so the
  // same role passes orders and is refused on settings.
  for (const auto& c : cases) {
    // Names the rule text and role in a failure, as all cases share the same assertions.
    SCOPED_TRACE(std::string(c.access->text) + " / " + std::string(worker_role_text(c.role)));
    auto checked = check_role_access(ctx, c.role, *c.access);
    if (std::string_view(c.refusal).empty()) {
      EXPECT_TRUE(checked.ok());
    } else {
      expect_error(checked, "FORBIDDEN", c.refusal);
    }
  }
}

}  // namespace
}  // namespace velmora
