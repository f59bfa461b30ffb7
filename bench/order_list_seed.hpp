#pragma once

// What a laundry shop holds, written straight into a shop database: its sales
// (lines and payments), tickets in store, clients and gift cards; and kept
// copies of seeded shops under /tmp, so a bench run again at the same size
// starts from the copy. The benchmarks' one source of shop data (in process
// and over HTTP).

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // Sales are numbered first_order_id.. on; their refunds `orders` after each.
  std::int64_t first_order_id = 1;
  std::string series = "A";
  // The sales spread evenly over [period_start, period_start + period_seconds) (unix time).
  std::int64_t period_start = 1640995200;  // 2022-01-01
  std::int64_t period_seconds = 94608000;  // three years
};

// One sale every ~95 s over 2022-2024, each of two ticket-sourced lines; every
// 3rd with a client (ids 1..5000), every 10th paid by card (with an approval
// reference), every 20th refunded, every 50th cancelled. The store's order
// sequence moves past the last id written. Runs inside the caller's
// transaction; the derived lists are the caller's. Failures throw.
void seed_order_list_sales(db::Connection& conn, const OrderListSeed& seed);

// A shop: its sales and, in the same tenant and store, the other rows a shop holds.
struct ShopSeed {
  OrderListSeed sales;
  std::int64_t tickets_in_store = 0;  // four lines (eight labels) each, numbered 1.., ids "t-000001".. on
  std::int64_t clients = 0;           // ids 1.. on; at least 5000 when the sales name clients
  std::int64_t gift_cards = 0;        // every status and expiry group large
};

// Clients first, then the sales, tickets in store and gift cards (see above).
// Inside the caller's transaction; derived lists (order groups, client names)
// are the caller's. Failures throw.
void seed_shop(db::Connection& conn, const ShopSeed& seed);

// The folder of the kept shops: VELMORA_BENCH_SHOPS, else /tmp/velmora-bench-shops.
std::filesystem::path kept_shops_folder();

// Fills `conn` (an in-memory shop database inside the caller's open write
// transaction, open again on return) with the shop kept as `key` (a bench's
// name and sizes): copied in when kept, else made by `seed` and then kept.
// Failures throw.
void seed_kept_shop(db::Connection& conn, const std::string& key, const std::function<void()>& seed);

}  // namespace velmora::bench
