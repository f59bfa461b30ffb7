/*
 * Checks who may change capabilities and navigation visibility by running a table of requests
 * under different roles and comparing status, error code, message and chosen output fields. The
 * fixture stores the shop defaults before the test, and expect_action_cases goes through the
 * table.
 */
#include "app/bindings/preferences_actions.hpp"

#include <gtest/gtest.h>

#include "app/testing/action_test_support.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

class PreferencesActionsTest : public testing::ActionFixture {
 protected:
  void SetUp() override {
    // The base set-up goes first, since the seeding works on what the fixture has prepared.
    ActionFixture::SetUp();
    seed_shop_defaults();
  }
};

// Only ADMIN changes capabilities and navigation visibility; the refusal
// comes before the body is looked at, so an empty page code from a MANAGER
// is still FORBIDDEN.
TEST_F(PreferencesActionsTest, OnlyAdminUpdates) {
  const std::string capabilities = "only ADMIN can update capabilities";
  const std::string navigation = "only ADMIN can update navigation visibility";
  // Used both as the list sent and as the list expected back, so the admin case shows the update
  // being answered unchanged.
  const std::string keys = R"(["orders","catalog","clients","settings","workers","report","administration","printing"])";
  const std::string locked = R"({"enabled_capabilities":)" + keys + "}";
  // The blank page_code is sent by an admin too: with the role accepted, the same kind of body
  // gets 400, and two spaces count as empty.
  const ActionCase cases[] = {
      {"manager", "settings/capabilities_update", kManager, locked, 403, "FORBIDDEN", capabilities},
      {"worker", "settings/capabilities_update", kWorker, "{}", 403, "FORBIDDEN", capabilities},
      {"admin", "settings/capabilities_update", kAdmin, locked, 200, "", "",
       {{"data.enabled_capabilities", keys}}},
      {"anyone reads", "settings/capabilities_read", kWorker, "{}", 200, "", ""},
      {"manager, empty page", "settings/navigation_update", kManager,
       R"({"role":"WORKER","page_code":"","visible":true})", 403, "FORBIDDEN", navigation},
      {"worker", "settings/navigation_update", kWorker, R"({"role":"WORKER","page_code":"home","visible":true})",
       403, "FORBIDDEN", navigation},
      {"admin, empty page", "settings/navigation_update", kAdmin,
       R"({"role":"WORKER","page_code":"  ","visible":true})", 400, "INVALID_INPUT", "page_code must not be empty"},
      {"admin", "settings/navigation_update", kAdmin, R"({"role":"WORKER","page_code":"orders","visible":true})",
       200, "", "", {{"data.page_code", R"("orders")"}, {"data.visible", "true"}}},
  };
  expect_action_cases(cases);
}

}  // namespace
}  // namespace velmora::app
