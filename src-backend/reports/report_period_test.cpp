// Store-local times, bucket keys and axes; the shaping of the trend and the
// collections; the garment line fold.

#include <gtest/gtest.h>

#include "base/cents_test_support.hpp"
#include "reports/report_assembly.hpp"
#include "reports/report_facts.hpp"
#include "reports/report_outputs.hpp"
#include "reports/report_period.hpp"

namespace velmora::reports {
namespace {

// Madrid runs one hour ahead of the Canaries all year, so an instant shortly before midnight UTC
// can fall on different local dates in the two stores. "Norte" has no entry, which the tests below
// use to reach the missing-timezone error.
const ReportZones kZones{{"Centro", "Europe/Madrid"}, {"Islas", "Atlantic/Canary"}};

// Sets only the period and, if given, the location. Without a location the axis takes its zone
// from the caller's store.
orders::OrdersListFilter period(std::string start, std::string end, std::optional<std::string> location = {}) {
  orders::OrdersListFilter f;
  f.start_date = std::move(start);
  f.end_date = std::move(end);
  f.location_name = std::move(location);
  return f;
}

// A failed build is recorded by EXPECT and yields an empty vector, so the calling test runs on but
// is already marked failed. error() is read only when there is one.
std::vector<std::string> axis(ReportGranularity g, const orders::OrdersListFilter& filter,
                              std::string_view caller = "Centro") {
  auto out = build_report_axis(g, filter, caller, kZones);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  return out.ok() ? *out : std::vector<std::string>{};
}

TEST(ReportPeriod, AxesByGranularity) {
  using G = ReportGranularity;
  // Hours and weekdays form a fixed axis, so an empty filter is enough for them.
  const auto hours = axis(G::Hour, {});
  // The ASSERT stops the test before front() and back(), which are undefined on an empty vector.
  ASSERT_EQ(hours.size(), 24u);
  EXPECT_EQ(hours.front(), "00:00");
  EXPECT_EQ(hours.back(), "23:00");
  EXPECT_EQ(axis(G::Weekday, {}), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  // A day axis needs both ends of the period. With none, or with only a start as in open_end, it
  // is empty and not an error.
  EXPECT_TRUE(axis(G::Day, {}).empty());
  orders::OrdersListFilter open_end;
  open_end.start_date = "2025-03-01T00:00:00Z";
  EXPECT_TRUE(axis(G::Day, open_end).empty());
  // Local dates of Madrid: 31 January to 1 March.
  const auto madrid = period("2025-01-30T23:30:00Z", "2025-03-01T00:30:00Z");
  // January is on the axis for a single local day: 23:30 UTC on the 30th is 00:30 on the 31st in
  // Madrid.
  EXPECT_EQ(axis(G::Month, madrid), (std::vector<std::string>{"2025-01", "2025-02", "2025-03"}));
  const auto days = axis(G::Day, madrid);
  // One day of January, 28 of February and one of March make 30; both end dates count.
  ASSERT_EQ(days.size(), 30u);
  EXPECT_EQ(days.front(), "2025-01-31");
  EXPECT_EQ(days.back(), "2025-03-01");
  // The filter's location chooses the zone: in the Canaries both are still 30 January and 28 February.
  EXPECT_EQ(axis(G::Month, period("2025-01-30T23:30:00Z", "2025-03-01T00:30:00Z", "Islas")),
            (std::vector<std::string>{"2025-01", "2025-02", "2025-03"}));
  // The Canaries keep UTC in winter, so 23:30 on 30 January stays on that date and 00:30 on 1
  // February is already the next month. Madrid would start this axis one day later.
  EXPECT_EQ(axis(G::Day, period("2025-01-30T23:30:00Z", "2025-02-01T00:30:00Z", "Islas")),
            (std::vector<std::string>{"2025-01-30", "2025-01-31", "2025-02-01"}));
  // Two instants on the same local date give one entry, not zero, because the end date is
  // included.
  EXPECT_EQ(axis(G::Day, period("2025-03-09T08:00:00Z", "2025-03-09T20:00:00Z")),
            (std::vector<std::string>{"2025-03-09"}));
  EXPECT_EQ(axis(G::Day, period("2024-12-31T12:00:00Z", "2025-01-01T12:00:00Z")),
            (std::vector<std::string>{"2024-12-31", "2025-01-01"}));
  // The longest period allowed: 3660 days, 3661 local days.
  EXPECT_EQ(axis(G::Day, period("2015-01-01T12:00:00Z", "2025-01-08T12:00:00Z")).size(), 3661u);

  // The filter names no location, so the caller "Norte" decides the zone, and the day axis fails
  // when that store has none.
  auto missing = build_report_axis(G::Day, madrid, "Norte", kZones);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "store_settings.timezone is required");
}

TEST(ReportPeriod, LocalTimesAndBucketKeys) {
  // Sunday 23:30 UTC in winter is Monday 00:30 in Madrid.
  auto local = report_store_local_time(kZones, "Centro", "2025-01-12T23:30:00Z");
  ASSERT_TRUE(local.ok()) << local.error();
  // An hour key is the start of the hour: 00:30 falls in "00:00".
  EXPECT_EQ(report_bucket_key(*local, ReportGranularity::Hour), "00:00");
  EXPECT_EQ(report_bucket_key(*local, ReportGranularity::Day), "2025-01-13");
  // Weekday keys run from "1" for Monday to "7" for Sunday and follow the local date; in UTC this
  // moment would still be a Sunday.
  EXPECT_EQ(report_bucket_key(*local, ReportGranularity::Weekday), "1");
  EXPECT_EQ(report_bucket_key(*local, ReportGranularity::Month), "2025-01");
  // Without an offset the stored text is UTC.
  auto plain = report_business_date(kZones, "Centro", "2025-06-30 22:30:00");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, "2025-07-01");

  // Both rows pass the same unreadable timestamp. The first still gets the timezone error, so the
  // zone must be looked up before the text is parsed.
  const std::pair<const char*, const char*> failures[] = {
      {"Norte", "store_settings.timezone is required"},
      {"Centro", "report timestamp is invalid: yesterday"},
  };
  for (const auto& [location, text] : failures) {
    auto failed = report_store_local_time(kZones, location, "yesterday");
    ASSERT_FALSE(failed.ok()) << location;
    EXPECT_EQ(failed.error(), text);
  }
  // A store that has a zone name the time library does not know gets its own message, distinct
  // from a store with no zone.
  auto unknown = report_store_local_time({{"Sur", "Mars/Olympus"}}, "Sur", "2025-01-01T00:00:00Z");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unsupported store timezone: Mars/Olympus");
}

TEST(ReportPeriod, PeriodSpanIsCapped) {
  ReportQuery q;
  q.location_scope = orders::LocationScope::Current;
  // Ten years with three leap days are 3653 days, and seven more reach 3660 exactly, which is
  // still accepted.
  q.start_date = "2015-01-01T00:00:00Z";
  q.end_date = "2025-01-08T00:00:00Z";
  EXPECT_TRUE(check_report_query("Centro", q).ok());
  // The cap is exact to the second: one second more is refused, not rounded down to 3660 days.
  q.end_date = "2025-01-08T00:00:01Z";
  auto refused = check_report_query("Centro", q);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, errc::INVALID_INPUT);
  EXPECT_EQ(refused.error().message, "a report period covers at most 3660 days");
  q.end_date = "2014-12-31T00:00:00Z";
  refused = check_report_query("Centro", q);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "end_date must not be before start_date");
}

TEST(ReportShaping, SummaryRowsSkipOnlyThreeZeroTexts) {
  // Members are set by position: date, label, total, three counts, cash, card. The printed row
  // puts cash and card before the total. The second entry stays although its total is zero, since
  // 5.00 and -5.00 cancel out; the third stays for its total alone.
  std::vector<ReportTimeSeriesPayload> series{{"1", "1", "0.00", 0, 0, 0, "0.00", "0.00"},
                                              {"2", "2", "0.00", 1, 1, 0, "5.00", "-5.00"},
                                              {"3", "3", "4.00", 1, 0, 1, "0.00", "0.00"}};
  EXPECT_EQ(summary_rows(series), (std::vector<std::vector<std::string>>{{"2", "5.00", "-5.00", "0.00"},
                                                                        {"3", "0.00", "0.00", "4.00"}}));
}

TEST(ReportShaping, CollectionsByBucket) {
  // Each pair is cash then card, in cents.
  const CollectionsByDay days{{"2025-03-02", {1050, 250}}, {"2025-03-10", {-300, 0}}};
  // 10 March lies outside this axis, yet its -300 still counts: 1050 - 300 = 750 cents of cash.
  auto by_day = build_report_collections(days, ReportGranularity::Day, {"2025-03-01", "2025-03-02"});
  ASSERT_TRUE(by_day.ok()) << by_day.error();
  EXPECT_EQ(by_day->cash_total, "7.50");
  EXPECT_EQ(by_day->card_total, "2.50");
  EXPECT_EQ(by_day->total, "10.00");
  ASSERT_EQ(by_day->days.size(), 2u);
  EXPECT_EQ(by_day->days[0].total, "13.00");
  EXPECT_EQ(by_day->days[1].cash, "-3.00");
  EXPECT_EQ(by_day->days[1].total, "-3.00");
  // The axis at zero, then the day off the axis.
  ASSERT_EQ(by_day->buckets.size(), 3u);
  // 1 March has no collections and shows zeros, so the trend has no gap.
  EXPECT_EQ(by_day->buckets[0].total, "0.00");
  // A day that the axis lacks is added after it, so its money is missing from neither the buckets
  // nor the totals.
  EXPECT_EQ(by_day->buckets[2].date, "2025-03-10");

  // The input is summed per day and no longer knows the hour, so an hourly report gets no buckets
  // even with an axis. The list of days is the same for each granularity.
  auto by_hour = build_report_collections(days, ReportGranularity::Hour, {"00:00"});
  ASSERT_TRUE(by_hour.ok());
  EXPECT_TRUE(by_hour->buckets.empty());
  EXPECT_EQ(by_hour->days.size(), 2u);

  auto weekday = build_report_collections(days, ReportGranularity::Weekday, {"1", "2", "3", "4", "5", "6", "7"});
  ASSERT_TRUE(weekday.ok());
  EXPECT_EQ(weekday->buckets[0].cash, "-3.00");  // 10 March is a Monday
  EXPECT_EQ(weekday->buckets[6].cash, "10.50");  // 2 March a Sunday

  // Day keys must be zero-padded dates; "2025-3-1" is refused even though its amounts are zero.
  auto broken = build_report_collections({{"2025-3-1", {}}}, ReportGranularity::Day, {});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "collection business day is invalid: 2025-3-1");
  // Sums past 64 bits are written whole.
  const WideAmount largest = std::numeric_limits<std::int64_t>::max();
  auto wide = build_report_collections({{"2025-03-01", {largest, 1}}, {"2025-03-02", {largest, -largest - 1}}},
                                       ReportGranularity::Day, {});
  ASSERT_TRUE(wide.ok()) << wide.error();
  // Twice 9223372036854775807 cents, which a 64-bit sum could not hold.
  EXPECT_EQ(wide->cash_total, "184467440737095516.14");
  // 1 + (-largest - 1) leaves -largest, so the cash and card totals together come back to one
  // largest.
  EXPECT_EQ(wide->card_total, "-92233720368547758.07");
  EXPECT_EQ(wide->total, "92233720368547758.07");
  EXPECT_EQ(wide->days[0].total, "92233720368547758.08");
  // With an empty axis the buckets are just the days in date order. The second day is largest -
  // largest - 1, one cent below zero.
  EXPECT_EQ(wide->buckets[1].total, "-0.01");
}

// The price is for one unit, in cents, and the quantity is decimal text as the row stores it.
// Columns not set here keep their value-initialized state.
rows::order_items_Row line(std::optional<std::int64_t> item, std::string name, std::int64_t price,
                           std::string quantity, std::string unit = "piece") {
  rows::order_items_Row row{};
  row.item_id = item;
  row.name = std::move(name);
  row.price = Cents{price};
  row.quantity = std::move(quantity);
  row.unit = std::move(unit);
  return row;
}

TEST(ReportFacts, GarmentLinesFoldByGarmentAndUnit) {
  GarmentStats stats;
  // The last argument is the sign of the document: 1 adds the line, -1 takes it away again.
  ASSERT_TRUE(fold_report_garment_line(stats, line(1, "Camisa", 333, "1.50"), 1).ok());
  ASSERT_TRUE(fold_report_garment_line(stats, line(1, "Camisa nueva", 333, "1.00"), -1).ok());
  // The same garment in another unit gets its own entry, since pieces and kilos cannot be added
  // up.
  ASSERT_TRUE(fold_report_garment_line(stats, line(1, "Camisa", 500, "2.00", "kg"), 1).ok());
  // A line without an item id is still counted, under its name.
  ASSERT_TRUE(fold_report_garment_line(stats, line(std::nullopt, "Arreglo", 1000, "1"), 1).ok());
  // A line with an adjustment kind is accepted but leaves no entry, which is why three entries
  // remain after five folds.
  auto deduction = line(std::nullopt, "Descuento", -500, "1");
  deduction.adjustment_kind = "fixed_discount";
  ASSERT_TRUE(fold_report_garment_line(stats, deduction, 1).ok());
  ASSERT_EQ(stats.size(), 3u);
  const auto& shirt = stats.at(GarmentKey{std::int64_t{1}, catalog::ItemUnit::Piece});
  // The name is still "Camisa", although the line taken away carried another name for the same id.
  EXPECT_EQ(shirt.name, "Camisa");
  EXPECT_EQ(shirt.revenue, 500 - 333);  // 4.995 rounds to 5.00
  // Quantities are kept in hundredths: 150 - 100 = 50, half a piece.
  EXPECT_EQ(shirt.quantity, 50);
  EXPECT_EQ(stats.at(GarmentKey{std::int64_t{1}, catalog::ItemUnit::Kg}).revenue, 1000);
  EXPECT_EQ(stats.begin()->first.unit, catalog::ItemUnit::Piece);  // ids before names
  EXPECT_EQ(std::prev(stats.end())->second.name, "Arreglo");

  // A unit that the catalog does not have fails the fold; the line is not skipped.
  auto bad = fold_report_garment_line(stats, line(2, "Alfombra", 100, "1", "yard"), 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, errc::DB_RUNTIME_UNAVAILABLE);
}

}  // namespace
}  // namespace velmora::reports
