/*
 * Checks `in_store_ticket_stats` in two ways: against totals small enough to add by hand, and
 * against a second computation that decodes and prices the stored lines one at a time.
 * `VariedShop` fills a test database with two stores' tickets, and `expect_as_priced` runs both
 * computations on it, for one store or the whole tenant, comparing either the figures or the
 * errors. Tests that need unusual rows change them by SQL after the shop is built and before the
 * comparison.
 */
#include "open_orders/in_store_figures.hpp"

#include <gtest/gtest.h>

#include "base/money.hpp"
#include "catalog/garment_icons.hpp"
#include "open_orders/open_orders_tables.hpp"
#include "open_orders/open_orders_test_support.hpp"
#include "open_orders/ticket_dates.hpp"
#include "open_orders/ticket_lines.hpp"
#include "open_orders/ticket_writes.hpp"
#include "tables/rows/store_settings.hpp"

namespace velmora::open_orders {
namespace {

using testing::body;
using testing::line;
using testing::TicketsDb;
namespace oo = rows::open_orders_col;

// Two tickets in Centro and one in Norte, where only Norte has a ten-day limit, so the stores must
// differ in what is late.
TEST(InStoreFigures, PerStore) {
  TicketsDb t;
  t.store_setting("Norte", "long_uncollected_days", "10");
  t.create(1, "[" + line("Camisa", "3.00", "3") + "," + line("Edredón", "10.00", "2.5") + "]");
  testing::check(create_open_order(
      t.norte_ctx, t.session,
      body<OpenOrdersCreateInput>(R"({"open_order_id":")" + TicketsDb::ticket_id(2) + R"(","items":[)" +
                                  line("Abrigo", "8.00", "2") + "]}")));
  // The third drop-off is Centro's second, as ticket numbers run per store; the `order_id` update
  // below finds it as number 2.
  t.create(3, "[" + line("Falda", "5.00", "1") + "]");
  // Twenty days in the store: long uncollected only where ten days count.
  t.exec("UPDATE open_orders SET created_at = '2026-02-18 10:00:00';");
  // The sale goes in first, so the `order_id` set on the ticket next names a stored order.
  t.exec("INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
         "total_amount, invoice_type, order_status, order_group_id) VALUES "
         "('B12345678','laundry','Centro','term-1',7,'T-F2-0000007',413,500,'simplified','completed',7);");
  // A ticket paid at drop-off still counts as a ticket and with its piece, but adds nothing to the
  // estimate.
  t.exec("UPDATE open_orders SET order_id = 7 WHERE ticket_number = 2 AND location_name = 'Centro';");

  // Centro has 3 x 3.00 + 2.5 x 10.00 = 34.00 unpaid and Norte 2 x 8.00 = 16.00, so 50.00; the
  // paid 5.00 stays out. Pieces are 3 + 2.5 + 2 + 1 = 8.50, and of those only Norte's 2 are late.
  auto all = testing::check(in_store_ticket_stats(t.centro, std::nullopt, t.ctx.clock));
  EXPECT_EQ(all, (InStoreTicketStats{3, "8.50", "50.00", 1, "2.00"}));
  auto centro = testing::check(in_store_ticket_stats(t.centro, "Centro", t.ctx.clock));
  EXPECT_EQ(centro, (InStoreTicketStats{2, "6.50", "34.00", 0, "0.00"}));
  // One store's unreadable setting refuses the figures of the whole tenant, not just that store's
  // share.
  t.store_setting("Norte", "long_uncollected_days", "ten");
  auto bad = in_store_ticket_stats(t.centro, std::nullopt, t.ctx.clock);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().detail, "long_uncollected_days must be a number");
}

// The figures as pricing each stored line gives them: every line decoded,
// its pieces added and, on an unpaid ticket, its priced total.
Result<InStoreTicketStats> priced_one_by_one(crud::CrudContext& ctx, std::optional<std::string_view> location,
                                             const UtcClock& clock) {
  const FilterNode base = location ? at_store<open_orders_Row>(*location) : f::all();
  crud::RowQuery settings;
  settings.filter = f::eq(rows::store_settings_col::key, boost::json::value("long_uncollected_days"));
  if (location) settings.filter = f::all({settings.filter, at_store<rows::store_settings_Row>(*location)});
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_store_settings_rows(ctx, settings));
  // A day limit holds for its own store only, so each settings row becomes a filter that ties the
  // store to its cutoff. A store without a row adds no filter.
  std::vector<FilterNode> stores;
  for (const auto& row : rows) {
    // A value that is not a number ends the computation here, before any line is read.
    VELMORA_ASSIGN_OR_RETURN(auto cutoff, long_uncollected_cutoff("long_uncollected_days", row.value, clock));
    stores.push_back(f::all({at_store<open_orders_Row>(row.location_name), long_uncollected_filter(cutoff)}));
  }
  const FilterNode late = f::all({base, f::any(std::move(stores))});
  // Adds the pieces, in hundredths, of the lines whose tickets pass the filter. Given an
  // `estimate`, the same walk also prices each line into it.
  auto pieces_of = [&](const FilterNode& tickets, WideAmount* estimate) -> Result<std::string> {
    WideAmount pieces = 0;
    VELMORA_TRY(fold_open_order_items(ctx, ticket_related_filter(tickets), [&](const open_order_items_Row& row) -> Result<void> {
      // Decoded even when only pieces are asked for, so an unknown unit is refused in either case.
      VELMORA_ASSIGN_OR_RETURN(auto unit, catalog::decode_item_unit_column(row.unit));
      // A measured line is one garment whatever its weight or area, so it adds 100; a line of 2.5
      // pieces adds 250.
      pieces += is_measured(unit) ? 100 : parse_decimal_cents(row.quantity).value();
      if (estimate) {
        VELMORA_ASSIGN_OR_RETURN(auto priced, priced_line_from_ticket_item(row));
        *estimate += priced.line.line_total_amount.value;
      }
      return {};
    }));
    // Hundredths of a piece take the same two-decimal form as cents: 850 is written 8.50.
    return format_money_wide(pieces);
  };
  InStoreTicketStats out;
  VELMORA_ASSIGN_OR_RETURN(out.ticket_count, count_open_orders_rows(ctx, base));
  VELMORA_ASSIGN_OR_RETURN(out.piece_count, pieces_of(base, nullptr));
  VELMORA_ASSIGN_OR_RETURN(out.long_uncollected_ticket_count, count_open_orders_rows(ctx, late));
  VELMORA_ASSIGN_OR_RETURN(out.long_uncollected_piece_count, pieces_of(late, nullptr));
  WideAmount estimate = 0;
  // Unpaid tickets are a narrower set than `base`, so the estimate needs a walk of its own; the
  // piece text it returns is dropped.
  VELMORA_TRY(pieces_of(f::all({base, f::is_null(oo::order_id)}), &estimate));
  out.estimated_total = WideCents{estimate};
  return out;
}

// Tickets in both stores whose lines run through prices, quantities, units,
// discounts and rates that round every way (halves of a cent on the goods and
// on the discount among them); some paid, some long uncollected.
struct VariedShop {
  TicketsDb t;
  VariedShop() {
    t.store_setting("Centro", "tax_rates", R"(["21.00","10.00","4.00","0.00"])");
    t.store_setting("Norte", "tax_rates", R"(["21.00","10.00","4.00","0.00"])");
    t.store_setting("Norte", "long_uncollected_days", "10");
    const std::int64_t kilos = t.add_item("Edredón", 900, "kg");
    const std::int64_t metres = t.add_item("Alfombra", 1250, "m2", "10");
    const std::vector<std::string> prices{"0.00", "0.01", "0.02", "0.05", "0.50", "3.33", "19.99", "123.45", "7.07"};
    const std::vector<std::string> quantities{"1", "3", "0.5", "1.15", "2.5", "0.37", "0.01", "0.1", "12"};
    const std::vector<std::string> discounts{"", "12.5", "33.33", "25", "50", "100", "7.77", "0.01"};
    const std::vector<std::string> rates{"21", "10", "4", "0"};
    std::vector<std::string> lines;
    // The loops make 9 x 9 = 81 lines, and `n` picks the rest by remainder. Eight discounts
    // against nine quantities shift the pairing from price to price, while four rates divide
    // eight, so a given discount meets the same rate each time.
    std::size_t n = 0;
    for (const auto& price : prices) {
      for (const auto& quantity : quantities) {
        const auto& discount = discounts[n % discounts.size()];
        std::string more = fmt::format(R"(,"tax_rate":"{}")", rates[n % rates.size()]);
        if (!discount.empty()) more += fmt::format(R"(,"line_discount_percentage":"{}")", discount);
        const bool centro = (n / 5 + 1) % 3 != 0;  // the ticket's store, as below: the items are Centro's
        if (n % 7 == 3 && centro) more += fmt::format(R"(,"item_id":{})", n % 2 ? kilos : metres);
        lines.push_back(line(fmt::format("Prenda {}", n), price, quantity, more));
        ++n;
      }
    }
    int ticket = 0;
    // Five lines to a ticket give 16 full tickets and a seventeenth with the one line left, hence
    // the `std::min`.
    for (std::size_t i = 0; i < lines.size(); i += 5) {
      std::string items = "[";
      for (std::size_t k = i; k < std::min(lines.size(), i + 5); ++k) items += (k > i ? "," : "") + lines[k];
      items += "]";
      ++ticket;
      // Must choose the store by the same rule as `centro` above, or a line would name an item of
      // the other store.
      auto& ctx = ticket % 3 == 0 ? t.norte_ctx : t.ctx;
      testing::check(create_open_order(ctx, t.session,
                                       body<OpenOrdersCreateInput>(fmt::format(R"({{"open_order_id":"{}","items":{}}})",
                                                                               TicketsDb::ticket_id(ticket), items))));
    }
    // Backdates even numbers in both stores, though only Norte's limit of ten days makes them
    // late.
    t.exec("UPDATE open_orders SET created_at = '2026-02-18 10:00:00' WHERE ticket_number % 2 = 0;");
    t.exec("INSERT INTO orders (tax_id, store_type, location_name, terminal_id, order_id, invoice_number, subtotal, "
           "total_amount, invoice_type, order_status, order_group_id) VALUES "
           "('B12345678','laundry','Centro','term-1',7,'T-F2-0000007',413,500,'simplified','completed',7);");
    // Pays Centro's numbers 1, 5 and 9, which are odd and so not backdated.
    t.exec("UPDATE open_orders SET order_id = 7 WHERE location_name = 'Centro' AND ticket_number % 4 = 1;");
  }
};

void expect_as_priced(TicketsDb& t, std::optional<std::string_view> location) {
  SCOPED_TRACE(std::string(location.value_or("every store")));
  auto summed = in_store_ticket_stats(t.centro, location, t.ctx.clock);
  auto priced = priced_one_by_one(t.centro, location, t.ctx.clock);
  // Both must answer or both refuse before anything else is compared. The message is built only
  // when this check fails, and then exactly one side has an error to show.
  ASSERT_EQ(summed.ok(), priced.ok()) << app_error_display(summed.ok() ? priced.error() : summed.error());
  if (!priced.ok()) {
    EXPECT_EQ(summed.error().code, priced.error().code);
    EXPECT_EQ(summed.error().detail, priced.error().detail);
    return;
  }
  EXPECT_EQ(*summed, *priced);
}

TEST(InStoreFigures, SummedAsEachLinePriced) {
  VariedShop shop;
  auto& t = shop.t;
  for (auto location : {std::optional<std::string_view>{}, std::optional<std::string_view>{"Centro"},
                        std::optional<std::string_view>{"Norte"}}) {
    expect_as_priced(t, location);
  }
  auto all = testing::check(in_store_ticket_stats(t.centro, std::nullopt, t.ctx.clock));
  // Two empty sums would agree as well, so the data must really hold late tickets and priced
  // lines.
  EXPECT_GT(all.long_uncollected_ticket_count, 0);
  EXPECT_GT(all.estimated_total.value, 0);
}

// Stored values no write makes: the figures still come out as pricing each
// line gives them, a refusal included.
TEST(InStoreFigures, LinesOutsideThePlainShape) {
  struct Case {
    const char* what;
    const char* update;
  };
  // Each entry is the SET clause put on one stored line. The first two quantities lie on either
  // side of half a hundredth, 0.005.
  const Case cases[] = {
      {"a quantity of less than a hundredth", "quantity = 0.006"},
      {"a quantity rounding to none", "quantity = 0.004"},
      {"a quantity beyond the summed bounds", "quantity = 12000000"},
      {"a fractional hundredth of a discount", "line_discount_percentage = 12.345"},
      {"a price stored as text", "price = 'x'"},
      {"a negative price", "price = -5"},
      {"a discount over a hundred", "line_discount_percentage = 100.5"},
      {"an unknown unit", "unit = 'litre'"},
      {"a rate stored as text", "tax_rate = 'iva'"},
      {"a price whose sum passes 64 bits", "price = 9223372036854775807, quantity = 1, line_discount_percentage = 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new shop for each case, so one case's stored value cannot reach the next.
    VariedShop shop;
    shop.t.exec(fmt::format("UPDATE open_order_items SET {} WHERE open_order_item_id = 12;", c.update));
    expect_as_priced(shop.t, std::nullopt);
    expect_as_priced(shop.t, "Centro");
  }
}

// Lines at the bounds the statement sums, so many that their totals pass
// 64 bits (as a shop without the money bound could store them): the
// estimate is written whole, as pricing each line gives it.
TEST(InStoreFigures, PlainLinesSummedPast64Bits) {
  VariedShop shop;
  // Each line comes to 9999999999 x 90000, about 9.0e14, and 10300 of them to about 9.27e18, just
  // over the 64-bit limit of about 9.22e18. Ticket 2 is not among the paid ones, so the lines
  // enter the estimate; positions from 101 keep clear of its own.
  shop.t.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10300) "
      "INSERT INTO open_order_items (tax_id, store_type, location_name, open_order_id, name, price, quantity, "
      "tax_rate, position, first_label_number, last_label_number) "
      "SELECT tax_id, store_type, location_name, open_order_id, 'Alfombra', 9999999999, 90000, 21, 100 + i, 1, 1 "
      "FROM open_orders, n WHERE ticket_number = 2 AND location_name = 'Centro';");
  auto all = testing::check(in_store_ticket_stats(shop.t.centro, std::nullopt, shop.t.ctx.clock));
  EXPECT_GT(all.estimated_total.value, WideAmount{INT64_MAX});
  expect_as_priced(shop.t, std::nullopt);
  expect_as_priced(shop.t, "Centro");
}

}  // namespace
}  // namespace velmora::open_orders
