/*
 * Checks that stored timestamps are read, rewritten and shown in a zone as expected, and that the
 * zone setting is validated. The larger tests loop over tables of inputs and expected results,
 * where a refused input is listed with an empty optional or its exact error text. The utc helper
 * builds moments with the parser under test, so a parser failure also shows up in the tests that
 * use it. The zone tests depend on the rules in the time-zone database.
 */
#include "base/store_time.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono;

// Builds a UTC moment from its written form (test inputs are well formed).
UtcDateTime utc(std::string_view text) {
  // A malformed text fails the test but still yields the epoch, so the calling test runs on.
  // ASSERT_TRUE can't be used here because it needs a function that returns void.
  auto t = parse_timestamp_text(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(UtcDateTime{});
}

// Each row holds a text and its written form, with nullopt for a text that must be refused.
// Offsets are subtracted to reach UTC: 00:30 at +01:00 on 1 January 2024 becomes 23:30 on 31
// December 2023.
TEST(StoreTimeTest, ParseStoredForms) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"2024-03-05T14:07:09+00:00", "2024-03-05T14:07:09+00:00"},
      {"2024-03-05 14:07:09", "2024-03-05T14:07:09+00:00"},
      {"2024-03-05T14:07:09", "2024-03-05T14:07:09+00:00"},
      {"2024-05-01T10:20:30+02:00", "2024-05-01T08:20:30+00:00"},
      {"2024-05-01t10:20:30Z", "2024-05-01T10:20:30+00:00"},
      {"2024-05-01 10:20:30Z", "2024-05-01T10:20:30+00:00"},
      {"2024-05-01T10:20:30z", "2024-05-01T10:20:30+00:00"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00+00:00"},
      {"2024-12-31T23:00:00-01:30", "2025-01-01T00:30:00+00:00"},
      {"2024-05-01T10:20:30.999999999Z", "2024-05-01T10:20:30+00:00"},
      {"2024-02-29 00:00:00", "2024-02-29T00:00:00+00:00"},
      {"2024-05-01T10:20:30.5", std::nullopt},  // fraction without an offset
      {"2024-05-01 10:20:30.5", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01 10:20:30 ", std::nullopt},
      {" 2024-05-01 10:20:30", std::nullopt},
      {"2024-05-01 10:20:30+0200", std::nullopt},
      {"2024-05-01T10:20:30.Z", std::nullopt},
      {"2023-02-29 00:00:00", std::nullopt},
      {"2024-05-01 24:00:00", std::nullopt},
      {"2024-5-01 10:20:30", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, normal] : cases) {
    EXPECT_EQ(normalize_timestamp_text(text), normal) << text;
    // The reading with a reason takes the same texts.
    auto read = read_timestamp_text(text);
    // Both readers must accept and refuse the same texts; the moment is read only after success,
    // since a failed result holds none.
    EXPECT_EQ(read.ok(), normal.has_value()) << text;
    if (read.ok()) {
      EXPECT_EQ(timestamp_to_sql_seconds(*read), *normal) << text;
    }
  }
  // The written form drops fractions, so only the difference between two moments can show that the
  // parser keeps them.
  EXPECT_EQ(utc("2024-05-01T10:20:30.25+00:00") - utc("2024-05-01 10:20:30"), milliseconds{250});
}

TEST(StoreTimeTest, WrittenFormTruncates) {
  // One nanosecond before the new year: rounding to the nearest second would give 2025.
  UtcDateTime t = sys_days{2024y / 12 / 31} + 23h + 59min + 59s + nanoseconds{999'999'999};
  EXPECT_EQ(timestamp_to_sql_seconds(t), "2024-12-31T23:59:59+00:00");
  // This moment is 500 ms before the epoch, a negative count. Cutting toward zero would write
  // 1970-01-01T00:00:00, so the writer has to round toward the past.
  UtcDateTime before_epoch = sys_days{1969y / 12 / 31} + 23h + 59min + 59s + milliseconds{500};
  EXPECT_EQ(timestamp_to_sql_seconds(before_epoch), "1969-12-31T23:59:59+00:00");
  EXPECT_EQ(timestamp_to_sqlite_datetime(t), "2024-12-31 23:59:59");
  EXPECT_EQ(now_sql_seconds(fixed_utc_clock(utc("2024-03-05 14:07:09"))), "2024-03-05T14:07:09+00:00");
}

// The written forms agree with the date library's own formatting, at the
// edges of days, years and the four-digit range, before 1970 included.
TEST(StoreTimeTest, WrittenFormsMatchTheLibrarysFormatting) {
  // 1900 was no leap year, so the nanosecond before 1 March 1900 falls on 28 February at 23:59:59.
  const UtcDateTime times[] = {
      sys_days{1970y / 1 / 1},
      sys_days{2024y / 2 / 29} + 12h + 3min + 4s,
      sys_days{1969y / 12 / 31} + 23h + 59min + 59s + nanoseconds{1},
      sys_days{1900y / 3 / 1} - nanoseconds{1},
      sys_days{0y / 1 / 1},
      sys_days{9999y / 12 / 31} + 23h + 59min + 59s,
      sys_days{10000y / 1 / 1} + 1s,
      sys_days{-1y / 6 / 15} + 6h,
  };
  for (const auto& t : times) {
    // Floor goes toward the past for moments before 1970 too, and whole seconds keep %S from
    // printing a fraction.
    const auto whole = date::floor<std::chrono::seconds>(t);
    EXPECT_EQ(timestamp_to_sql_seconds(t), date::format("%Y-%m-%dT%H:%M:%S+00:00", whole));
    EXPECT_EQ(timestamp_to_utc_z_seconds(t), date::format("%Y-%m-%dT%H:%M:%SZ", whole));
    EXPECT_EQ(timestamp_to_sqlite_datetime(t), date::format("%Y-%m-%d %H:%M:%S", whole));
  }
}

// One formatting case; ok defaults to true, so only the rows that expect a failure spell it out.
struct ZoneCase {
  std::string_view stored;
  std::string_view zone;
  std::string_view pattern;
  std::string_view expected;  // formatted text or the failure
  bool ok = true;
};

TEST(StoreTimeTest, FormatInZone) {
  // Madrid moves from +01:00 to +02:00 at 01:00 UTC on 31 March 2024, so one second takes the wall
  // time from 01:59:59 to 03:00:00. America/New_York passes although the store setting refuses it:
  // formatting takes zones beyond the supported list, but needs the exact name, without trimming
  // or case folding.
  const ZoneCase cases[] = {
      {"2024-01-31 23:30:00", "Europe/Madrid", "%Y-%m-%d", "2024-02-01"},
      {"2024-07-01T22:30:00+00:00", "Europe/Madrid", "%Y-%m-%d %H:%M", "2024-07-02 00:30"},
      {"2024-03-31 00:59:59", "Europe/Madrid", "%H:%M:%S", "01:59:59"},
      {"2024-03-31 01:00:00", "Europe/Madrid", "%H:%M:%S", "03:00:00"},
      // autumn change: 01:00 UTC is the second 02:00 local
      {"2024-10-27 00:59:59", "Europe/Madrid", "%H:%M:%S %Z", "02:59:59 +02:00"},
      {"2024-10-27 01:00:00", "Europe/Madrid", "%H:%M:%S %Z", "02:00:00 +01:00"},
      {"2024-01-15 12:00:00", "Atlantic/Canary", "%H:%M", "12:00"},
      {"2024-07-15 12:00:00", "Atlantic/Canary", "%H:%M", "13:00"},
      {"2024-01-15 12:00:00", "Europe/Lisbon", "%H:%M", "12:00"},
      {"2024-07-15 12:00:00", "Europe/Lisbon", "%H:%M %z", "13:00 +0100"},
      {"2024-07-15 12:00:00", "America/New_York", "%d/%m/%y %H:%M", "15/07/24 08:00"},
      {"2024-07-15T12:00:00.75Z", "Europe/Madrid", "%d/%m %H:%M:%S", "15/07 14:00:00"},
      {"2024-07-15 12:00:00", "Europe/Madrid", "%d-%m-%Y", "15-07-2024"},
      {"2024-07-15 12:00:00", " Europe/Madrid", "%H:%M", "unsupported store timezone:  Europe/Madrid", false},
      {"2024-07-15 12:00:00", "europe/madrid", "%H:%M", "unsupported store timezone: europe/madrid", false},
      {"2024-07-15 12:00:00", "../../etc/passwd", "%H:%M", "unsupported store timezone: ../../etc/passwd", false},
      // the timestamp is checked before the zone
      {"yesterday", "nowhere", "%H:%M", "UTC timestamp is invalid: yesterday", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " " + std::string(c.zone));
    auto r = format_stored_time_in_zone(c.stored, c.zone, c.pattern);
    // A wrong outcome ends the whole test here, before a value is compared with an expected error
    // or the reverse.
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(r.ok() ? *r : r.error(), c.expected);
  }
}

TEST(StoreTimeTest, ToStoreZoneOffsets) {
  auto winter = to_store_zone(utc("2024-01-15 12:00:00"), "Europe/Madrid");
  ASSERT_TRUE(winter.ok());
  EXPECT_EQ(winter->offset, 1h);
  // Wall time is kept on the same axis as UTC, so it can be compared with a moment parsed from the
  // local reading.
  EXPECT_EQ(winter->local_wall(), utc("2024-01-15 13:00:00"));
  auto summer = to_store_zone(utc("2024-07-15 12:00:00"), "Europe/Madrid");
  EXPECT_EQ(summer->offset, 2h);
  // Reykjavik stays at UTC in July, as Iceland has no daylight saving.
  EXPECT_EQ(to_store_zone(utc("2024-07-15 12:00:00"), "Europe/Reykjavik")->offset, 0h);
  auto missing = to_store_zone(utc("2024-07-15 12:00:00"), "Mars/Olympus");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "unsupported store timezone: Mars/Olympus");
}

TEST(StoreTimeTest, ValidateStoreTimezone) {
  // The trailing U+00A0 is a no-break space, so this fails if trimming handles ASCII blanks only.
  EXPECT_EQ(*validate_store_timezone(" Europe/Madrid\u00a0"), "Europe/Madrid");
  EXPECT_EQ(*validate_store_timezone("Europe/Reykjavik"), "Europe/Reykjavik");
  // Names are case-sensitive, and the message carries the trimmed value, as the New York row
  // shows.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"europe/madrid", "unsupported store timezone: europe/madrid"},
      {" America/New_York ", "unsupported store timezone: America/New_York"},
      {"", "unsupported store timezone: "},
  };
  for (const auto& [value, message] : refused) {
    auto r = validate_store_timezone(value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), message);
  }
  // Every supported zone is in the time-zone database.
  for (std::string_view zone : SUPPORTED_STORE_TIMEZONES) {
    // A failure names the zone and the loop goes on, so one run reports each zone that can't be
    // resolved.
    EXPECT_TRUE(to_store_zone(utc("2024-01-01 00:00:00"), zone).ok()) << zone;
  }
}

}  // namespace
}  // namespace velmora
