#pragma once

// The printers of a location: reading them with their uses, the list and
// delete actions, and clearing terminal settings that name printers or print
// terminals about to disappear.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "printing/printing_records.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/rows/printers.hpp"
#include "tables/rows/terminals.hpp"

namespace velmora::printing {

// (print-terminal key, printer key) pairs: the terminal that executes each kind of print.
struct PrinterSettingKey {
  std::string_view print_terminal_key;
  std::string_view printer_key;
};
inline constexpr PrinterSettingKey kPrinterSettingKeys[] = {
    {"default_print_terminal", "receipt_printer_id"},
    {"invoice_print_terminal", "invoice_printer_id"},
    {"default_print_terminal", "label_printer_id"},
};

// The location's printers (and `filter`), by name then id, byte order. A
// missing settings row or a stored text that does not decode:
// DB_RUNTIME_UNAVAILABLE.
Result<std::vector<PrinterRecord>> load_printers(crud::CrudContext& ctx, std::string_view location_name,
                                                 std::optional<crud::FilterNode> filter = std::nullopt);

// Printer id -> the terminal settings naming it, by terminal id then key.
Result<std::map<std::string, std::vector<PrinterUsage>>> load_printer_usages(crud::CrudContext& ctx,
                                                                             std::string_view location_name,
                                                                             const std::vector<std::string>& printer_ids);

// Blanks the printer keys naming these printers (label keys only for the second).
Result<void> clear_printer_references(crud::CrudContext& ctx, std::string_view location_name,
                                      const std::vector<std::string>& printer_ids);
Result<void> clear_label_printer_references(crud::CrudContext& ctx, std::string_view location_name,
                                            std::string_view printer_id);
// Terminals printing through the deleted terminal print on their own again
// and lose the printer ids paired with that key.
Result<void> clear_print_terminal_references(crud::CrudContext& ctx, const rows::terminals_Row& terminal);
// Before a terminal is deleted: the above, then its printers go with the
// settings naming them.
Result<void> delete_printers_of_terminal(crud::CrudContext& ctx, const rows::terminals_Row& terminal);

// Actions.
Result<std::vector<PrinterDetails>> list_printers(crud::CrudContext& ctx, const SignedInSession& session,
                                                  const PrintersListInput& input);
Result<PrintersDeleteInput> delete_printer(crud::CrudContext& ctx, const SignedInSession& session,
                                           const PrintersDeleteInput& input);

}  // namespace velmora::printing
