/*
 * Refuses an invoice series that another location already holds, so that two stores cannot issue
 * the same invoice number. Two read-only queries run in turn: the other stores' settings first,
 * then the invoice numbers they have issued, and the first hit ends the check. Both leave out the
 * asking location, so a store can save its own series again.
 */
#include "orders/invoice_series.hpp"

#include <string>

#include "tables/filter_compiler.hpp"
#include "tables/rows/orders.hpp"
#include "tables/rows/store_settings.hpp"
#include "base/text.hpp"

namespace velmora::orders {
namespace {

constexpr std::string_view kSeriesInUse = "another store of the tax ID uses this invoice series";
// Characters after "{series}-" in an invoice number: two-letter code, hyphen, seven digits.
constexpr std::size_t kNumberTailChars = 10;

crud::FilterNode other_location(std::size_t location_column, std::string_view location_name) {
  return crud::filter::compare(location_column, crud::CompareOp::IsNot, boost::json::value(location_name));
}

Result<bool> series_is_a_setting_elsewhere(crud::CrudContext& ctx, std::string_view location_name,
                                           std::string_view series) {
  namespace col = rows::store_settings_col;
  crud::RowQuery query;
  query.filter = crud::filter::all({other_location(col::location_name, location_name),
                                    crud::filter::eq(col::key, boost::json::value("invoice_series")),
                                    crud::filter::eq(col::value, boost::json::value(series))});
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_store_settings_rows(ctx, query));
  for (const auto& row : rows) {
    // The exact comparison decides here; the filter only fetches candidates.
    if (row.value == series) return true;
  }
  return false;
}

Result<bool> series_is_in_invoice_numbers_elsewhere(crud::CrudContext& ctx, std::string_view location_name,
                                                    std::string_view series) {
  // The hyphen belongs to the prefix: without it, series "A" would also hit "AB-F3-0000001".
  const std::string prefix = std::string(series) + "-";
  // LIKE narrows the rows (a superset: case-blind, wildcards in the series
  // match themselves too); the exact test follows.
  crud::RowQuery query;
  query.filter = crud::filter::all({other_location(rows::orders_col::location_name, location_name),
                                    crud::filter::like(rows::orders_col::invoice_number,
                                                       prefix + std::string(kNumberTailChars, '_'))});
  VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_orders_rows(ctx, query));
  // For series "A" this is 1 + 1 + 10 = 12, the length of "A-F3-0000001". "A-B-F3-0000001" also
  // starts with "A-" but has 14 characters, so it counts for series "A-B" alone. Code points are
  // counted, not bytes, so a non-ASCII letter in the series is one character.
  const std::size_t wanted = count_code_points(series) + 1 + kNumberTailChars;
  for (const auto& row : rows) {
    if (row.invoice_number.starts_with(prefix) && count_code_points(row.invoice_number) == wanted) return true;
  }
  return false;
}

}  // namespace

Result<void> ensure_invoice_series_free(crud::CrudContext& ctx, std::string_view location_name,
                                        std::string_view series) {
  VELMORA_ASSIGN_OR_RETURN(bool in_settings, series_is_a_setting_elsewhere(ctx, location_name, series));
  if (in_settings) return new_app_error(errc::INVALID_INPUT, std::string(kSeriesInUse));
  // Catches a series that a store has issued numbers under but no longer has as its setting.
  VELMORA_ASSIGN_OR_RETURN(bool in_numbers, series_is_in_invoice_numbers_elsewhere(ctx, location_name, series));
  if (in_numbers) return new_app_error(errc::INVALID_INPUT, std::string(kSeriesInUse));
  return {};
}

}  // namespace velmora::orders
