#pragma once

// Test support: a shop database in memory with one location, one terminal,
// the shop name and workers, an open transaction and the workers context.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tables/shop_schema.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "database/db_test_support.hpp"
#include "shop/worker_password.hpp"
#include "workers/workers_context.hpp"
#include "workers/workers_tables.hpp"

namespace velmora::workers::testing {

inline constexpr int kTestCost = 4;  // bcrypt cost for fixtures only
inline const TerminalContext kTerminal{"B12345678", "laundry", "Centro", "term-1"};
inline const std::string kApiKey = "KEY-ONE";

struct ShopFixture {
  db::testing::TempDir dir;
  db::Connection conn;
  std::unique_ptr<crud::CrudContext> crud;
  std::unique_ptr<WorkersContext> ctx;

  static db::Connection open_memory() {
    auto c = db::Connection::open(":memory:", 6);
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }

  ShopFixture() : conn(open_memory()) {
    run(db::register_natural_collation(conn));
    run(db::create_schema(conn));
    exec("PRAGMA foreign_keys = ON;");
    for (const auto* tax : {"B12345678", "B99999999"}) {
      std::string t = tax;
      exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('" + t + "', 'laundry', 'Centro');");
    }
    exec("INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, is_host) "
         "VALUES ('B12345678', 'laundry', 'Centro', 'term-1', 'Caja 1', 'KEY-ONE', 1), "
         "('B12345678', 'laundry', 'Centro', 'term-2', 'Caja 2', 'KEY-TWO', 0);");
    exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) "
         "VALUES ('B12345678', 'laundry', 'Centro', 'shop_name', 'Lavandería Sol');");
    exec("BEGIN IMMEDIATE;");
    auto opened = crud::open_crud_context(
        conn.raw(), crud::CrudScope{kTerminal.tax_id, kTerminal.store_type, kTerminal.location_name, kTerminal.terminal_id},
        crud::shop_schema_registry());
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    crud = std::make_unique<crud::CrudContext>(std::move(*opened));
    ctx = std::make_unique<WorkersContext>(WorkersContext{*crud, dir.path, system_utc_clock(), kTestCost, "", {}});
    ctx->password_cost = kTestCost;
    ctx->support_recovery_secret = "test-support-secret";
  }

  static void run(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }
  void exec(const std::string& sql) { run(conn.exec(sql)); }

  std::string one(const std::string& sql) { return db::testing::first_text(conn, sql); }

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
    return SignedInSession{kTerminal.tax_id, kTerminal.store_type, kTerminal.location_name, kTerminal.terminal_id,
                           "token", worker_id, role};
  }
};

inline std::string code_of(const AppError& e) { return std::string(e.code.code); }

}  // namespace velmora::workers::testing
