/*
 * Tests the auth actions against a shop fixture with a real session store: the road from login to
 * logout, the error of each refused login, and the changes that may fall between the password
 * check and the session write. Sessions are looked at from two sides, through the store by token
 * and through the context's signed_in_sessions list. Data the actions cannot create is put in
 * place with raw SQL.
 */
#include "workers/auth_actions.hpp"

#include <gtest/gtest.h>

#include "base/json_codec.hpp"
#include "workers/workers_test_support.hpp"

namespace velmora::workers {
namespace {

using testing::code_of;
using testing::ShopFixture;

// The ShopFixture base is built before the members, so add_worker can already be used in the
// initializer of `admin`. Each test therefore starts with ana, an active ADMIN with password
// "1234".
struct AuthTest : ::testing::Test, ShopFixture {
  std::int64_t admin = add_worker("ana", "ADMIN", true, "1234");

  // Gives the worker the store holds for this token at the test terminal, or nothing when the
  // token no longer counts. A failing lookup also gives nothing, but the EXPECT marks the test as
  // failed, so it cannot pass for an ended session.
  std::optional<std::int64_t> session_worker(const std::string& token) {
    auto r = check_terminal_session(ctx->user_data_path, token, testing::kTerminal, testing::kApiKey);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
  }
};

// The steps build on each other: the first login's session is read, replaced by a second login,
// and then used to sign out.
TEST_F(AuthTest, LoginSessionLogoutRoad) {
  // The spaces around the account are trimmed before the lookup.
  auto login = auth_login(*ctx, terminal(), AuthLoginInput{"  ana ", "1234"});
  ASSERT_TRUE(login.ok()) << app_error_display(login.error());
  EXPECT_EQ(login->worker_id, admin);
  EXPECT_EQ(login->role, "ADMIN");
  EXPECT_EQ(login->session_token.size(), 32u);
  EXPECT_EQ(session_worker(login->session_token), admin);
  ASSERT_EQ(ctx->signed_in_sessions.size(), 1u);
  EXPECT_EQ(ctx->signed_in_sessions[0].role, WorkerRole::Admin);

  // The reply is one flat object, members in byte order.
  auto wire = json::write_sorted(json::encode(*login));
  // Position 0 pins the start of the object, so the worker's fields sit at the top level and not
  // under a member of their own.
  EXPECT_EQ(wire.find(R"({"account":"ana","avatar_key":null,"created_at":)"), 0u) << wire;
  EXPECT_NE(wire.find(R"("role":"ADMIN","session_token":")"), std::string::npos);
  // The closing brace in the searched text pins worker_id as the last member, after session_token,
  // although the token is declared outside the worker row.
  EXPECT_NE(wire.find(R"(,"worker_id":)" + std::to_string(admin) + "}"), std::string::npos);

  // A copy, not a reference: the calls below append to the same vector, which may move its
  // elements.
  SignedInSession signed_in = ctx->signed_in_sessions[0];
  // Changes the row after the login, so the next reply shows whether the worker is read again or
  // remembered.
  exec("UPDATE workers SET full_name = 'Ana María' WHERE worker_id = " + std::to_string(admin));
  auto session = auth_session(*ctx, signed_in, {});
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->full_name, "Ana María");
  EXPECT_EQ(session->session_token, login->session_token);

  // A second login at the same terminal gets a new token and puts the first one out of use.
  auto second = auth_login(*ctx, terminal(), AuthLoginInput{"ana", "1234"});
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->session_token, login->session_token);
  EXPECT_EQ(session_worker(login->session_token), std::nullopt);
  EXPECT_EQ(session_worker(second->session_token), admin);

  // `signed_in` still carries the first token, yet the second session is the one that ends,
  // because logout goes by the terminal context.
  auto out = auth_logout(*ctx, signed_in, {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->message, "登出成功");
  EXPECT_EQ(session_worker(second->session_token), std::nullopt);
  // Signing out with no session left is not an error.
  EXPECT_TRUE(auth_logout(*ctx, signed_in, {}).ok());
}

// Runs every refused login after one good login, to check both the exact error and that the good
// session survives them all.
TEST_F(AuthTest, LoginFailuresAndTheSessionThatStays) {
  add_worker("inactive", "WORKER", false, "5555");
  // The lower-case role is stored on purpose: the password is right, so the login gets as far as
  // reading the role.
  add_worker("oddrole", "admin", true, "6666");
  // Same kind of worker under another tax id; its right password must still look like an unknown
  // account here.
  add_worker("other-shop", "ADMIN", true, "7777", "B99999999");
  // Inserted directly and not through add_worker, so that no credentials row exists for it.
  exec("INSERT INTO workers (tax_id, store_type, account, full_name) VALUES ('B12345678', 'laundry', 'nocred', 'N');");
  auto bad_hash = add_worker("badhash", "WORKER", true, "8888");
  // Replaces the hash with a text that cannot be checked, which must give a different error from a
  // wrong password.
  exec("UPDATE worker_credentials SET password_hash = 'not-a-hash' WHERE worker_id = " + std::to_string(bad_hash));

  auto good = auth_login(*ctx, terminal(), AuthLoginInput{"ana", "1234"});
  ASSERT_TRUE(good.ok());

  // `detail` is compared only where a case sets it; an empty one means it is not looked at.
  struct Case {
    std::string account, password, code, message;
    std::optional<std::string> detail;
  };
  const std::string field_msg = "account has an invalid length or control character";
  // Neighbouring cases pin the order of the checks. "nobody" with an empty password is
  // INVALID_INPUT, so the input is checked before the lookup. "inactive" gives the credentials
  // error with "0000" and WORKER_INACTIVE only with its right password "5555". "ANA" and " 1234"
  // show that neither letter case nor spaces in the password are forgiven.
  const std::vector<Case> cases = {
      {"   ", "1234", "INVALID_INPUT", "账号和密码不能为空", {}},
      {"nobody", "", "INVALID_INPUT", "账号和密码不能为空", {}},
      {std::string(65, 'a'), "1234", "INVALID_INPUT", field_msg, {}},
      {"a\tb", "1234", "INVALID_INPUT", field_msg, {}},
      {"nobody", "1234", "LOGIN_CREDENTIALS_INVALID", "账号或密码错误", {}},
      {"ANA", "1234", "LOGIN_CREDENTIALS_INVALID", "账号或密码错误", {}},
      {"ana", " 1234", "LOGIN_CREDENTIALS_INVALID", "账号或密码错误", {}},
      {"ana", "    ", "LOGIN_CREDENTIALS_INVALID", "账号或密码错误", {}},
      {"other-shop", "7777", "LOGIN_CREDENTIALS_INVALID", "账号或密码错误", {}},
      {"inactive", "0000", "LOGIN_CREDENTIALS_INVALID", "账号或密码错误", {}},
      {"inactive", "5555", "WORKER_INACTIVE", "账号已被停用", {}},
      {"oddrole", "6666", "RUNTIME_STATE_INVALID", "应用状态不可用，请重试", "invalid worker role: admin"},
      {"nocred", "1234", "DB_RUNTIME_UNAVAILABLE", "数据库暂时不可用，请重试", "worker credentials do not exist"},
      {"badhash", "8888", "UNKNOWN_ERROR", "操作失败，请重试", {}},
  };
  for (const auto& c : cases) {
    auto r = auth_login(*ctx, terminal(), AuthLoginInput{c.account, c.password});
    ASSERT_FALSE(r.ok()) << c.account;
    EXPECT_EQ(code_of(r.error()), c.code) << c.account;
    EXPECT_EQ(r.error().message, c.message) << c.account;
    if (c.detail) {
      EXPECT_EQ(r.error().detail, c.detail) << c.account;
    }
  }
  // None of the refused logins replaced the session at the terminal or added to the list.
  EXPECT_EQ(session_worker(good->session_token), admin);
  EXPECT_EQ(ctx->signed_in_sessions.size(), 1u);

  // 64 characters pass the check; a character outside the BMP counts two.
  EXPECT_EQ(code_of(auth_login(*ctx, terminal(), AuthLoginInput{std::string(64, 'a'), "1"}).error()),
            "LOGIN_CREDENTIALS_INVALID");
  // 62 + 2 = 64, just inside the limit, so the call goes on to the lookup and fails there.
  EXPECT_EQ(code_of(auth_login(*ctx, terminal(), AuthLoginInput{std::string(62, 'a') + "😀", "1"}).error()),
            "LOGIN_CREDENTIALS_INVALID");
  // 63 + 2 = 65, one over the limit, although the text has only 64 characters.
  EXPECT_EQ(code_of(auth_login(*ctx, terminal(), AuthLoginInput{std::string(63, 'a') + "😀", "1"}).error()),
            "INVALID_INPUT");
}

// Calls the three steps one by one, so that a change can be slipped in after the password was
// found right.
TEST_F(AuthTest, CheckedSignInIsVoidWhenTheWorkerChangedMeanwhile) {
  auto other = add_worker("bea", "WORKER", true, "4321");
  struct Case {
    const char* name;
    std::string change;  // made between the password check and the session write
    std::string code;    // empty: signed in
  };
  // The replaced hash has the shape of a bcrypt text, 7 + 53 = 60 characters, but it is never
  // checked against a password: differing from the candidate's hash is enough. Deactivation leaves
  // hash and account as they were, so that case passes the comparison and gets its own code.
  const std::vector<Case> cases = {
      {"nothing changed", "", ""},
      {"password changed", "UPDATE worker_credentials SET password_hash = '$2b$04$" + std::string(53, 'a') +
                               "' WHERE worker_id = " + std::to_string(admin), "LOGIN_CREDENTIALS_INVALID"},
      {"worker deactivated", "UPDATE workers SET is_active = 0 WHERE worker_id = " + std::to_string(admin),
       "WORKER_INACTIVE"},
      {"account renamed", "UPDATE workers SET account = 'ana2' WHERE worker_id = " + std::to_string(admin),
       "LOGIN_CREDENTIALS_INVALID"},
      {"worker gone", "DELETE FROM worker_credentials WHERE worker_id = " + std::to_string(admin) +
                          "; DELETE FROM workers WHERE worker_id = " + std::to_string(admin), "LOGIN_CREDENTIALS_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes ana's rows; the savepoint lets the next case start with her unchanged.
    exec("SAVEPOINT change_case");
    auto candidate = find_sign_in_candidate(*ctx, AuthLoginInput{"ana", "1234"});
    ASSERT_TRUE(candidate.ok());
    ASSERT_TRUE(check_sign_in_password("1234", *candidate).ok());
    // The candidate now holds the old state, and only the re-read in finish_sign_in can notice the
    // difference.
    if (!c.change.empty()) exec(c.change);
    auto out = finish_sign_in(*ctx, terminal(), *candidate);
    if (c.code.empty()) {
      ASSERT_TRUE(out.ok()) << app_error_display(out.error());
      EXPECT_EQ(session_worker(out->session_token), admin);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(code_of(out.error()), c.code);
    }
    // ROLLBACK TO undoes the change but keeps the savepoint open; RELEASE then closes it, so the
    // next case can open its own.
    exec("ROLLBACK TO change_case; RELEASE change_case");
  }
  // Finding a candidate does not look at whether the password is right: bea is found with ana's
  // "1234", and only the check against bea's own hash refuses it.
  auto bea = find_sign_in_candidate(*ctx, AuthLoginInput{"bea", "1234"});
  ASSERT_TRUE(bea.ok());
  EXPECT_EQ(bea->worker.worker_id, other);
  EXPECT_EQ(code_of(check_sign_in_password("1234", *bea).error()), "LOGIN_CREDENTIALS_INVALID");
}

// Worker and password are right, so the login gets past those checks and fails only at the lookup
// of the terminal.
TEST_F(AuthTest, LoginNeedsTheTerminalRow) {
  AuthenticatedTerminal ghost{{"B12345678", "laundry", "Centro", "ghost"}, "KEY"};
  auto r = auth_login(*ctx, ghost, AuthLoginInput{"ana", "1234"});
  ASSERT_FALSE(r.ok());
  // The detail tells this failure from the one for missing credentials, which is made by the same
  // helper.
  EXPECT_EQ(r.error().detail, std::optional<std::string>("terminal does not exist"));
}

// Of the four workers, zoe is inactive and one belongs to another tax id, which leaves ana and
// mia.
TEST_F(AuthTest, AccountsListsActiveWorkersOfTheShopWithItsName) {
  add_worker("zoe", "WORKER", false);
  auto m = add_worker("mia", "MANAGER");
  add_worker("other-shop", "ADMIN", true, "1234", "B99999999");
  auto r = auth_accounts(*ctx, terminal(), {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->shop_name, "Lavandería Sol");
  // An ASSERT, because the lines below index the two items.
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].account, "ana");
  EXPECT_EQ(r->items[1].account, "mia");
  EXPECT_EQ(r->items[1].role, "MANAGER");
  (void)m;

  // The workers are still there, so this failure comes from the missing shop name alone.
  exec("DELETE FROM store_settings");
  auto missing = auth_accounts(*ctx, terminal(), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(code_of(missing.error()), "RUNTIME_STATE_INVALID");
  EXPECT_EQ(missing.error().detail, std::optional<std::string>("store_settings.shop_name is required"));
}

// No worker has id 999. The worker is looked up before the terminal, so the detail names the
// worker.
TEST_F(AuthTest, SessionOfAVanishedWorker) {
  auto r = auth_session(*ctx, session_of(999, WorkerRole::Admin), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail, std::optional<std::string>("worker does not exist"));
}

}  // namespace
}  // namespace velmora::workers
