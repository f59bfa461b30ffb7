/*
 * Builds an in-memory shop with two locations and opens a transaction on it, so a test can use ctx
 * as soon as ClientsDb is constructed. commit and rollback both destroy ctx, and begin must run
 * before it is used again. A failing set-up step throws, which stops the test at the cause.
 */
#pragma once

// Test support: the shop schema in memory, the client-name derivation, and
// one open transaction of the tenant B12345678 at location Centro.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "clients/client_names.hpp"
#include "clients/clients_context.hpp"
#include "database/db_test_support.hpp"
#include "database/sqlite.hpp"
#include "tables/derived_tables.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::clients::testing {

struct ClientsDb {
  // Declared first and so destroyed last, after the context that works on its raw handle.
  db::Connection conn;
  crud::DerivedRegistry registry;
  std::unique_ptr<crud::CrudContext> ctx;
  ClientAmountsDue owed;  // what the test loader answers
  int loader_calls = 0;

  ClientsDb() : conn(db::testing::open_memory_shop()) {
    // The second tenant lets a test call begin with another tax id; it gets no time zone row.
    exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','Centro'),"
         "('B99999999','laundry','Centro');");
    exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) "
         "VALUES ('B12345678','laundry','Centro','timezone','Europe/Madrid');");
    auto built = crud::make_shop_derived_registry(crud::shop_schema_registry(), nullptr, &rebuild_client_names);
    if (!built) throw std::runtime_error(app_error_display(built.error()));
    // Must be filled before begin, which passes its address to the context.
    registry = std::move(*built);
    begin();
  }

  void begin(const std::string& tax_id = "B12345678") {
    exec("BEGIN IMMEDIATE;");
    auto opened = crud::open_crud_context(conn.raw(), TerminalContext{tax_id, "laundry", "Centro", "term-1"},
                                          crud::shop_schema_registry(), &registry);
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    ctx = std::make_unique<crud::CrudContext>(std::move(*opened));
  }
  // Flushes the derived rows and commits, as an entry transaction ends.
  void commit() {
    // Flushed before COMMIT, so the derived rows belong to the same transaction as their sources.
    auto flushed = crud::flush_derived_outputs(*ctx);
    if (!flushed) throw std::runtime_error(app_error_display(flushed.error()));
    exec("COMMIT;");
    ctx.reset();
  }
  void rollback() {
    exec("ROLLBACK;");
    ctx.reset();
  }

  ClientsContext clients() {
    // Ignores the ids it is given and counts its calls. It captures this, so the result must not
    // outlive the fixture.
    return ClientsContext{*ctx, [this](crud::CrudContext&, const std::vector<std::int64_t>&) -> Result<ClientAmountsDue> {
                            ++loader_calls;
                            return owed;
                          }};
  }

  static void check(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }
  void exec(const std::string& sql) { check(conn.exec(sql)); }

  std::string one(const std::string& sql) { return db::testing::first_text(conn, sql); }
};

inline std::string code_of(const AppError& e) { return std::string(e.code.code); }

}  // namespace velmora::clients::testing
