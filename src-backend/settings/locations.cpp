/*
 * Reads and changes the tenant's location rows and keeps what hangs on them in step. Creating a
 * location is a chain: check the name, refuse a duplicate, insert the row, choose an invoice
 * series, then add the cash register and the default settings under the same name. Switching one
 * off first looks for host terminals there.
 */
#include "settings/locations.hpp"

#include "tables/rows/store_locations.hpp"
#include "tables/rows/terminals.hpp"
#include "base/text.hpp"
#include "cash/cash_registers.hpp"
#include "orders/model/invoice_series.hpp"
#include "preferences/setting_defaults.hpp"

namespace velmora::settings {
namespace {

using rows::store_locations_Row;
using rows::terminals_Row;

// Trims before the empty test, so "  " is refused and " Centro " is handled as "Centro" by create
// and update alike.
Result<std::string> required_location_name(const std::string& text) {
  std::string name(trim_white_space(text));
  if (name.empty()) return new_app_error(errc::INVALID_INPUT, "location_name is required");
  return name;
}

}  // namespace

LocationOutput location_output(const store_locations_Row& row) {
  return LocationOutput{row.location_name, row.is_active, row.created_at, row.updated_at};
}

Result<std::vector<LocationOutput>> list_store_locations(crud::CrudContext& ctx, bool active_only) {
  namespace col = rows::store_locations_col;
  crud::RowQuery query;
  // Without this filter the query also returns locations that are switched off.
  if (active_only) query.filter = crud::filter::all({crud::filter::eq(col::is_active, boost::json::value(true))});
  query.sort = {crud::SortKey{col::location_name, crud::Collation::None, crud::NullsOrder::None, crud::Direction::Asc}};
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_store_locations_rows(ctx, query));
  std::vector<LocationOutput> out;
  out.reserve(found.size());
  for (const auto& row : found) out.push_back(location_output(row));
  return out;
}

Result<LocationOutput> create_store_location(crud::CrudContext& ctx, const LocationsCreateInput& input) {
  VELMORA_ASSIGN_OR_RETURN(std::string name, required_location_name(input.location_name));
  VELMORA_TRY(check_name_text(name, "location_name", kNameMaxLength));
  // Looking up the trimmed name first gives a duplicate its own ALREADY_EXISTS error before any
  // insert is tried.
  VELMORA_ASSIGN_OR_RETURN(auto existing, rows::get_store_locations_row(ctx, rows::store_locations_Key{name}));
  if (existing) return new_app_error(errc::ALREADY_EXISTS, "location already exists");
  rows::store_locations_Changes changes{};
  changes.location_name = name;
  changes.is_active = input.is_active.value;
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::insert_store_locations_row(ctx, std::move(changes)));
  // The series has to be known before the defaults are seeded, because the seeding below receives
  // it.
  VELMORA_ASSIGN_OR_RETURN(auto series, orders::pick_free_invoice_series(ctx));
  VELMORA_TRY(cash::create_first_cash_register(ctx, name));
  VELMORA_TRY(preferences::seed_location_setting_defaults(ctx, name, name, series));
  return location_output(row);
}

Result<LocationOutput> update_store_location(crud::CrudContext& ctx, const LocationsUpdateInput& input) {
  VELMORA_ASSIGN_OR_RETURN(std::string name, required_location_name(input.location_name));
  // Switching a location on needs no host check. The filter does not ask whether the host terminal
  // is active, so an inactive host blocks the change too.
  if (!input.is_active) {
    namespace col = rows::terminals_col;
    auto hosts = crud::filter::all({crud::filter::eq(col::location_name, boost::json::value(name)),
                                    crud::filter::eq(col::is_host, boost::json::value(true))});
    VELMORA_ASSIGN_OR_RETURN(std::int64_t count, crud::count_rows(ctx, crud::record_table<terminals_Row>(), hosts));
    if (count > 0) {
      return new_app_error(errc::HOST_LOCATION_MUST_STAY_ACTIVE, "host terminal location must stay active");
    }
  }
  rows::store_locations_Patch patch{};
  patch.is_active = input.is_active;
  VELMORA_ASSIGN_OR_RETURN(auto updated, rows::update_store_locations_row(ctx, rows::store_locations_Key{name}, patch));
  // An unknown name has no host terminals, passes the check above and ends here as NOT_FOUND.
  if (!updated) return new_app_error(errc::NOT_FOUND, "location does not exist");
  return location_output(*updated);
}

Result<std::vector<std::string>> list_location_names(crud::CrudContext& ctx) {
  VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_store_locations_rows(ctx, crud::RowQuery{}));
  std::vector<std::string> out;
  out.reserve(found.size());
  // The rows are local to this function, so their names can be moved out instead of copied.
  for (auto& row : found) out.push_back(std::move(row.location_name));
  return out;
}

}  // namespace velmora::settings
