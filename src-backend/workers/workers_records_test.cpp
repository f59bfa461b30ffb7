#include "workers/workers_records.hpp"

#include <gtest/gtest.h>

#include "workers/avatar_manifest.hpp"

namespace velmora::workers {
namespace {

template <class T>
std::string decode_error(std::string_view body) {
  auto r = json::decode_text<T>(body);
  return r.ok() ? std::string("<ok>") : r.error();
}

TEST(WorkersRecords, StrictBodies) {
  EXPECT_EQ(decode_error<AuthLogoutInput>("{}"), "<ok>");
  EXPECT_EQ(decode_error<AuthLogoutInput>("[]"), "<ok>");
  EXPECT_EQ(decode_error<AuthLogoutInput>(R"({"session_token":"x"})").rfind("unknown field `session_token`, there are no fields", 0), 0u);
  EXPECT_EQ(decode_error<AuthLoginInput>("{}").rfind("missing field `account`", 0), 0u);
  EXPECT_EQ(decode_error<AuthLoginInput>(R"({"account":"a","password":"b","terminal_id":"t"})")
                .rfind("unknown field `terminal_id`, expected `account` or `password`", 0),
            0u);
  EXPECT_EQ(decode_error<AuthRecoveryVerifyInput>(R"(["a"])").rfind("invalid length 1, expected struct Input with 2 elements", 0), 0u);
  EXPECT_EQ(decode_error<WorkersCreateInput>(R"({"account":"a","password":"1","full_name":"f","role":"worker","is_active":true})")
                .rfind("unknown variant `worker`, expected one of `ADMIN`, `MANAGER`, `WORKER`", 0),
            0u);
  EXPECT_EQ(decode_error<WorkersUpdateInput>(R"({"worker_id":1,"avatar_key":null,"avatar_key":"01"})")
                .rfind("duplicate field `avatar_key`", 0),
            0u);
  auto upd = json::decode_text<WorkersUpdateInput>(R"({"worker_id":1,"avatar_key":null})");
  ASSERT_TRUE(upd.ok());
  EXPECT_TRUE(upd->avatar_key.has_value() && !upd->avatar_key->has_value());
  EXPECT_FALSE(json::decode_text<WorkersUpdateInput>(R"({"worker_id":1})")->avatar_key.has_value());
  EXPECT_EQ(decode_error<WorkersListInput>("[null,null,null,null,null,null,null,null]"), "<ok>");
  EXPECT_EQ(decode_error<WorkersListInput>(R"({"sort_by":"name"})")
                .rfind("unknown variant `name`, expected one of `worker_id`, `account`, `full_name`, `role`, `is_active`, "
                       "`created_at`, `updated_at`",
                       0),
            0u);
}

TEST(WorkersRecords, ContractDeclarations) {
  json::TsCollector c(json::TsConfig{"number"});
  EXPECT_EQ(json::ts_type<workers_Row>(c), "workers_Row");
  EXPECT_EQ(c.declarations().at("workers_Row"),
            "type workers_Row = { worker_id: number, tax_id: string, store_type: string, account: string, full_name: "
            "string, role: string, is_active: boolean, created_at: string, updated_at: string, avatar_key: string | null, };");
  json::ts_type<WorkerRole>(c);
  EXPECT_EQ(c.declarations().at("WorkerRole"), worker_role_ts_declaration());
  EXPECT_EQ(worker_role_ts_declaration(), R"(type WorkerRole = "ADMIN" | "MANAGER" | "WORKER";)");
  EXPECT_EQ(worker_role_ts_path(), "WorkerRole.ts");
  json::ts_type<AuthLoginOutput>(c);
  EXPECT_EQ(c.declarations().at("AuthLoginOutput").rfind("type AuthLoginOutput = { session_token: string, worker_id: number", 0), 0u)
      << c.declarations().at("AuthLoginOutput");
  json::ts_type<AuthAccountsInput>(c);
  EXPECT_EQ(c.declarations().at("AuthAccountsInput"), "type AuthAccountsInput = Record<symbol, never>;");
}

TEST(AvatarManifest, KeysOfTheBuiltInSet) {
  EXPECT_EQ(worker_avatar_key_set().size(), 210u);
  for (std::string ok : {"01", "50", "kids-costumes-6:01", "kitty-avatars-3:50", "pokemon:60"}) {
    auto r = validate_avatar_key(ok);
    ASSERT_TRUE(r.ok()) << ok;
    EXPECT_EQ(*r, std::optional<std::string>(ok));
  }
  for (std::string bad : {"pokemon:61", "kawaii-avatars-3:01", "POKEMON:01", " 01", "", "51"}) {
    auto r = validate_avatar_key(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, "invalid avatar_key");
  }
  EXPECT_EQ(*validate_avatar_key(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace velmora::workers
