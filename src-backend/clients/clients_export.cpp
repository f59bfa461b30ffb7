/*
 * Writes the client list of a search into an xlsx workbook for download. It takes the same query
 * as the client list, without paging, narrows it by an exact phone and tax id, and turns each row
 * into text cells below a fixed heading. Visit times are shown in the time zone of the store in
 * the context's scope. Any failure on the way ends the export without a file.
 */
#include "clients/clients_export.hpp"

#include "base/store_time.hpp"
#include "base/text.hpp"
#include "base/xlsx_writer.hpp"
#include "clients/client_search.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::clients {
namespace {

// The 13 headings must stay in the order of the cells built by client_cells, as nothing else ties
// a value to its column.
const std::vector<std::string>& header_row() {
  static const std::vector<std::string> header = {
      "Teléfono", "NIF del cliente", "Nombre del cliente", "Correo electrónico", "Ciudad", "Dirección",
      "Código postal", "Descripción", "Saldo", "Gasto total", "Pedidos totales", "Visitas", "Última visita"};
  return header;
}

// Joins the keyword filter with the exact phone and tax id by AND. A phone or tax id that is empty
// after normalising adds no condition, instead of matching nobody.
crud::FilterNode export_filter(crud::FilterNode keyword_filter, const ClientsExportQuery& query) {
  std::vector<crud::FilterNode> parts{std::move(keyword_filter)};
  if (query.phone) {
    if (auto phone = normalize_phone_number(*query.phone))
      parts.push_back(crud::filter::eq(rows::clients_col::phone, boost::json::value(*phone)));
  }
  if (query.client_tax_id) {
    if (auto tax_id = trim_uppercase(*query.client_tax_id); !tax_id.empty())
      parts.push_back(crud::filter::eq(rows::clients_col::client_tax_id, boost::json::value(tax_id)));
  }
  // Without extra conditions the keyword filter is returned as it came, with no AND around it.
  if (parts.size() == 1) return std::move(parts.front());
  return crud::filter::all(std::move(parts));
}

Result<std::vector<std::string>> client_cells(const clients_Row& c, std::string_view zone) {
  std::string last_visit;
  // A client without a visit gets an empty cell. A stored time that can't be formatted fails the
  // whole export rather than leaving a gap.
  if (c.last_visit_at) {
    auto shown = format_stored_time_in_zone(*c.last_visit_at, zone, "%Y-%m-%d %H:%M");
    if (!shown) return db_unavailable(std::move(shown).error());
    last_visit = std::move(*shown);
  }
  return std::vector<std::string>{c.phone.value_or(""),
                                  c.client_tax_id.value_or(""),
                                  c.client_name.value_or(""),
                                  c.email.value_or(""),
                                  c.client_city.value_or(""),
                                  c.client_address.value_or(""),
                                  c.client_postal_code.value_or(""),
                                  c.description.value_or(""),
                                  format_money_cents(c.balance),
                                  format_money_cents(c.total_spent),
                                  std::to_string(c.total_orders),
                                  std::to_string(c.visit_count),
                                  std::move(last_visit)};
}

}  // namespace

Result<FileDownload> build_clients_workbook(crud::CrudContext& ctx, const ClientsExportQuery& query) {
  VELMORA_ASSIGN_OR_RETURN(auto zone, read_store_timezone(ctx, ctx.scope.location_name));
  // Offset 0 and the all-rows limit put every match into one sheet.
  auto list = build_client_list_query(query.keyword, query.sort_by, query.sort_order, 0, crud::all_rows_limit);
  list.filter = export_filter(std::move(list.filter), query);
  VELMORA_ASSIGN_OR_RETURN(auto clients, rows::query_clients_rows(ctx, list));
  std::vector<std::vector<std::string>> sheet;
  sheet.reserve(clients.size() + 1);
  sheet.push_back(header_row());
  for (const auto& client : clients) {
    VELMORA_ASSIGN_OR_RETURN(auto cells, client_cells(client, zone));
    sheet.push_back(std::move(cells));
  }
  auto bytes = build_xlsx_workbook(kClientsSheetName, sheet);
  // Only a failure of the workbook writer gets the code FILE_EXPORT_FAILED; errors from the reads
  // above are passed on as they are.
  if (!bytes) return new_app_error(errc::FILE_EXPORT_FAILED, std::move(bytes).error());
  return FileDownload{std::string(kClientsWorkbookName), std::string(kXlsxContentType), std::move(*bytes)};
}

}  // namespace velmora::clients
