// SQL texts of the main database schema, embedded at build time.
#pragma once

#include <span>
#include <string_view>

namespace velmora::schema {

inline constexpr int TARGET_SCHEMA_VERSION = 5;

inline constexpr std::string_view TABLES_ASSET = "schema/database/01_tables.sql";
inline constexpr std::string_view INDEXES_ASSET = "schema/database/02_indexes.sql";
inline constexpr std::string_view TRIGGERS_ASSET = "schema/database/03_triggers.sql";

std::string_view tables_sql();
std::string_view indexes_sql();
std::string_view triggers_sql();

struct Migration {
  int from;
  int to;
  std::string_view file_name;   // v0001_v0002__....sql
  std::string_view sql;
  std::string_view asset_path;  // schema/database/migrations/<file_name>
};

// The four steps 1->2 ... 4->5, in order.
std::span<const Migration> migrations();
// The step from -> to, or nullptr.
const Migration* find_migration(int from, int to);

}  // namespace velmora::schema
