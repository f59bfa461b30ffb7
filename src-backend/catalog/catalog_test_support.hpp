#pragma once

// Test support: a shop database in memory with two locations of one tenant,
// their catalog store settings, an open write transaction and the engine's
// context of the location Centro.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/json_codec.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "tables/crud_context.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::catalog::testing {

struct CatalogFixture {
  db::Connection conn;
  std::unique_ptr<crud::CrudContext> centro;
  std::unique_ptr<crud::CrudContext> norte;

  static db::Connection open_memory() {
    auto c = db::Connection::open(":memory:", 6);
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }

  explicit CatalogFixture(const std::string& region = "ES") : conn(open_memory()) {
    run(db::register_natural_collation(conn));
    run(db::create_schema(conn));
    exec("PRAGMA foreign_keys = ON;");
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
    exec("BEGIN IMMEDIATE;");
    centro = open("Centro");
    norte = open("Norte");
  }

  std::unique_ptr<crud::CrudContext> open(const std::string& location) {
    auto opened = crud::open_crud_context(conn.raw(), crud::CrudScope{"B12345678", "laundry", location, "term-1"},
                                          crud::shop_schema_registry());
    if (!opened) throw std::runtime_error(app_error_display(opened.error()));
    return std::make_unique<crud::CrudContext>(std::move(*opened));
  }

  crud::CrudContext& ctx() { return *centro; }

  static void run(TextResult<void> r) {
    if (!r) throw std::runtime_error(r.error());
  }
  void exec(const std::string& sql) { run(conn.exec(sql)); }

  std::string one(const std::string& sql) {
    auto st = db::Statement::prepare(conn, sql);
    if (!st) throw std::runtime_error(st.error());
    auto has = st->step();
    if (!has || !*has) return "<none>";
    return st->column_is_null(0) ? "<null>" : st->column_text(0);
  }
};

// A request body decoded as the pipeline does.
template <class T>
T body(std::string_view json) {
  auto decoded = json::decode_request_body<T>(json);
  if (!decoded) throw std::runtime_error(app_error_display(decoded.error()));
  return std::move(*decoded);
}

}  // namespace velmora::catalog::testing
