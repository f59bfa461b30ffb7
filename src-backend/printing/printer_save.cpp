#include "printing/printer_save.hpp"

#include <boost/json/object.hpp>

#include "tables/rows/printer_settings.hpp"
#include "tables/rows/printers.hpp"
#include "base/json_writer.hpp"
#include "base/secure_random.hpp"

namespace velmora::printing {

std::string printer_settings_json(std::string_view paper_size, bool is_cut_enabled) {
  boost::json::object settings;
  settings["paper_size"] = paper_size;
  settings["is_cut_enabled"] = is_cut_enabled;
  return json::write_ordered(settings);
}

Result<std::string> save_new_printer(crud::CrudContext& ctx, std::string_view location_name,
                                     const NewPrinter& printer) {
  auto id = random_uuid_v4_hex();
  if (!id) return db_unavailable(std::move(id).error());
  rows::printers_Changes row{};
  row.printer_id = *id;
  row.location_name = std::string(location_name);
  row.name = printer.name;
  row.execution_terminal_id = printer.execution_terminal_id;
  row.connection = print::printer_connection_json(printer.connection);
  VELMORA_TRY(rows::insert_printers_row(ctx, std::move(row)));
  rows::printer_settings_Changes settings{};
  settings.printer_id = *id;
  settings.settings = printer_settings_json(printer.paper_size, printer.is_cut_enabled);
  VELMORA_TRY(rows::insert_printer_settings_row(ctx, std::move(settings)));
  return std::move(*id);
}

}  // namespace velmora::printing
