/*
 * Registers the auth and workers actions, then checks that each listed id resolves to a binding
 * and that a login body holding only an account fails to decode with a fixed message.
 */
#include "app/workers_actions.hpp"

#include <gtest/gtest.h>

#include "app/action_handlers.hpp"

namespace velmora::app {
namespace {

// Registration checks the handlers' TS types against the action table.
TEST(WorkersActions, RegisterEveryAuthAndWorkersAction) {
  ASSERT_TRUE(register_workers_actions().ok());
  for (auto id : {"auth/accounts", "auth/login", "auth/session", "auth/logout", "auth/recovery_challenge",
                  "auth/recovery_verify", "auth/recovery_reset_password", "workers/list", "workers/create",
                  "workers/update"}) {
    // A failed EXPECT does not stop the loop, so one run names every missing id.
    EXPECT_NE(action_binding(id), nullptr) << id;
  }
  auto decoded = action_binding("auth/login")->decode(R"({"account":"a"})");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message, "请求内容无效");
}

}  // namespace
}  // namespace velmora::app
