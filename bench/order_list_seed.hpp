#pragma once

// Sales of a laundry written straight into a shop database: the orders list's
// benchmark data (in process and over HTTP).

#include <cstdint>
#include <string>

#include "database/sqlite.hpp"

namespace velmora::bench {

struct OrderListSeed {
  std::string tax_id;
  std::string store_type = "laundry";
  std::string location_name = "Centro";
  std::string terminal_id = "term-1";
  std::int64_t cashier_worker_id = 1;
  std::int64_t orders = 1000000;
};

// One sale every ~95 s over 2022-2024, each of two ticket-sourced lines; every
// 3rd with a client, every 10th paid by card, every 20th refunded, every 50th
// cancelled. Runs inside the caller's transaction; the derived lists are the
// caller's. Failures throw.
void seed_order_list_sales(db::Connection& conn, const OrderListSeed& seed);

}  // namespace velmora::bench
