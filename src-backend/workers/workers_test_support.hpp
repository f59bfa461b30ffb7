#pragma once

// Test support of the workers feature: the shared shop fixture seeded with
// two tenants' locations, two terminals and the shop name, and the workers
// context over its shop context.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shop/shop_test_support.hpp"
#include "shop/worker_password.hpp"
#include "workers/workers_context.hpp"
#include "workers/workers_tables.hpp"

namespace velmora::workers::testing {

inline constexpr int kTestCost = 4;  // bcrypt cost for fixtures only
inline const TerminalContext kTerminal{"B12345678", "laundry", "Centro", "term-1"};
inline const std::string kApiKey = "KEY-ONE";

inline constexpr const char* kWorkersSeedSql =
    "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
    "('B12345678', 'laundry', 'Centro'), ('B99999999', 'laundry', 'Centro');"
    "INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, is_host) "
    "VALUES ('B12345678', 'laundry', 'Centro', 'term-1', 'Caja 1', 'KEY-ONE', 1), "
    "('B12345678', 'laundry', 'Centro', 'term-2', 'Caja 2', 'KEY-TWO', 0);"
    "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) "
    "VALUES ('B12345678', 'laundry', 'Centro', 'shop_name', 'Lavandería Sol');";

struct ShopFixture : velmora::testing::ShopDb {
  std::unique_ptr<crud::CrudContext> crud;
  std::unique_ptr<WorkersContext> ctx;

  ShopFixture() : ShopDb(velmora::testing::ShopStorage::Memory, kWorkersSeedSql) {
    crud = std::make_unique<crud::CrudContext>(context(kTerminal));
    ctx = std::make_unique<WorkersContext>(
        WorkersContext{*crud, dir.path, system_utc_clock(), kTestCost, "test-support-secret", {}});
  }

  // A worker with a credentials row; answers its id.
  std::int64_t add_worker(const std::string& account, const std::string& role, bool active = true,
                          const std::string& password = "1234", const std::string& tax_id = "B12345678") {
    auto hash = hash_worker_password(password, kTestCost);
    exec("INSERT INTO workers (tax_id, store_type, account, full_name, role, is_active) VALUES ('" + tax_id +
         "', 'laundry', '" + account + "', 'Name " + account + "', '" + role + "', " + (active ? "1" : "0") + ");");
    std::int64_t id = std::stoll(one("SELECT max(worker_id) FROM workers"));
    exec("INSERT INTO worker_credentials (worker_id, password_hash) VALUES (" + std::to_string(id) + ", '" + *hash +
         "');");
    return id;
  }

  AuthenticatedTerminal terminal() const { return AuthenticatedTerminal{kTerminal, kApiKey}; }

  SignedInSession session_of(std::int64_t worker_id, WorkerRole role) const {
    return SignedInSession{kTerminal, "token", worker_id, role};
  }
};

inline std::string code_of(const AppError& e) { return std::string(e.code.code); }

}  // namespace velmora::workers::testing
