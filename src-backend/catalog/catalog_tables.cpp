/*
 * Small builders for the catalog's table queries: one-column tuples for matching a set of values,
 * sort keys and conflict errors.
 */
#include "catalog/catalog_tables.hpp"

namespace velmora::catalog {

// A set yields its ids in ascending order without duplicates.
InTuples id_tuples(const std::set<std::int64_t>& ids) {
  InTuples out;
  out.reserve(ids.size());
  for (auto id : ids) out.push_back({boost::json::value(id)});
  return out;
}

// Keeps the caller's order and any repeated ids, unlike the set overload.
InTuples id_tuples(const std::vector<std::int64_t>& ids) {
  InTuples out;
  out.reserve(ids.size());
  for (auto id : ids) out.push_back({boost::json::value(id)});
  return out;
}

InTuples text_tuples(const std::set<std::string>& texts) {
  InTuples out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back({boost::json::value(t)});
  return out;
}

// Fields not set here keep the defaults of SortKey.
crud::SortKey sort_by(std::size_t column, crud::Direction direction, crud::Collation collation) {
  crud::SortKey key;
  key.column = column;
  key.direction = direction;
  key.collation = collation;
  return key;
}

AppError conflict(std::string text) { return new_app_error(errc::CONFLICT, std::move(text)); }

}  // namespace velmora::catalog
