#include "base/reply_sink.hpp"
#include "base/xlsx_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// A reply kept in one text, its head rewritable as the sink allows.
struct TextSink {
  std::string text;
  std::size_t rewrites = 0;
  ReplySink sink;

  TextSink() {
    sink.append = [this](std::string_view bytes) { text += bytes; };
    sink.rewrite_head = [this](std::uint64_t offset, std::string_view bytes) {
      ASSERT_LE(offset + bytes.size(), kReplySinkHead);
      ASSERT_LE(offset + bytes.size(), text.size());
      text.replace(offset, bytes.size(), bytes);
      ++rewrites;
    };
  }
};

// The process's time zone for a scope (libzip writes DOS times as local time).
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) outer_ = old;
    if (zone != nullptr) set(zone);
    changed_ = zone != nullptr;
  }
  ~ZoneScope() {
    if (!changed_) return;
    if (outer_) {
      set(outer_->c_str());
    } else {
      ::unsetenv("TZ");
      ::tzset();
    }
  }

 private:
  static void set(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  std::optional<std::string> outer_;
  bool changed_ = false;
};

std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + std::chrono::hours{h} + std::chrono::minutes{min} +
         std::chrono::seconds{s};
}

struct Built {
  std::string bytes;
  std::size_t most_held = 0;  // sheet bytes the package held at once
};

Built build(std::string_view sheet_name, std::chrono::system_clock::time_point at,
            const std::vector<std::vector<XlsxCell>>& rows) {
  Built out;
  auto writer = start_xlsx_package(sheet_name, at);
  EXPECT_TRUE(writer.ok()) << writer.error();
  if (!writer.ok()) return out;
  for (const auto& row : rows) {
    auto added = append_xlsx_row(*writer, row);
    EXPECT_TRUE(added.ok()) << added.error();
    out.most_held = std::max(out.most_held, writer->sheet_xml.size());
  }
  auto finished = finish_xlsx_workbook(std::move(*writer));
  EXPECT_TRUE(finished.ok()) << finished.error();
  if (finished.ok()) out.bytes = std::move(*finished);
  return out;
}

// The archive written into the reply sink as it goes is the one built in
// memory through libzip, byte for byte, holding a bounded piece at a time.
TEST(XlsxSinkTest, TheArchiveWrittenIntoTheSinkIsTheOneBuiltInMemory) {
  const struct Case {
    const char* name;
    const char* sheet_name;
    std::size_t rows;
    std::string text;  // the first cell of each row
    const char* zone;  // nullptr: the process's own
    std::chrono::system_clock::time_point at;
  } cases[] = {
      {"empty sheet", "Vacía", 0, "", nullptr, utc(2024, 7, 15, 13, 45, 31)},
      {"a few rows", "Items", 3, "Camisa", nullptr, utc(2024, 7, 15, 13, 45, 31)},
      {"past 64 KiB of sheet", "Items", 1200, "Camisa de lino", nullptr, utc(2025, 1, 2, 9, 0, 0)},
      {"past 1 MiB of sheet", "Items", 12000, "Camisa de lino", nullptr, utc(2025, 1, 2, 9, 0, 0)},
      {"text needing escapes", " Caja & <Co> ", 40, "A&B<c>\"d\"'e' _x0041_ \x01 bad\xFF €", nullptr,
       utc(2024, 7, 15, 13, 45, 31)},
      {"clock before 1980", "Items", 2, "x", nullptr, utc(1970, 1, 1, 0, 0, 0)},
      {"local time skipped by the clock", "Items", 2, "x", "Europe/Madrid", utc(2024, 3, 31, 2, 30, 0)},
      {"local time repeated by the clock", "Items", 2, "x", "Europe/Madrid", utc(2024, 10, 27, 2, 30, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneScope zone(c.zone);
    std::vector<std::vector<XlsxCell>> rows;
    for (std::size_t i = 0; i < c.rows; ++i) {
      rows.push_back({xlsx_text(c.text + " " + std::to_string(i)), xlsx_money(static_cast<std::int64_t>(i) * 105 - 7),
                      xlsx_number(std::to_string(i % 13)), xlsx_text("")});
    }
    const Built memory = build(c.sheet_name, c.at, rows);
    ASSERT_FALSE(memory.bytes.empty());

    TextSink sink;
    Built streamed;
    {
      ReplySinkScope scope(&sink.sink);
      streamed = build(c.sheet_name, c.at, rows);
    }
    EXPECT_TRUE(streamed.bytes.empty());
    EXPECT_TRUE(sink.sink.claimed);
    EXPECT_EQ(sink.sink.written, sink.text.size());
    EXPECT_EQ(sink.rewrites, 1u);
    EXPECT_LT(streamed.most_held, kXlsxSinkPiece);
    ASSERT_EQ(sink.text.size(), memory.bytes.size());
    EXPECT_TRUE(sink.text == memory.bytes);
  }
}

// While one package holds the thread's sink, a second one of the same build
// keeps its bytes in memory as before.
TEST(XlsxSinkTest, ASecondPackageWhileTheSinkIsTakenBuildsInMemory) {
  const auto at = utc(2025, 6, 1, 10, 0, 0);
  const std::vector<std::vector<XlsxCell>> first{{xlsx_text("primero")}};
  const std::vector<std::vector<std::string>> second{{"segundo"}};
  const std::string first_alone = build("Uno", at, first).bytes;
  const auto second_alone = build_xlsx_workbook("Dos", second);
  ASSERT_TRUE(second_alone.ok());

  TextSink sink;
  ReplySinkScope scope(&sink.sink);
  auto writer = start_xlsx_package("Uno", at);
  ASSERT_TRUE(writer.ok());
  const auto head = sink.text;
  auto inner = build_xlsx_workbook("Dos", second);
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner->size(), second_alone->size());
  EXPECT_TRUE(inner->starts_with("PK\x03\x04"));
  EXPECT_EQ(sink.text, head);  // the inner build left the sink alone
  ASSERT_TRUE(append_xlsx_row(*writer, first[0]).ok());
  auto finished = finish_xlsx_workbook(std::move(*writer));
  ASSERT_TRUE(finished.ok());
  EXPECT_TRUE(finished->empty());
  EXPECT_TRUE(sink.text == first_alone);
}

// What libzip would write otherwise (zip64 past 4 GiB, a header the sink can
// no longer rewrite) is refused.
TEST(XlsxSinkTest, WhatTheSinkCannotHoldAsLibzipWritesItIsRefused) {
  TextSink sink;
  ReplySinkScope scope(&sink.sink);
  auto writer = start_xlsx_package("Items");
  ASSERT_TRUE(writer.ok());
  writer->sheet_bytes = (std::uint64_t{1} << 32) - (1u << 20);  // as if 4 GiB less 1 MiB were written
  const std::vector<std::string> half_mib{std::string(512u << 10, 'x')};
  ASSERT_TRUE(append_xlsx_text_row(*writer, half_mib).ok());
  auto refused = append_xlsx_text_row(*writer, half_mib);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "xlsx workbook would pass 4 GiB");
  EXPECT_EQ(writer->rows_written, 1u);

  TextSink late;
  late.sink.written = kReplySinkHead - 1000;  // a sink that already holds bytes
  ReplySinkScope late_scope(&late.sink);
  auto past = start_xlsx_package("Items");
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error(), "xlsx sheet header lies past the reply's rewritable head");
  EXPECT_TRUE(late.text.empty());
}

}  // namespace
}  // namespace velmora
