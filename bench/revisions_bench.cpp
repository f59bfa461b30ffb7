// orders/refund and orders/adjustment on one order group of 20 documents
// among VELMORA_BENCH_ORDERS other sales (1,000,000 by default; the seeded
// shop is kept under /tmp for the next run). Each run
// is undone (savepoint) so every one meets the same group; prints p50/p99.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "order_list_seed.hpp"
#include "orders/revisions/adjustment.hpp"
#include "orders/ledger/invoice_numbering.hpp"
#include "orders/reads/document_links.hpp"
#include "orders/model/invoice_series.hpp"
#include "orders/revisions/refund_computation.hpp"
#include "orders/reads/order_groups.hpp"
#include "orders/model/order_hooks_test_support.hpp"
#include "orders/model/orders_test_support.hpp"
#include "orders/revisions/refund_order.hpp"
#include "orders/ledger/sale_writer.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/settings_kv.hpp"

namespace {

using namespace velmora;
using namespace velmora::orders;

// Seeding, lookups and revisions share this terminal. Its "B1" and "Centro" must agree with
// seed.tax_id and with the location literals in the queries below, or the group would be looked up
// under another shop than the seeded one.
const TerminalContext kTerminal{"B1", "laundry", "Centro", "term-1"};

std::int64_t order_count() { return bench::size_from_environment("VELMORA_BENCH_ORDERS", 1000000); }

using bench::must;

// Returns success without looking at the context or the clock, so a refund or adjustment that pays
// cash back is not held up by this hook.
Result<void> no_gate(crud::CrudContext&, const UtcClock&) { return {}; }
const OrderHooks kNoGate{.cash_shift_gate = &no_gate};

CheckoutItemInput goods(int i) {
  CheckoutItemInput in;
  *in.name = fmt::format("Prenda {}", i);
  in.price = "10.00";
  in.quantity = "5";
  return in;
}

// A snapshot of the group as current_of() found it. A revision can change the current document and
// its lines, which is why the seeding loop loads a new one on each pass.
struct Group {
  std::int64_t group_id = 0;
  std::int64_t current = 0;
  std::vector<std::int64_t> lines;  // the current document's order_item_ids
};

Group current_of(orders::testing::OrdersDb& db, std::int64_t group_id) {
  Group g;
  g.group_id = group_id;
  auto facts = must(load_order_group(*db.crud, kTerminal, "Centro", group_id), "group");
  g.current = facts.current_order_id;
  // The ids come back as one comma-joined text because db.one() yields a single value.
  auto ids = db.one(fmt::format("SELECT GROUP_CONCAT(order_item_id) FROM (SELECT order_item_id FROM order_items "
                                "WHERE location_name = 'Centro' AND order_id = {} ORDER BY order_item_id)",
                                g.current));
  // Cuts the text at each comma: "12,13" gives 12 with start moving to 3, then 13, where the
  // missing comma makes the end of the text the limit. An empty text leaves lines empty.
  std::size_t start = 0;
  while (start < ids.size()) {
    auto end = ids.find(',', start);
    if (end == std::string::npos) end = ids.size();
    g.lines.push_back(std::stoll(ids.substr(start, end - start)));
    start = end + 1;
  }
  return g;
}

// Read afresh for each body instead of being kept in Group, so the body carries the revision the
// group has when it is built.
std::uint64_t revision_of(orders::testing::OrdersDb& db, std::int64_t group_id) {
  return must(load_order_group(*db.crud, kTerminal, "Centro", group_id), "group").group_revision;
}

// Gives back one piece, all in cash: 10.00 is the price goods() sets for a piece, so the two must
// change together. The group must have at least one line, as the index is taken modulo their
// number.
OrderRefundBody one_back(orders::testing::OrdersDb& db, const Group& g, std::size_t line) {
  OrderRefundBody body;
  body.order_id = g.current;
  body.group_revision = static_cast<std::int64_t>(revision_of(db, g.group_id));
  // The index wraps: with eight lines, 11 picks the line at index 3.
  body.items = {{g.lines[line % g.lines.size()], "1"}};
  body.refund_cash_amount = "10.00";
  body.refund_card_amount = "0.00";
  return body;
}

// The remaining lines with one piece less of the first.
OrderAdjustmentBody one_less(orders::testing::OrdersDb& db, const Group& g) {
  auto source = must(load_revision_source(*db.crud, "Centro", g.current), "source");
  auto remaining = must(remaining_lines_of(*source), "remaining");
  OrderAdjustmentBody body;
  body.order_id = g.current;
  body.source_order_id = g.current;
  body.group_revision = static_cast<std::int64_t>(revision_of(db, g.group_id));
  bool lowered = false;
  for (const auto& line : remaining) {
    OrderRevisionItemInput in;
    in.order_item_id = line.order_item_id;
    in.name = line.name;
    in.price = format_money_cents(line.price);
    in.quantity = line.quantity;
    // Quantities are compared in hundredths: "5" is 500, becomes 400 and is written back as a
    // decimal. A line of one piece (100) is passed over so that no line drops to zero, and a
    // quantity that does not parse is left as it is.
    auto cents = parse_decimal_cents(line.quantity);
    if (!lowered && cents && *cents > 100) {
      in.quantity = format_money_cents(*cents - 100);
      lowered = true;
    }
    body.items.push_back(std::move(in));
  }
  body.discount_percentage = "0.00";
  body.fixed_discount_amount = "0.00";
  // Matches the one piece taken off above at 10.00, with no discount to spread over the lines.
  body.refund_cash_amount = "10.00";
  body.refund_card_amount = "0.00";
  return body;
}

// Takes its own copy because it sorts the samples. At least one is needed, since both the clamp
// and back() rely on a last element.
void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  // For 300 runs p50 is index 150 and p99 index 297 of the sorted times. The clamp keeps a q of 1
  // inside the vector.
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  std::printf("%-18s runs %4zu  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", name, ms.size(), at(0.50), at(0.99),
              ms.back());
}

}  // namespace

// Opens or seeds the shop, finds the measured group, then times the single reads and steps before
// the two whole operations, so a slow refund or adjustment can be traced to its part. The optional
// first argument is the number of runs for each measurement.
int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::int64_t n = order_count();
  auto started = std::chrono::steady_clock::now();
  orders::testing::OrdersDb db;
  RevisionCaller caller{kTerminal, 1};
  // The shop's sales (bench/order_list_seed), then the measured group: a sale
  // of 8 lines x 5 and 19 revisions. Kept under /tmp by size for the next run.
  bench::seed_kept_shop(db.conn, "revisions-" + std::to_string(n), [&] {
    // The kept shop is named by n alone, so what is written here should depend on no other input.
    must(preferences::seed_global_setting_defaults(*db.crud, "laundry"), "defaults");
    must(preferences::seed_location_setting_defaults(*db.crud, "Centro", "Tintoreria Sol", "A"), "store defaults");
    std::vector<std::string> keys{"orders", "catalog", "clients", "settings", "workers", "report", "administration",
                                  "printing"};
    must(save_global_setting(*db.crud, preferences::kEnabledCapabilitiesKey, preferences::capability_keys_json(keys)),
         "capabilities");
    bench::OrderListSeed seed;
    seed.tax_id = "B1";
    seed.orders = n;
    bench::seed_order_list_sales(db.conn, seed);
    std::vector<CheckoutItemInput> items;
    for (int i = 0; i < 8; ++i) items.push_back(goods(i));
    auto totals = compute_request_totals(items, {"21.00"}, {});
    if (!totals) throw std::runtime_error(totals.error());
    // Pays the sale exactly: 8 lines of 5 pieces at 10.00 make 400.00.
    SaleDocumentRequest sale{.items = items, .payments = {PaymentInput{PaymentMethod::Cash, "400.00", {}}}};
    auto written = must(write_sale_document(*db.crud, 1, sale, *totals, orders::testing::no_open_shift_hooks()), "sale");
    for (int i = 0; i < 19; ++i) {
      // The first sale's order id doubles as the id of its group, so it finds the current document
      // after every revision.
      Group g = current_of(db, written.order_id);
      // Passes 3, 7, 11 and 15 adjust and the other 15 refund. With eight lines, i % 8 is 3 or 7
      // only on adjusting passes, so the refunds leave those two lines alone.
      if (i % 4 == 3) {
        must(adjust_order(*db.crud, caller, one_less(db, g), kNoGate), "adjustment");
      } else {
        must(refund_order(*db.crud, caller, one_back(db, g, static_cast<std::size_t>(i)), kNoGate), "refund");
      }
    }
    // Run after the last insert, so that the query planner's statistics describe the full tables.
    db.exec("ANALYZE");
  });
  // The group is the one of the store's last document.
  const std::int64_t group_id = std::stoll(
      db.one("SELECT order_group_id FROM orders WHERE location_name = 'Centro' ORDER BY order_id DESC LIMIT 1"));
  // Committed, so that rolling a run back does not discard the prepared schema.
  db.exec("COMMIT");
  // The savepoints of the runs nest in this transaction, so releasing one does not commit.
  // IMMEDIATE takes the write lock here, which keeps that cost out of the first measured write.
  db.exec("BEGIN IMMEDIATE");
  std::printf("seeded %lld sales and a group of %s documents in %.1f s\n", static_cast<long long>(n),
              db.one(fmt::format("SELECT COUNT(*) FROM orders WHERE order_group_id = {}", group_id)).c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

  // Only op() lies between the two clock readings; setting and undoing the savepoint are not
  // counted.
  auto measure = [&](const char* name, const std::function<void()>& op) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      db.exec("SAVEPOINT bench");
      auto t0 = std::chrono::steady_clock::now();
      op();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      db.exec("ROLLBACK TO bench");
      // ROLLBACK TO undoes the changes but leaves the savepoint open. Without the release each run
      // would nest one level deeper.
      db.exec("RELEASE bench");
    }
    report(name, std::move(ms));
  };
  // The group and both bodies are built once and used by every run. This works only because each
  // run is rolled back: the document, lines and revision they name stay current.
  Group g = current_of(db, group_id);
  auto refund_body = one_back(db, g, 3);  // a line the revisions left whole
  auto adjustment_body = one_less(db, g);
  measure("group facts", [&] { must(load_order_group(*db.crud, kTerminal, "Centro", group_id), "group"); });
  measure("revision source", [&] { must(load_revision_source(*db.crud, "Centro", g.current), "source"); });
  measure("refund preview", [&] {
    must(preview_refund(*db.crud, kTerminal, OrderRefundPreviewBody{refund_body.order_id, refund_body.items, {}}),
         "preview");
  });
  // The rollback also takes back the issued number, so each run starts from the same point in the
  // series.
  measure("invoice number", [&] {
    must(issue_invoice_number(*db.crud, "Centro", InvoiceType::Refund, g.current, false, system_utc_clock()), "number");
  });
  measure("latest full invoice", [&] { must(find_latest_full_invoice(*db.crud, "Centro", g.current, 1 << 30), "latest"); });
  // "A" is the series given to Centro when its defaults were seeded, so a change there has to be
  // repeated here.
  measure("last sequence", [&] { must(last_invoice_sequence(*db.crud, "Centro", "A-R5"), "last"); });
  // As the actions answer: the operation, then the order detail of its group.
  measure("orders/refund", [&] {
    auto written = must(refund_order(*db.crud, caller, refund_body, kNoGate), "refund");
    must(reload_order_group_after_write(*db.crud, std::move(written), kNoGate), "detail");
  });
  measure("orders/adjustment", [&] {
    auto shown = must(adjust_order(*db.crud, caller, adjustment_body, kNoGate), "adjustment");
    must(reload_order_group_after_write(*db.crud, std::move(shown), kNoGate), "detail");
  });
  return 0;
}
