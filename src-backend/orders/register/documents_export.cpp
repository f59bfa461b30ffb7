/*
 * Prepares a zip archive of the order documents of a period and returns its folder, name, size and
 * document count. The filter, the span, the time zones and the file name are settled before a
 * folder is created, so a refusal up to then leaves nothing on disk. After that a guard removes
 * the folder unless the export succeeds, in which case the caller takes it over.
 */
#include "orders/register/documents_export.hpp"

#include <map>

#include "base/error_catalogue.hpp"
#include "base/reply.hpp"
#include "base/store_time.hpp"
#include "orders/register/documents_register.hpp"
#include "shop/settings_kv.hpp"
#include "tables/row_routines.hpp"
#include "tables/rows/fiscal_records.hpp"
#include "tables/rows/store_locations.hpp"

namespace velmora::orders {
namespace {

namespace f = crud::filter;

// The filter with the period set even when a search leaves the list undated.
Result<OrdersListFilter> export_filter(std::string_view location, const OrdersQuery& query) {
  auto filter = build_orders_query_filter(location, query);
  if (!filter.ok()) return new_app_error(errc::INVALID_INPUT, std::move(filter).error());
  if (!query.start_date || !query.end_date) {
    return new_app_error(errc::INVALID_INPUT, "start_date and end_date are required");
  }
  // A keyword or an open order id can leave the filter without dates. The period is then worked
  // out from a copy of the query without them, and only its two dates are taken over, so the
  // search itself still applies.
  if (!filter->start_date || !filter->end_date) {
    OrdersQuery dated = query;
    dated.keyword.reset();
    dated.source_open_order_id.reset();
    auto period = build_orders_query_filter(location, dated);
    if (!period.ok()) return new_app_error(errc::INVALID_INPUT, std::move(period).error());
    filter->start_date = period->start_date;
    filter->end_date = period->end_date;
  }
  return std::move(filter).value();
}

}  // namespace

Result<std::string> documents_export_file_name(std::string_view tax_id, std::string_view zone,
                                               std::string_view start, std::string_view end) {
  // The date helper looks zones up by location, so the single zone is filed under an empty name
  // used for both calls. With tax id B1 and local dates 1 and 31 May 2024 the name is
  // Documentos_B1_20240501_20240531.zip.
  std::map<std::string, std::string> zones{{"", std::string(zone)}};
  VELMORA_ASSIGN_OR_RETURN(auto from, store_local_date_of(zones, "", start, "%Y%m%d"));
  VELMORA_ASSIGN_OR_RETURN(auto to, store_local_date_of(zones, "", end, "%Y%m%d"));
  return "Documentos_" + file_name_safe_text(tax_id) + "_" + from + "_" + to + ".zip";
}

Result<PreparedDocumentsExport> prepare_order_documents_export(crud::CrudContext& ctx, const OrdersQuery& query,
                                                               const std::filesystem::path& user_data_path) {
  VELMORA_ASSIGN_OR_RETURN(auto filter, export_filter(ctx.scope.location_name, query));
  const Period period = filter.period();
  // Both ends can be dereferenced because export_filter has filled them in. A span of exactly the
  // maximum is accepted.
  if (*period.end - *period.start > kDocumentsExportMaxSpan) {
    return new_app_error(errc::EXPORT_RANGE_TOO_LARGE, "a documents export covers at most one year");
  }

  RegisterOptions options;
  options.file_name_stem = file_name_safe_text(ctx.scope.tax_id);
  std::vector<std::string> locations;
  if (filter.location_name) {
    locations.push_back(*filter.location_name);
  } else {
    VELMORA_ASSIGN_OR_RETURN(auto rows, rows::query_store_locations_rows(ctx, crud::RowQuery{}));
    for (auto& r : rows) locations.push_back(std::move(r.location_name));
    // Counted before the caller's own location is appended below, which would otherwise turn one
    // store into two.
    options.several_locations = locations.size() > 1;
  }
  // The file name uses the caller's zone, so this location must be in the map even when the filter
  // names another. A repeated one is skipped in the loop.
  locations.push_back(ctx.scope.location_name);
  for (const auto& location : locations) {
    if (options.time_zones.contains(location)) continue;
    VELMORA_ASSIGN_OR_RETURN(auto zone, read_store_timezone(ctx, location));
    options.time_zones.emplace(location, std::move(zone));
  }
  {
    auto fiscal = filter.location_name
                      ? f::eq(rows::fiscal_records_col::location_name, boost::json::value(*filter.location_name))
                      : f::all();
    VELMORA_ASSIGN_OR_RETURN(auto records,
                             crud::count_rows(ctx, crud::record_table<rows::fiscal_records_Row>(), fiscal));
    // One record within the chosen locations is enough, whatever its date, as the period is not
    // part of this count.
    options.fiscal_columns = records > 0;
  }
  VELMORA_ASSIGN_OR_RETURN(auto file_name,
                           documents_export_file_name(ctx.scope.tax_id, options.time_zones.at(ctx.scope.location_name),
                                                      *filter.start_date, *filter.end_date));

  auto prepared = prepare_export_directory(user_data_path);
  if (!prepared) return file_export_failed_from_text(prepared.error().message());
  // The folder goes away with any failure below.
  struct DropFolder {
    std::filesystem::path path;
    bool keep = false;
    ~DropFolder() {
      // The overload with an error code is used so that a failed removal does not throw out of the
      // destructor.
      std::error_code ignored;
      if (!keep) std::filesystem::remove_all(path, ignored);
    }
  } folder{prepared->path};

  const auto archive = prepared->path / file_name;
  VELMORA_ASSIGN_OR_RETURN(auto count, write_documents_register(options, ctx, filter, archive));
  std::error_code ec;
  const auto size = std::filesystem::file_size(archive, ec);
  if (ec) return file_export_failed_from_text(ec.message());
  // Set only after the last step that can return an error; an earlier return would still delete
  // the folder.
  folder.keep = true;
  return PreparedDocumentsExport{prepared->id, prepared->path, std::move(file_name), size, count};
}

}  // namespace velmora::orders
