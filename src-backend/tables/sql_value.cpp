/*
 * Orders, compares, binds and prints SQL values, and quotes identifiers for statement text.
 * Ordering works in layers: a tuple comparison walks its values, a value comparison settles the
 * storage class first, and only equal classes reach the per-type rule. Placeholders are numbered
 * by the length of the shared parameter list, so text and list must be built together.
 */
#include "tables/sql_value.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace velmora::crud {

std::string_view storage_class_name(const SqlValue& v) {
  static constexpr std::string_view names[] = {"Null", "Integer", "Real", "Text", "Blob"};
  return names[v.index()];
}

namespace {

// Maps a double to an integer whose order is the IEEE total order.
std::int64_t total_order_key(double d) {
  // A negative double's magnitude bits grow as the value falls, so its low 63 bits are flipped.
  // -0.0 becomes -1 and +0.0 stays 0, which puts -0.0 just below +0.0.
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

template <class Bytes>
int compare_bytes(const Bytes& a, const Bytes& b) {
  std::size_t n = std::min(a.size(), b.size());
  // An empty vector may have a null data pointer, which memcmp must not get even for zero bytes.
  if (n != 0) {
    int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // On a common prefix the shorter one comes first: "ab" before "abc".
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

int compare_sql_values(const SqlValue& a, const SqlValue& b) {
  // Integer 5 sorts below real 1.0, since the class decides before the numbers are looked at.
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  switch (a.index()) {
    case 0:
      return 0;
    case 1: {
      auto x = std::get<1>(a), y = std::get<1>(b);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2: {
      auto x = total_order_key(std::get<2>(a)), y = total_order_key(std::get<2>(b));
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 3:
      return compare_bytes(std::get<3>(a), std::get<3>(b));
    default:
      return compare_bytes(std::get<4>(a), std::get<4>(b));
  }
}

int compare_key_tuples(const SqlRow& a, const SqlRow& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_sql_values(a[i], b[i]); c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool same_stored_value(const SqlValue& a, const SqlValue& b) {
  if (a.index() != b.index()) return false;
  // Here 0.0 equals -0.0, though compare_sql_values orders them apart.
  if (a.index() == 2) return std::get<2>(a) == std::get<2>(b);  // NaN != NaN
  return compare_sql_values(a, b) == 0;
}

void append_quoted_identifier(std::string& out, std::string_view name) {
  out.push_back('"');
  if (name.find('"') == std::string_view::npos) {
    out.append(name);
  } else {
    for (char c : name) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
  }
  out.push_back('"');
}

std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  append_quoted_identifier(out, name);
  return out;
}

std::string push_bind_param(Params& params, SqlValue value) {
  params.push_back(std::move(value));
  std::string out("?");
  out += std::to_string(params.size());
  return out;
}

std::string column_equals_param(std::string_view column_text, SqlValue value, Params& params) {
  // Chosen before value is moved from below. SQL's = is not true for null operands, so IS is
  // needed to match null columns.
  std::string_view op = is_null(value) ? " IS " : " = ";
  std::string placeholder = push_bind_param(params, std::move(value));
  std::string out;
  out.reserve(column_text.size() + op.size() + placeholder.size());
  out.append(column_text).append(op).append(placeholder);
  return out;
}

std::string describe_sql_value(const SqlValue& v) {
  switch (v.index()) {
    case 0:
      return "NULL";
    case 1:
      return std::to_string(std::get<1>(v));
    case 2:
      return fmt::format("{}", std::get<2>(v));
    case 3:
      return fmt::format("'{}'", std::get<3>(v));
    default: {
      std::string out = "x'";
      // Two uppercase digits per byte: bytes 10 and 255 give x'0AFF'.
      for (auto b : std::get<4>(v)) out += fmt::format("{:02X}", b);
      return out + "'";
    }
  }
}

}  // namespace velmora::crud
