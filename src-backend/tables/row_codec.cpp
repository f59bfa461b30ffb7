#include "tables/row_codec.hpp"

namespace velmora::crud::codec_detail {

bool field_from_json(const json::value& j, std::int64_t& out) {
  if (!j.is_int64()) return false;
  out = j.get_int64();
  return true;
}

bool field_from_json(const json::value& j, std::string& out) {
  if (!j.is_string()) return false;
  out = std::string(j.get_string());
  return true;
}

bool field_from_json(const json::value& j, bool& out) {
  if (!j.is_bool()) return false;
  out = j.get_bool();
  return true;
}

bool field_from_json(const json::value& j, double& out) {
  if (!j.is_double()) return false;
  out = j.get_double();
  return true;
}

bool field_from_json(const json::value& j, json::value& out) {
  out = j;
  return true;
}

bool field_from_json(const json::value& j, Blob& out) {
  if (!j.is_array()) return false;
  out.clear();
  for (const auto& b : j.get_array()) out.push_back(static_cast<std::uint8_t>(b.as_int64()));
  return true;
}

AppError record_mismatch(std::string_view table, std::string_view member) {
  return db_unavailable(fmt::format("record field {}.{} does not fit the table", table, member));
}

Result<void> resolve_member_columns(const SchemaTable& table, std::span<const std::string_view> names,
                                    std::span<std::size_t> columns) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto pos = column_position_by_name(table, names[i]);
    if (!pos) return record_mismatch(table.name, names[i]);
    columns[i] = *pos;
  }
  return {};
}

}  // namespace velmora::crud::codec_detail
