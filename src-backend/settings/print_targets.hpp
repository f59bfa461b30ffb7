#pragma once

// Terminals that can serve as print targets: the active terminals of the
// caller's location, by terminal id; and the reader of stored printer
// connections that the start-up repair uses.

#include <vector>

#include "tables/crud_context.hpp"
#include "base/error.hpp"
#include "print/print_command.hpp"
#include "settings/settings_records.hpp"

namespace velmora::settings {

Result<std::vector<SettingsPrintTarget>> list_print_targets(crud::CrudContext& ctx, std::string_view location_name);

// A stored connection text, read leniently: members the chosen variant does
// not name are ignored; a repeated member, a missing or ill-typed one, an
// unknown type or a text that is not one object is the JSON reader's error.
TextResult<print::PrinterConnection> read_stored_printer_connection(std::string_view text);

}  // namespace velmora::settings
