#pragma once

// Test support: the shop in memory with two stores of one tenant (Centro in
// Madrid time) and a second tenant, an open transaction at Centro, a fixed
// clock, and writers of cards and documents.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "gift_cards/gift_cards_context.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::gift_cards::testing {

inline constexpr const char* kTaxId = velmora::testing::kShopTaxId;

inline UtcDateTime utc(const char* text) {
  auto at = parse_timestamp_text(text);
  if (!at) throw std::runtime_error(std::string("bad time ") + text);
  return *at;
}

inline std::string seed_sql() {
  return fmt::format(
      "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('{0}','laundry','Centro'),"
      "('{0}','laundry','Norte'),('B99999999','laundry','Centro');"
      "INSERT INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
      "('{0}','laundry','Centro','timezone','Europe/Madrid'),('{0}','laundry','Norte','timezone','Atlantic/Canary'),"
      "('B99999999','laundry','Centro','timezone','Europe/Madrid');",
      kTaxId);
}

struct GiftCardsDb {
  velmora::testing::ShopDb shop{velmora::testing::ShopStorage::Memory, seed_sql()};
  crud::CrudContext crud = shop.context();
  // 2025-03-10 at noon in Madrid.
  UtcDateTime now = utc("2025-03-10 11:00:00");

  GiftCardsContext ctx() {
    return GiftCardsContext{crud, fixed_utc_clock(now)};
  }
  void exec(const std::string& sql) { shop.exec(sql); }
  std::string one(const std::string& sql) { return shop.one(sql); }

  // A stored card; `extra` names further columns and `values` their SQL values.
  void card(const std::string& number, std::int64_t cents, const std::string& status = "active",
            const std::string& expires_at = "NULL", const std::string& created_at = "2025-01-01 09:00:00",
            const std::string& tax_id = kTaxId) {
    exec(fmt::format("INSERT INTO gift_cards (tax_id, store_type, card_number, amount, status, expires_at, created_at, "
                     "updated_at) VALUES ('{}', 'laundry', '{}', {}, '{}', {}, '{}', '{}');",
                     tax_id, number, cents, status, expires_at == "NULL" ? "NULL" : "'" + expires_at + "'",
                     created_at, created_at));
  }
  // A document of the tenant.
  void order(const std::string& location, std::int64_t order_id, const std::string& number,
             const std::string& invoice_type = "simplified") {
    exec(fmt::format(
        "INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
        "total_amount, invoice_type, order_status, order_group_id, created_at) VALUES ('{}', 'laundry', '{}', "
        "'term-1', {}, '{}', 1000, 1000, '{}', 'completed', {}, '2025-03-01 10:00:00');",
        kTaxId, location, order_id, number, invoice_type, order_id));
  }
  std::string status_of(const std::string& number) {
    return one("SELECT status FROM gift_cards WHERE card_number = '" + number + "'");
  }
};

}  // namespace velmora::gift_cards::testing
