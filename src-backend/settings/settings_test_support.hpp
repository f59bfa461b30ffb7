#pragma once

// Test support of the settings feature: the smallest initialisation body that
// passes the checks, the initialisation entry, and the host terminal the
// settings fixtures start from.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "database/entry_transaction.hpp"
#include "tables/crud_context.hpp"
#include "tables/rows/terminals.hpp"
#include "settings/locations.hpp"
#include "settings/shop_init.hpp"

namespace velmora::settings::testing {

inline InitBody minimal_init_body() {
  InitBody body;
  body.tax_id = "B12345678";
  body.store_type = "laundry";
  body.location_name = "Centro";
  body.terminal_name = "Caja 1";
  body.device_uuid = "device-1";
  body.shop_name = "Sol";
  body.admin_account = "admin";
  body.admin_password = body.admin_password_confirm = "1234";
  body.language = preferences::UiLanguage::Es;
  body.store_region = "ES";
  return body;
}

// The initialisation in its own write transaction, as the route runs it.
inline Result<TerminalActivationData> initialise_shop_entry(db::Connection& conn, const InitInput& input) {
  return db::run_entry_transaction(conn, db::OperationKind::UnrecordedWrite,
                                   [&input](db::Connection& c) { return initialise_shop(c, input); });
}

// The location "Centro" and its host terminal "host-1", without settings rows.
inline void add_host_terminal(crud::CrudContext& ctx) {
  ASSERT_TRUE(create_store_location(ctx, {"Centro", {}}).ok());
  rows::terminals_Changes host{};
  host.location_name = "Centro";
  host.terminal_id = "host-1";
  host.terminal_name = "Caja host";
  host.api_key = std::optional<std::string>("B12345678_202401010000HOSTKEY");
  host.is_host = true;
  ASSERT_TRUE(rows::insert_terminals_row(ctx, std::move(host)).ok());
}

}  // namespace velmora::settings::testing
