/*
 * Exercises the rights rule, account creation and account updates, reading results back through
 * the returned rows and direct SQL. The rights table runs on plain rows without a database, while
 * the AccountsTest cases share a fixture holding one account in each role. Refusal tests keep
 * their cases in tables checked for code and message, then read the database to see that nothing
 * was written. Cases in one table run in order on the same database, so a case that wrote
 * something could change the outcome of those after it.
 */
#include "workers/worker_accounts.hpp"

#include <gtest/gtest.h>

#include "workers/workers_test_support.hpp"

namespace velmora::workers {
namespace {

using testing::code_of;
using testing::ShopFixture;
using R = WorkerRole;

// Sets just the id and the stored role text, the two values the rights rule works from; the other
// columns stay value-initialised.
workers_Row row_of(std::int64_t id, std::string role) {
  workers_Row r{};
  r.worker_id = id;
  r.role = std::move(role);
  return r;
}

// The signed-in worker always has id 1, so row id 1 means its own account and 2 means another's.
// Expected values read as is_editable, is_manageable, assignable_roles: MANAGER on WORKER row 2
// gives true, true and {Worker}. The last two cases store "admin" in lower case, which matches no
// role: even an ADMIN gets nothing on such a row, yet keeps its own account editable with the
// session's role.
TEST(WorkerAccess, TableOfRolesAndAccounts) {
  struct Case {
    R signed_in;
    std::int64_t row_id;
    std::string row_role;
    WorkerAccess expected;
  };
  // Vectors compare element by element, so the order Admin, Manager, Worker is part of the
  // expectation.
  const std::vector<R> all{R::Admin, R::Manager, R::Worker};
  const std::vector<Case> cases = {
      {R::Admin, 1, "ADMIN", {true, false, all}},
      {R::Admin, 2, "ADMIN", {true, true, all}},
      {R::Admin, 2, "WORKER", {true, true, all}},
      {R::Manager, 1, "MANAGER", {true, false, {R::Manager}}},
      {R::Manager, 2, "WORKER", {true, true, {R::Worker}}},
      {R::Manager, 2, "MANAGER", {false, false, {}}},
      {R::Manager, 2, "ADMIN", {false, false, {}}},
      {R::Worker, 1, "WORKER", {true, false, {R::Worker}}},
      {R::Worker, 2, "WORKER", {false, false, {}}},
      {R::Admin, 2, "admin", {false, false, {}}},
      {R::Admin, 1, "admin", {true, false, {R::Admin}}},
  };
  for (const auto& c : cases) {
    SignedInSession s;
    s.worker_id = 1;
    s.role = c.signed_in;
    EXPECT_EQ(worker_access(s, row_of(c.row_id, c.row_role)), c.expected)
        << worker_role_name(c.signed_in) << " on " << c.row_id << " " << c.row_role;
  }
}

// ShopFixture is a base class, so it is constructed before these member initialisers call
// add_worker. Each test builds the fixture anew and starts with exactly these three active
// accounts.
struct AccountsTest : ::testing::Test, ShopFixture {
  std::int64_t admin = add_worker("ana", "ADMIN", true, "1234");
  std::int64_t manager = add_worker("mia", "MANAGER", true, "2222");
  std::int64_t worker = add_worker("wes", "WORKER", true, "3333");

  // Valid apart from what the caller changes: four digits as password, no avatar, active. A
  // refusal case therefore fails on the field it alters.
  WorkersCreateInput create_input(std::string account, R role) {
    return WorkersCreateInput{std::move(account), "4321", "Full Name", std::nullopt, role, true};
  }
  // Reads the credentials table by SQL, so the check does not rest on what the actions return.
  std::string stored_hash(std::int64_t id) {
    return one("SELECT password_hash FROM worker_credentials WHERE worker_id = " + std::to_string(id));
  }
  // An error from the verification counts as a mismatch, so a hash that cannot be read also gives
  // false.
  bool password_is(std::int64_t id, std::string_view password) {
    auto r = verify_worker_password(password, stored_hash(id));
    return r.ok() && *r;
  }
};

TEST_F(AccountsTest, CreateStoresTrimmedRowAndBcryptCredentials) {
  auto input = create_input("  nuevo ", R::Worker);
  input.full_name = " Nuevo Trabajador ";
  input.avatar_key = "pokemon:60";
  auto created = create_worker(*ctx, session_of(admin, R::Admin), input);
  ASSERT_TRUE(created.ok()) << app_error_display(created.error());
  EXPECT_EQ(created->account, "nuevo");
  EXPECT_EQ(created->full_name, "Nuevo Trabajador");
  EXPECT_EQ(created->role, "WORKER");
  // The input has no tax_id; the value comes from the shop the context works for.
  EXPECT_EQ(created->tax_id, "B12345678");
  EXPECT_EQ(created->avatar_key, std::optional<std::string>("pokemon:60"));
  EXPECT_TRUE(password_is(created->worker_id, "4321"));
  // "$2b$" is the version prefix of a bcrypt hash.
  EXPECT_EQ(stored_hash(created->worker_id).substr(0, 4), "$2b$");
}

TEST_F(AccountsTest, CreateRefusals) {
  // Trimming turns " wes " into the existing "wes". The refusal comes from the table's UNIQUE
  // constraint, which covers tax_id and store_type too, so an account name is unique within a shop
  // and not across shops.
  auto dup = create_worker(*ctx, session_of(admin, R::Admin), create_input(" wes ", R::Worker));
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(app_error_display(dup.error()).find("UNIQUE constraint failed: workers.tax_id, workers.store_type, workers.account"),
            std::string::npos);

  struct Case {
    R by;
    WorkersCreateInput input;
    std::string code, message;
  };
  auto in = [&](std::string account, R role) { return create_input(std::move(account), role); };
  // Takes the input by value and returns the altered copy, which lets a case be written as one
  // expression.
  auto with = [&](WorkersCreateInput i, auto change) {
    change(i);
    return i;
  };
  // The case with blank names and password "1" breaks two rules and expects the message about the
  // names, which fixes the order: required fields before the password rule. 65 characters are too
  // many for an account and 121 for a full name; a line break gives the same message as a wrong
  // length.
  const std::vector<Case> cases = {
      {R::Manager, in("x", R::Manager), "FORBIDDEN", "role is not managed by the signed-in worker"},
      {R::Manager, in("x", R::Admin), "FORBIDDEN", "role is not managed by the signed-in worker"},
      {R::Worker, in("x", R::Worker), "FORBIDDEN", "role is not managed by the signed-in worker"},
      {R::Admin, with(in("  ", R::Worker), [](auto& i) { i.full_name = " "; i.password = "1"; }), "INVALID_INPUT",
       "account and full_name are required"},
      {R::Admin, with(in("x", R::Worker), [](auto& i) { i.password = "12a4"; }), "INVALID_INPUT",
       "密码须为至少 4 位数字（0-9）"},
      {R::Admin, with(in("x", R::Worker), [](auto& i) { i.avatar_key = "pokemon:61"; }), "INVALID_INPUT",
       "invalid avatar_key"},
      {R::Admin, in(std::string(65, 'x'), R::Worker), "INVALID_INPUT",
       "account has an invalid length or control character"},
      {R::Admin, in("a\nb", R::Worker), "INVALID_INPUT", "account has an invalid length or control character"},
      {R::Admin, with(in("x", R::Worker), [](auto& i) { i.full_name = std::string(121, 'n'); }), "INVALID_INPUT",
       "full_name has an invalid length or control character"},
  };
  for (const auto& c : cases) {
    // The session pairs the role with the fixture account that really holds it.
    auto r = create_worker(*ctx, session_of(c.by == R::Admin ? admin : c.by == R::Manager ? manager : worker, c.by),
                           c.input);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(code_of(r.error()), c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Still the three fixture rows: neither the duplicate nor a refused case left one behind.
  EXPECT_EQ(one("SELECT count(*) FROM workers"), "3");
  // A manager may create a WORKER, so its FORBIDDEN cases above depend on the requested role.
  EXPECT_TRUE(create_worker(*ctx, session_of(manager, R::Manager), in("w2", R::Worker)).ok());
}

TEST_F(AccountsTest, UpdateRoleRules) {
  struct Case {
    std::int64_t by;
    R by_role;
    WorkersUpdateInput input;
    std::string code, message;
  };
  // All optionals are empty, in the order full_name, avatar_key, role, is_active, password,
  // current_password. Such an update asks for no change, yet a manager sending it for the ADMIN is
  // still refused: rights are checked before looking for changes.
  auto upd = [](std::int64_t id) { return WorkersUpdateInput{id, {}, {}, {}, {}, {}, {}}; };
  auto role = [&](std::int64_t id, R r) {
    auto i = upd(id);
    i.role = r;
    return i;
  };
  auto active = [&](std::int64_t id, bool a) {
    auto i = upd(id);
    i.is_active = a;
    return i;
  };
  const std::string forbidden = "the signed-in worker may not make this change";
  // Disabling oneself has its own error, which wins over the last-ADMIN rule although admin is the
  // only active ADMIN here. For one's own password, a missing current password and a wrong one
  // give the same code and message.
  const std::vector<Case> cases = {
      {admin, R::Admin, upd(9999), "NOT_FOUND", "worker does not exist"},
      {manager, R::Manager, upd(admin), "FORBIDDEN", forbidden},
      {manager, R::Manager, role(manager, R::Worker), "FORBIDDEN", forbidden},
      {worker, R::Worker, upd(manager), "FORBIDDEN", forbidden},
      {admin, R::Admin, active(admin, false), "INVALID_INPUT", "current worker cannot be disabled"},
      {admin, R::Admin, role(admin, R::Manager), "LAST_ACTIVE_ADMIN_REQUIRED", "at least one active ADMIN is required"},
      {admin, R::Admin, [&] { auto i = upd(worker); i.full_name = "  "; return i; }(), "INVALID_INPUT",
       "full_name is required"},
      {admin, R::Admin, [&] { auto i = upd(worker); i.avatar_key = std::optional<std::string>("POKEMON:01"); return i; }(),
       "INVALID_INPUT", "invalid avatar_key"},
      {admin, R::Admin, [&] { auto i = upd(worker); i.password = "abcd"; return i; }(), "INVALID_INPUT",
       "密码须为至少 4 位数字（0-9）"},
      {admin, R::Admin, [&] { auto i = upd(admin); i.password = "9999"; return i; }(), "CURRENT_PASSWORD_INVALID",
       "current password does not match"},
      {admin, R::Admin, [&] { auto i = upd(admin); i.password = "9999"; i.current_password = "0000"; return i; }(),
       "CURRENT_PASSWORD_INVALID", "current password does not match"},
  };
  for (const auto& c : cases) {
    auto r = update_worker(*ctx, session_of(c.by, c.by_role), c.input);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(code_of(r.error()), c.code) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // The refused password and role changes must leave the stored values as the fixture made them.
  EXPECT_TRUE(password_is(admin, "1234"));
  EXPECT_EQ(one("SELECT role FROM workers WHERE worker_id = " + std::to_string(admin)), "ADMIN");
}

TEST_F(AccountsTest, LastActiveAdminCountsOthersOnly) {
  // Inactive, so it does not count as a remaining ADMIN and the first demotion is refused.
  auto second = add_worker("bea", "ADMIN", false);
  auto demote = WorkersUpdateInput{admin, {}, {}, R::Manager, {}, {}, {}};
  EXPECT_EQ(code_of(update_worker(*ctx, session_of(admin, R::Admin), demote).error()), "LAST_ACTIVE_ADMIN_REQUIRED");
  exec("UPDATE workers SET is_active = 1 WHERE worker_id = " + std::to_string(second));
  // Switching another active ADMIN off: the signed-in ADMIN counts.
  auto off = WorkersUpdateInput{second, {}, {}, {}, false, {}, {}};
  EXPECT_TRUE(update_worker(*ctx, session_of(admin, R::Admin), off).ok());
  // Active again, because demoting admin needs another active ADMIN to remain.
  exec("UPDATE workers SET is_active = 1 WHERE worker_id = " + std::to_string(second));
  auto demoted = update_worker(*ctx, session_of(admin, R::Admin), demote);
  ASSERT_TRUE(demoted.ok());
  EXPECT_EQ(demoted->role, "MANAGER");
}

TEST_F(AccountsTest, PasswordChangeResetAndAvatarStates) {
  // Own change with the current password; the same password writes nothing.
  auto before = stored_hash(manager);
  auto same = WorkersUpdateInput{manager, {}, {}, {}, {}, std::string("2222"), std::string("2222")};
  ASSERT_TRUE(update_worker(*ctx, session_of(manager, R::Manager), same).ok());
  // bcrypt puts a new salt into each hash, so hashing "2222" again would give different text.
  // Equal text shows that the credentials were not rewritten.
  EXPECT_EQ(stored_hash(manager), before);
  auto change = WorkersUpdateInput{manager, {}, {}, {}, {}, std::string("5678"), std::string("2222")};
  ASSERT_TRUE(update_worker(*ctx, session_of(manager, R::Manager), change).ok());
  EXPECT_TRUE(password_is(manager, "5678"));
  // A reset of a managed account needs no current password; "" changes nothing.
  auto reset = WorkersUpdateInput{worker, {}, {}, {}, {}, std::string("0000"), {}};
  ASSERT_TRUE(update_worker(*ctx, session_of(manager, R::Manager), reset).ok());
  EXPECT_TRUE(password_is(worker, "0000"));
  auto empty = WorkersUpdateInput{worker, {}, {}, {}, {}, std::string(""), {}};
  ASSERT_TRUE(update_worker(*ctx, session_of(admin, R::Admin), empty).ok());
  EXPECT_TRUE(password_is(worker, "0000"));

  auto set = WorkersUpdateInput{worker, std::string(" Wes W "), std::optional<std::string>("01"), {}, {}, {}, {}};
  auto r = update_worker(*ctx, session_of(admin, R::Admin), set);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->full_name, "Wes W");
  EXPECT_EQ(r->avatar_key, std::optional<std::string>("01"));
  // Here {} leaves the outer optional empty, which means the avatar is not mentioned and stays
  // "01".
  auto keep = update_worker(*ctx, session_of(admin, R::Admin), WorkersUpdateInput{worker, {}, {}, {}, {}, {}, {}});
  EXPECT_EQ(keep->avatar_key, std::optional<std::string>("01"));
  // An empty inner optional inside a filled outer one means remove the avatar, unlike the plain {}
  // above.
  auto cleared = WorkersUpdateInput{worker, {}, std::optional<std::string>(), {}, {}, {}, {}};
  EXPECT_EQ(update_worker(*ctx, session_of(admin, R::Admin), cleared)->avatar_key, std::nullopt);
  // A manager renames itself.
  auto rename = WorkersUpdateInput{manager, std::string("Mia M"), {}, R::Manager, {}, {}, {}};
  // Sending its own unchanged role along is allowed, as that is the one role a manager may assign
  // to itself; asking for WORKER is FORBIDDEN in UpdateRoleRules.
  EXPECT_EQ(update_worker(*ctx, session_of(manager, R::Manager), rename)->full_name, "Mia M");
}

TEST_F(AccountsTest, UnchangedUpdateKeepsUpdatedAt) {
  auto before = one("SELECT updated_at FROM workers WHERE worker_id = " + std::to_string(worker));
  // Each value given equals the stored one, "Name wes" being the name the fixture gave, so there
  // is nothing to write and updated_at must stay.
  auto same = WorkersUpdateInput{worker, std::string("Name wes"), {}, R::Worker, true, {}, {}};
  auto r = update_worker(*ctx, session_of(admin, R::Admin), same);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->updated_at, before);
  EXPECT_EQ(one("SELECT updated_at FROM workers WHERE worker_id = " + std::to_string(worker)), before);
  auto other_shop = add_worker("far", "WORKER", true, "1234", "B99999999");
  // An account of another tax_id is reported as missing and not as forbidden, even to an ADMIN.
  EXPECT_EQ(code_of(update_worker(*ctx, session_of(admin, R::Admin), WorkersUpdateInput{other_shop, {}, {}, {}, {}, {}, {}})
                        .error()),
            "NOT_FOUND");
}

}  // namespace
}  // namespace velmora::workers
