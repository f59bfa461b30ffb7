/*
 * Checks that registration makes the auth and worker actions available, and that account rules
 * give the right refusals when called by different roles. The first test works on the bindings
 * directly; the second sends its cases through the shared action fixture.
 */
#include "app/bindings/workers_actions.hpp"

#include <gtest/gtest.h>

#include "app/pipeline/action_handlers.hpp"
#include "app/testing/action_test_support.hpp"

namespace velmora::app {
namespace {

using namespace testing::cases;

// Registration checks the handlers' TS types against the action table.
TEST(WorkersActions, RegisterEveryAuthAndWorkersAction) {
  ASSERT_TRUE(register_workers_actions().ok());
  for (auto id : {"auth/accounts", "auth/login", "auth/session", "auth/logout", "auth/recovery_challenge",
                  "auth/recovery_verify", "auth/recovery_reset_password", "workers/list", "workers/create",
                  "workers/update"}) {
    EXPECT_NE(action_binding(id), nullptr) << id;
  }
  // Calls the decoder alone, without running a login. The body has an account but no password, so
  // it must fail with the general text for an invalid body.
  auto decoded = action_binding("auth/login")->decode(R"({"account":"a"})");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message, "请求内容无效");
}

// Only the account and the role vary between cases. Both are joined in unescaped, so they must
// hold no quotes or backslashes.
std::string new_worker(const std::string& account, const std::string& role) {
  return R"({"account":")" + account + R"(","password":"1234","full_name":"N","avatar_key":null,"is_active":true,"role":")" + role + R"("})";
}

using WorkersActionsTest = testing::ActionFixture;

// The table's column refuses a WORKER before the body is read; the
// feature's own rules (which roles a caller manages, which accounts it may
// edit) answer after it, with the same code.
TEST_F(WorkersActionsTest, AccountRulesThroughThePipeline) {
  const std::string not_managed = "role is not managed by the signed-in worker";
  // The body "{" still gets 403 for a worker, which shows the role is checked before decoding. The
  // manager passes that check, so its refusal for ADMIN depends on the role inside the body. For
  // the two edits the caller is worker 6: changing worker 1 is refused, changing its own name is
  // allowed.
  const ActionCase cases[] = {
      {"a worker creates nobody", "workers/create", kWorker, new_worker("w1", "WORKER"), 403, "FORBIDDEN",
       not_managed},
      {"nor with a broken body", "workers/create", kWorker, "{", 403, "FORBIDDEN", not_managed},
      {"a manager creates no admin", "workers/create", kManager, new_worker("a1", "ADMIN"), 403, "FORBIDDEN",
       not_managed},
      {"a manager creates a worker", "workers/create", kManager, new_worker("w2", "WORKER"), 200, "", "",
       {{"data.account", R"("w2")"}, {"data.role", R"("WORKER")"}}},
      {"an account taken", "workers/create", kAdmin, new_worker("ana", "MANAGER"), 400, "INVALID_INPUT",
       "worker account already exists"},
      {"a worker edits no one else", "workers/update", kWorker, R"({"worker_id":1,"full_name":"X"})", 403,
       "FORBIDDEN", "the signed-in worker may not make this change"},
      {"a worker renames itself", "workers/update", kWorker, R"({"worker_id":6,"full_name":"Rosa M"})", 200, "", "",
       {{"data.full_name", R"("Rosa M")"}}},
      {"a worker lists", "workers/list", kWorker, "{}", 200, "", ""},
  };
  expect_action_cases(cases);
}

}  // namespace
}  // namespace velmora::app
