// A recorded write answered from the journal passes the same caller and role
// checks as the action itself: the journal never hands one caller's answer
// to a caller the action would refuse.

#include <gtest/gtest.h>

#include "app/testing/action_test_support.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// One id for each first run in SetUp. The cases below send the same ids again, which is what makes
// them replays.
constexpr const char* kCreateWorker = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kCapabilities = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kCreateLocation = "aaaaaaaa-0000-4000-8000-000000000003";

// Starts each test with three writes already in the journal, each made by the admin.
class ReplayAccessTest : public testing::ActionFixture {
 protected:
  // The base fixture and the shop defaults come first, since the three writes run against that
  // shop. Each must answer 200, or the test would have no recorded answer to replay.
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
    const ActionCase first_runs[] = {
        {"admin creates a worker", "workers/create", kAdmin,
         R"({"account":"nuevo","password":"1234","full_name":"Nuevo","avatar_key":null,"is_active":true,"role":"WORKER"})", 200, "", "", {},
         kCreateWorker},
        {"admin sets the capabilities", "settings/capabilities_update", kAdmin,
         R"({"enabled_capabilities":["orders","catalog","clients","settings","workers","report","administration","printing"]})",
         200, "", "", {}, kCapabilities},
        {"admin creates a location", "locations/create", kAdmin, R"({"location_name":"Sur"})", 200, "", "", {},
         kCreateLocation},
    };
    expect_action_cases(first_runs);
  }
};

// Resends the recorded ids as different callers. The bodies are "{}" or not JSON at all, so a 200
// carrying "nuevo" or "Sur" can only come from the journal, while a 401 or 403 shows that the
// caller was checked before a stored answer was given out.
TEST_F(ReplayAccessTest, AReplayIsRefusedWhereTheActionWouldBe) {
  // Same location and terminal as the first runs but another worker, so only the account's state
  // can cause the refusal.
  const testing::Who inactive{"Centro", "T1", "KEY-ONE", 2};
  const std::string not_managed = "role is not managed by the signed-in worker";
  const ActionCase cases[] = {
      {"a worker resends an admin's worker creation", "workers/create", kWorker, "{}", 403, "FORBIDDEN", not_managed,
       {}, kCreateWorker},
      {"an inactive worker resends it", "workers/create", inactive, "{}", 401, "UNAUTHORIZED",
       "账号已被停用，请联系管理员", {}, kCreateWorker},
      {"a terminal without a session resends it", "workers/create", kTerminalOnly, "{}", 401, "UNAUTHORIZED", "未登录",
       {}, kCreateWorker},
      {"a manager resends an admin-only change", "settings/capabilities_update", kManager, "{}", 403, "FORBIDDEN",
       "only ADMIN can update capabilities", {}, kCapabilities},
      {"a manager resends a location creation", "locations/create", kManager, "{}", 403, "FORBIDDEN",
       "this action needs a role allowed on the administration page", {}, kCreateLocation},
      {"a worker resends it", "locations/create", kWorker, "{}", 403, "FORBIDDEN",
       "this action needs a role allowed on the administration page", {}, kCreateLocation},
      // Allowed callers get the stored answer; the body is not read.
      {"the admin resends it", "workers/create", kAdmin, "broken", 200, "", "",
       {{"already_recorded", R"("with_answer")"}, {"data.account", R"("nuevo")"}}, kCreateWorker},
      {"a manager, who manages workers, resends it", "workers/create", kManager, "{}", 200, "", "",
       {{"already_recorded", R"("with_answer")"}}, kCreateWorker},
      {"the admin resends the location", "locations/create", kAdmin, "{}", 200, "", "",
       {{"already_recorded", R"("with_answer")"}, {"data.location_name", R"("Sur")"}}, kCreateLocation},
  };
  // Runs after SetUp has recorded the answers; the order among the cases does not matter, as none
  // of them is expected to write.
  expect_action_cases(cases);
  auto conn = connection();
  // Five of the cases resend the worker creation and two of them get 200, yet one row remains: an
  // allowed replay returns the answer without running the action again.
  EXPECT_EQ(*db::query_int(conn, "SELECT count(*) FROM workers WHERE account = 'nuevo'"), 1);
}

}  // namespace
}  // namespace velmora::app
