/*
 * Decides whether an invoice series is already taken by a store, and finds the last number issued
 * under a prefix. A series counts as taken through a store's setting or through an order number in
 * that series, so changing the setting does not release a series with issued numbers. Both the
 * picking and the checking function rest on invoice_series_in_use. Nothing here writes or reserves
 * anything, and query errors are passed on to the caller.
 */
#include "orders/model/invoice_series.hpp"

#include <charconv>

#include "base/text.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/ordering.hpp"
#include "tables/rows/orders.hpp"
#include "tables/rows/store_locations.hpp"
#include "tables/rows/store_settings.hpp"

namespace velmora::orders {
namespace {

constexpr std::string_view kSeriesInUse = "another store of the tax ID uses this invoice series";
constexpr std::string_view kEveryLetterInUse = "every letter is the invoice series of a store of the tax ID";
// After "{series}-": two-character code, "-", seven digits.
constexpr std::size_t kNumberTailChars = 10;

// With no location to leave out it returns an empty conjunction, which adds no condition, so
// callers can include it either way.
crud::FilterNode other_location(std::size_t column, std::optional<std::string_view> left_out) {
  if (!left_out) return crud::filter::all();
  return crud::filter::compare(column, crud::CompareOp::IsNot, boost::json::value(*left_out));
}

// Numbers "{prefix}-" followed by exactly `tail` characters: a byte range on
// the prefix, then the length through LIKE.
crud::FilterNode numbered_under(std::string_view prefix, std::size_t tail) {
  namespace col = rows::orders_col;
  // In byte order '.' comes directly after '-', so the range from "A-" up to but excluding "A."
  // holds exactly the texts that start with "A-". The LIKE pattern is made of underscores alone,
  // so characters of the prefix cannot act as wildcards. It counts code points because an
  // underscore matches a character, not a byte: prefix "A" with tail 10 needs 12.
  const std::string start = std::string(prefix) + "-";
  const std::string end = std::string(prefix) + ".";
  return crud::filter::all({crud::filter::compare(col::invoice_number, crud::CompareOp::Ge, boost::json::value(start)),
                            crud::filter::compare(col::invoice_number, crud::CompareOp::Lt, boost::json::value(end)),
                            crud::filter::like(col::invoice_number,
                                               std::string(count_code_points(prefix) + 1 + tail, '_'))});
}

}  // namespace

Result<bool> invoice_series_in_use(crud::CrudContext& ctx, std::optional<std::string_view> left_out,
                                   std::string_view series) {
  namespace set = rows::store_settings_col;
  VELMORA_ASSIGN_OR_RETURN(
      std::int64_t settings,
      crud::count_rows(ctx, crud::record_table<rows::store_settings_Row>(),
                       crud::filter::all({crud::filter::eq(set::key, boost::json::value("invoice_series")),
                                          crud::filter::eq(set::value, boost::json::value(series)),
                                          other_location(set::location_name, left_out)})));
  // A matching setting settles the question without looking at orders.
  if (settings > 0) return true;
  crud::RowQuery locations;
  locations.filter = other_location(rows::store_locations_col::location_name, left_out);
  VELMORA_ASSIGN_OR_RETURN(auto stores, rows::query_store_locations_rows(ctx, locations));
  // Orders are counted store by store, stopping at the first store with a number in the series.
  for (const auto& store : stores) {
    VELMORA_ASSIGN_OR_RETURN(
        std::int64_t issued,
        crud::count_rows(ctx, crud::record_table<rows::orders_Row>(),
                         crud::filter::all({crud::filter::eq(rows::orders_col::location_name,
                                                             boost::json::value(store.location_name)),
                                            numbered_under(series, kNumberTailChars)})));
    if (issued > 0) return true;
  }
  return false;
}

Result<std::string> pick_free_invoice_series(crud::CrudContext& ctx) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string series(1, letter);
    // Nothing is left out, so a letter used by any listed store is skipped.
    VELMORA_ASSIGN_OR_RETURN(bool used, invoice_series_in_use(ctx, std::nullopt, series));
    if (!used) return series;
  }
  return new_app_error(errc::FISCAL_INVOICE_SERIES_IN_USE, std::string(kEveryLetterInUse));
}

Result<void> ensure_invoice_series_free(crud::CrudContext& ctx, std::string_view location_name,
                                        std::string_view series) {
  // The store's own setting and numbers are left out, so it may keep the series it already has.
  VELMORA_ASSIGN_OR_RETURN(bool used, invoice_series_in_use(ctx, location_name, series));
  if (used) return new_app_error(errc::FISCAL_INVOICE_SERIES_IN_USE, std::string(kSeriesInUse));
  return {};
}

Result<std::int64_t> last_invoice_sequence(crud::CrudContext& ctx, std::string_view location_name,
                                           std::string_view prefix) {
  namespace col = rows::orders_col;
  crud::RowQuery query;
  query.filter = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(location_name)),
                                    numbered_under(prefix, 7)});
  // Descending text order puts the highest sequence first because the tail has a fixed width:
  // "0000010" sorts above "0000009".
  query.sort = {crud::SortKey{col::invoice_number, crud::Collation::None, crud::NullsOrder::None,
                              crud::Direction::Desc}};
  query.limit = 1;
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_orders_rows(ctx, query));
  if (found.empty()) return std::int64_t{0};
  const std::string& number = found.front().invoice_number;
  // The guard keeps the unsigned subtraction from wrapping on a number shorter than seven bytes.
  std::string_view digits = std::string_view(number).substr(number.size() >= 7 ? number.size() - 7 : 0);
  std::int64_t sequence = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
  // from_chars stops at the first non-digit, so the end is checked too: "00x0012" is an error and
  // not sequence 0, which would mean that none was issued.
  if (ec != std::errc() || end != digits.data() + digits.size())
    return db_unavailable("invoice number sequence is not an integer: " + number);
  return sequence;
}

}  // namespace velmora::orders
