// Record fields written into column values: the direct conversions give what
// the JSON form gives, value or failure, for every field against every column.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tables/row_codec.hpp"

namespace velmora::crud {
namespace {

using Field = std::variant<std::int64_t, std::string, Cents, bool, std::optional<std::int64_t>,
                           std::optional<std::string>, std::optional<Cents>, std::optional<bool>, double,
                           std::optional<json::value>>;

// Takes the name first so the list of columns below reads by name. SchemaColumn itself begins with
// the declared type, and both are strings, so swapping them would still compile.
SchemaColumn column(std::string name, ColumnKind kind, bool nullable, std::string declared) {
  return SchemaColumn{std::move(declared), std::move(name), kind, nullable};
}

// Used in the failure message alone. The alternative is part of the text, so an integer 7 and a
// text '7' that fail to compare equal also look different.
std::string describe(const SqlValue& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return fmt::format("int {}", *n);
  if (const auto* x = std::get_if<double>(&v)) return fmt::format("real {}", *x);
  if (const auto* s = std::get_if<std::string>(&v)) return fmt::format("text '{}'", *s);
  if (std::holds_alternative<Blob>(v)) return "blob";
  return "null";
}

TEST(RowCodecWrite, DirectFieldsMatchTheJsonForm) {
  // Several kinds appear both nullable and not, because an empty optional or a JSON null can be a
  // value for one and a failure for the other. The untyped column has an empty declared type.
  const std::vector<SchemaColumn> columns = {
      column("n", ColumnKind::Integer, true, "INTEGER"),
      column("ticket_number", ColumnKind::Integer, false, "INTEGER"),
      column("note", ColumnKind::Text, true, "TEXT"),
      column("name", ColumnKind::Text, false, "VARCHAR(80)"),
      column("untyped", ColumnKind::Text, false, ""),
      column("created_at", ColumnKind::Text, false, "TIMESTAMP"),
      column("business_date", ColumnKind::Text, true, "DATE"),
      column("price", ColumnKind::Money, false, "INTEGER"),
      column("discount", ColumnKind::Money, true, "INTEGER"),
      column("is_default", ColumnKind::Boolean, false, "BOOLEAN"),
      column("paid", ColumnKind::Boolean, true, "BOOLEAN"),
      // Kinds the JSON form alone converts.
      column("quantity", ColumnKind::Decimal, false, "NUMERIC"),
      column("ratio", ColumnKind::Real, true, "REAL"),
      column("draft", ColumnKind::Json, false, "TEXT"),
      column("photo", ColumnKind::Blob, true, "BLOB"),
  };
  // Holds both ends of the 64-bit range, texts that are numbers, nearly numbers or not at all, and
  // empty optionals beside filled ones. An empty optional JSON value and one holding a JSON null
  // are separate entries.
  const std::vector<Field> fields = {
      std::int64_t{0}, std::int64_t{-1}, std::int64_t{INT64_MIN}, std::int64_t{INT64_MAX},
      std::string(), std::string("Centro"), std::string("12"), std::string(" -1.5e3 "), std::string(".5"),
      std::string("1e"), std::string("1."), std::string("2025-01-02 10:00:00"), std::string("3.00"),
      std::string("0x10"), std::string("é"),
      Cents{0}, Cents{300}, Cents{-5}, Cents{-100}, Cents{999'999'999'999}, Cents{INT64_MAX}, Cents{INT64_MIN},
      true, false,
      std::optional<std::int64_t>{}, std::optional<std::int64_t>{42},
      std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"7"},
      std::optional<Cents>{}, std::optional<Cents>{Cents{-1}}, std::optional<Cents>{Cents{INT64_MIN}},
      std::optional<bool>{}, std::optional<bool>{true},
      2.5, std::optional<json::value>{}, std::optional<json::value>{json::value(nullptr)},
  };
  for (const auto& c : columns) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      SCOPED_TRACE(fmt::format("{} {}, field {}", c.name, c.declared_type, i));
      std::visit(
          [&](const auto& field) {
            // Both outputs start from the same text, so a conversion that reports success without
            // writing its output shows up as "unset" unless the other form does the same.
            SqlValue direct{std::string("unset")}, through_json{std::string("unset")};
            Result<void> direct_status, json_status;
            codec_detail::write_field(c, field, direct, direct_status);
            codec_detail::write_field_through_json(c, field, through_json, json_status);
            // The assertion leaves the lambda alone, so the loops go on with the next pair. It
            // also guards the branches below, which read error() from both sides. On a mismatch
            // exactly one side failed, and the message takes that side's error.
            ASSERT_EQ(direct_status.ok(), json_status.ok())
                << (direct_status.ok() ? app_error_display(json_status.error())
                                       : app_error_display(direct_status.error()));
            if (json_status.ok()) {
              EXPECT_EQ(direct, through_json) << describe(direct) << " vs " << describe(through_json);
            } else {
              // A failure has to agree in code and in displayed text. The output values are not
              // compared then.
              EXPECT_EQ(direct_status.error().code.code, json_status.error().code.code);
              EXPECT_EQ(app_error_display(direct_status.error()), app_error_display(json_status.error()));
            }
          },
          fields[i]);
    }
  }
}

}  // namespace
}  // namespace velmora::crud
