/*
 * Gives catalog tests two engine contexts, Centro and Norte, over one connection, so a test can
 * write at one location and check that the other is untouched. The constructor seeds each
 * location, then begins the transaction, then opens the contexts. Setup and decoding failures
 * throw, so a test body deals only with the results of the calls it checks.
 */
#pragma once

// Test support: a shop database in memory with two locations of one tenant,
// their catalog store settings, an open write transaction and the engine's
// context of the location Centro.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/json_codec.hpp"
#include "database/db_test_support.hpp"
#include "tables/crud_context.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::catalog::testing {

struct CatalogFixture : db::testing::MemoryShopDatabase {
  std::unique_ptr<crud::CrudContext> centro;
  std::unique_ptr<crud::CrudContext> norte;

  explicit CatalogFixture(const std::string& region = "ES") {
    for (const char* loc : {"Centro", "Norte"}) {
      std::string l = loc;
      exec("INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678','laundry','" + l + "');");
      const std::pair<const char*, std::string> settings[] = {{"tax_rate", "21.00"},
                                                              {"tax_rates", "[\"21.00\"]"},
                                                              {"store_region", region},
                                                              {"active_price_list_id", ""}};
      for (const auto& [key, value] : settings) {
        exec("INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
             "('B12345678','laundry','" + l + "','" + key + "','" + value + "');");
      }
    }
    // IMMEDIATE takes SQLite's write lock here rather than at the first write. It follows the seed
    // inserts, which are therefore not part of this transaction.
    exec("BEGIN IMMEDIATE;");
    centro = open("Centro");
    norte = open("Norte");
  }

  // Works for a location without seeded rows too, as with Sur in the categories tests. The context
  // uses the fixture's connection, so it must not outlive the fixture.
  std::unique_ptr<crud::CrudContext> open(const std::string& location) {
    auto opened = crud::open_crud_context(conn.raw(), TerminalContext{"B12345678", "laundry", location, "term-1"},
                                          crud::shop_schema_registry());
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    return std::make_unique<crud::CrudContext>(std::move(*opened));
  }

  crud::CrudContext& ctx() { return *centro; }
};

// A request body decoded as the pipeline does.
template <class T>
T body(std::string_view json) {
  auto decoded = json::decode_request_body<T>(json);
  if (!decoded) throw std::runtime_error(app_error_display(decoded.error()));
  return std::move(*decoded);
}

}  // namespace velmora::catalog::testing
