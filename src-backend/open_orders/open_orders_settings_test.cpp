/*
 * Pins the exact normalised texts, refusal messages and cycle dates of the open-orders settings.
 * The first three tests call the functions with plain values. The last one saves a cycle length in
 * a test shop database and passes each resolved cycle on to ticket_number_restart_date, changing
 * the saved setting as it goes, so its steps depend on their order.
 */
#include "open_orders/open_orders_settings.hpp"

#include <gtest/gtest.h>

#include "shop/settings_kv.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::open_orders {
namespace {

using namespace std::chrono;

TEST(OpenOrdersSettings, ValuesAreCheckedAndNormalised) {
  struct Case {
    // For a refused input, expected holds the full message instead of the normalised text. The
    // case of 40 letters plus a comma breaks two rules at once and fixes which is reported: with
    // 41 characters, the length message comes before the comma one.
    std::string key, input, expected;
    bool ok;
  } cases[] = {
      {"ticket_terms", "  Terms  ", "Terms", true},
      {"long_uncollected_days", " 030 ", "30", true},
      {"garment_photo_retention_days", "+3650", "3650", true},
      {"long_uncollected_days", "0", "long_uncollected_days must be a whole number of days from 1 to 3650", false},
      {"long_uncollected_days", "3651", "long_uncollected_days must be a whole number of days from 1 to 3650", false},
      {"long_uncollected_days", "", "long_uncollected_days must be a whole number of days from 1 to 3650", false},
      {"ticket_number_cycle_months", "  ", "", true},
      {"ticket_number_cycle_months", "+012", "12", true},
      {"ticket_number_cycle_months", "0", "ticket_number_cycle_months must be a whole number of months from 1 to 120, or blank", false},
      {"ticket_number_cycle_months", "121", "ticket_number_cycle_months must be a whole number of months from 1 to 120, or blank", false},
      {"ticket_number_cycle_months", "-5", "ticket_number_cycle_months must be a whole number of months from 1 to 120, or blank", false},
      {"ticket_number_cycle_months", "12.5", "ticket_number_cycle_months must be a whole number of months from 1 to 120, or blank", false},
      {"garment_note_presets", "[]", "[]", true},
      {"garment_note_presets", R"([" a ","a",""])", R"(["a"])", true},
      {"garment_note_presets", R"({"a":1})", "garment_note_presets must be a string array", false},
      {"garment_note_presets", "3", "garment_note_presets must be a string array", false},
      {"garment_note_presets", R"(["a",1])", "garment_note_presets must be a string array", false},
      {"garment_note_presets", R"(["a,b"])", "garment_note_presets entries must not contain a comma or line break", false},
      {"garment_note_presets", R"(["a\uFF0Cb"])", "garment_note_presets entries must not contain a comma or line break", false},
      {"garment_note_presets", "[\"" + std::string(40, 'x') + ",\"]",
       "garment_note_presets entries must be at most 40 characters", false},
      {"timezone", "Europe/Madrid", "unsupported store setting: timezone", false},
  };
  for (const auto& c : cases) {
    auto result = parse_open_orders_setting(c.key, c.input);
    // Key and input are printed on failure, because the loop would otherwise not show which case
    // broke.
    EXPECT_EQ(result.ok(), c.ok) << c.key << " " << c.input;
    EXPECT_EQ(result.ok() ? *result : result.error(), c.expected) << c.key << " " << c.input;
  }
}

// parse_open_orders_setting accepts " 30 " for this key, but the reader of stored numbers must
// refuse a single leading space.
TEST(OpenOrdersSettings, StoredNumbersAreNotTrimmed) {
  EXPECT_EQ(*parse_setting_integer("long_uncollected_days", "30"), 30);
  auto spaced = parse_setting_integer("long_uncollected_days", " 30");
  ASSERT_FALSE(spaced.ok());
  EXPECT_EQ(spaced.error().code.code, "RUNTIME_STATE_INVALID");
  EXPECT_EQ(spaced.error().detail, "long_uncollected_days must be a number");
}

// The 5-month case shows that cycles run on from January 2000 and do not begin again each year:
// July 2000 is month 6 counted from zero, so its cycle starts at month 5, June. The 1999 case
// covers dates before the starting point, where rounding must still go backwards.
TEST(OpenOrdersSettings, CycleStartIsAlignedToJanuary2000) {
  EXPECT_EQ(ticket_cycle_start(24, 2025y / March / 15), 2024y / January / 1);
  EXPECT_EQ(ticket_cycle_start(1, 2025y / March / 15), 2025y / March / 1);
  EXPECT_EQ(ticket_cycle_start(120, 2025y / March / 15), 2020y / January / 1);
  EXPECT_EQ(ticket_cycle_start(5, 2000y / July / 3), 2000y / June / 1);
  EXPECT_EQ(ticket_cycle_start(24, 1999y / December / 31), 1998y / January / 1);
}

TEST(OpenOrdersSettings, PeriodAndRestartDate) {
  velmora::testing::ShopDb shop;
  auto ctx = shop.context();
  velmora::testing::exec_sql(shop.db, "INSERT INTO store_locations (tax_id, store_type, location_name) VALUES "
                             "('B12345678','laundry','Centro');");
  ASSERT_TRUE(save_store_setting(ctx, "Centro", "ticket_number_cycle_months", "24").ok());
  const auto today = 2025y / March / 15;
  // Without a stored period the computed one is used and nothing restarts. March 2025 lies in the
  // 24-month cycle that began in January 2024, so the next begins in January 2026.
  auto fresh = resolve_ticket_number_period(ctx, "Centro", std::nullopt, today);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ((*fresh)->period, "2024-01");
  EXPECT_FALSE((*fresh)->restart);
  EXPECT_EQ(ticket_number_restart_date(*fresh), "2026-01-01");
  // "2023-01" is earlier than the computed "2024-01", so the next ticket restarts numbering and
  // there is no later date to show.
  auto old = resolve_ticket_number_period(ctx, "Centro", "2023-01", today);
  EXPECT_TRUE((*old)->restart);
  EXPECT_EQ(ticket_number_restart_date(*old), std::nullopt);
  // "2025-01" is later than the computed "2024-01" and is kept, yet the restart date still follows
  // from the 24-month cycle around today.
  auto later = resolve_ticket_number_period(ctx, "Centro", "2025-01", today);
  EXPECT_EQ((*later)->period, "2025-01");
  EXPECT_FALSE((*later)->restart);
  EXPECT_EQ(ticket_number_restart_date(*later), "2026-01-01");
  // An empty setting is a success that holds no cycle, which is different from the error checked
  // below.
  ASSERT_TRUE(save_store_setting(ctx, "Centro", "ticket_number_cycle_months", "").ok());
  auto none = resolve_ticket_number_period(ctx, "Centro", std::nullopt, today);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // save_store_setting takes "x" as it is, so the resolver has to report stored text that is not a
  // number.
  ASSERT_TRUE(save_store_setting(ctx, "Centro", "ticket_number_cycle_months", "x").ok());
  auto broken = resolve_ticket_number_period(ctx, "Centro", std::nullopt, today);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().detail, "ticket_number_cycle_months must be a number");
}

}  // namespace
}  // namespace velmora::open_orders
