/*
 * Writes test rows as SQL under the fixed tax id 'B1' and store type 'laundry'. Lines and taxes go
 * to Centro, so they belong to orders of that location. Texts are placed between single quotes in
 * the statement and must not contain any themselves.
 */
#pragma once

// Test support of the printed order documents: the orders fixture with the
// store settings the receipts read, and writers of lines and tax lines.

#include <string>

#include <fmt/format.h>

#include "orders/model/orders_test_support.hpp"

namespace velmora::orders::testing {

// Starts with a complete set of issuer settings in two locations, so a test can blank one value
// and see its effect alone.
struct ReceiptsDb : OrdersDb {
  ReceiptsDb() {
    for (const char* location : {"Centro", "Norte"}) {
      store_setting(location, "shop_name", "Lavandería Sol");
      store_setting(location, "timezone", "Europe/Madrid");
      store_setting(location, "invoice_issuer_name", "Sol SL");
      store_setting(location, "invoice_issuer_address", "Calle Mayor 2");
      store_setting(location, "invoice_issuer_postal_code", "28001");
      store_setting(location, "invoice_issuer_city", "Madrid");
    }
  }
  void store_setting(const std::string& location, const std::string& key, const std::string& value) {
    // Replacing lets a test overwrite what the constructor stored. An empty value leaves a row
    // with empty text and does not delete it.
    exec(fmt::format("INSERT OR REPLACE INTO store_settings (tax_id, store_type, location_name, key, value) VALUES "
                     "('B1', 'laundry', '{}', '{}', '{}')",
                     location, key, value));
  }
  // A goods line of `cents` for one piece.
  void line(std::int64_t order_id, const std::string& name, std::int64_t cents,
            const std::string& ticket = "NULL") {
    // With a quantity of 1, price, subtotal and total are all the same amount. The ticket goes in
    // unquoted, so the default becomes SQL NULL and a text value has to bring its own quotes.
    exec(fmt::format("INSERT INTO order_items (tax_id, store_type, location_name, order_id, name, price, quantity, "
                     "tax_rate, line_subtotal, line_total_amount, source_ticket_number) VALUES ('B1', 'laundry', "
                     "'Centro', {}, '{}', {}, 1, 21, {}, {}, {})",
                     order_id, name, cents, cents, cents, ticket));
  }
  void tax(std::int64_t order_id, std::int64_t base, std::int64_t amount) {
    // Amounts are in cents and the rate is fixed at 21; nothing checks that the two agree.
    exec(fmt::format("INSERT INTO order_tax_breakdown (tax_id, store_type, location_name, order_id, tax_rate, "
                     "taxable_base, tax_amount) VALUES ('B1', 'laundry', 'Centro', {}, 21, {}, {})",
                     order_id, base, amount));
  }
  void client(std::int64_t order_id) {
    // Changes an existing order, so it must be added first. Only the order id is matched.
    exec(fmt::format("UPDATE orders SET client_name = 'Ana', client_tax_id = '12345678Z', client_address = 'Calle 1', "
                     "tax_type = 'iva' WHERE order_id = {}",
                     order_id));
  }
};

}  // namespace velmora::orders::testing
