#pragma once

// Shift sheets and the closing slip: the lines summing up a closed shift,
// laid out as a thermal document or as the rows of a one-sheet workbook.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/file_download.hpp"
#include "base/xlsx_writer.hpp"
#include "cash/cash_context.hpp"
#include "cash/cash_records.hpp"
#include "print/print_command.hpp"
#include "print/thermal_document.hpp"
#include "printing/print_targets.hpp"
#include "shop/caller.hpp"
#include "tables/crud_context.hpp"

namespace velmora::cash {

// The 22 texts of one print language: title, sheet name, then the labels.
using ShiftSheetLabels = std::array<std::string_view, 22>;
const ShiftSheetLabels& shift_sheet_labels(preferences::UiLanguage language);
inline constexpr std::string_view kClosingSlipTitle = "CIERRE DE CAJA";

struct SheetMoney {
  std::int64_t cents = 0;
};
// Counted minus expected, printed as over or short.
struct SheetDifference {
  std::int64_t cents = 0;
};
using ShiftSheetValue = std::variant<std::string, SheetMoney, SheetDifference>;

struct SheetHeading {
  std::string text;
};
struct SheetText {
  std::string text;
};
struct SheetPair {
  std::string label;
  ShiftSheetValue value;
};
struct SheetSeparator {};
using ShiftSheetLine = std::variant<SheetHeading, SheetText, SheetPair, SheetSeparator>;

// "{}" in the label replaced by the count.
std::string label_with_count(std::string_view label, std::int64_t count);

// The value as printed: money with " EUR", a difference with its word.
std::string printed_sheet_value(const ShiftSheetValue& value, const ShiftSheetLabels& labels);

// RUNTIME_STATE_INVALID when a moment cannot be shown in the zone.
Result<std::vector<ShiftSheetLine>> build_shift_sheet_lines(const CashSessionView& view, std::string_view zone,
                                                            const ShiftSheetLabels& labels);

// The print terminal's settings a sheet needs.
struct SheetPrintSettings {
  std::string shop_name;
  std::string paper_size;
};

// Title, subtitle (shop name and the date when given), separator, lines.
// RUNTIME_STATE_INVALID for a paper size that does not parse.
Result<print::ThermalDocument> render_shift_sheet_document(const SheetPrintSettings& settings, std::string_view title,
                                                           std::optional<std::string_view> date,
                                                           const std::vector<ShiftSheetLine>& lines,
                                                           const ShiftSheetLabels& labels);

// Two cells a row: title and date, then one row per line.
std::vector<std::vector<XlsxCell>> render_shift_sheet_rows(std::string_view title, std::string_view date,
                                                           const std::vector<ShiftSheetLine>& lines);

struct ShiftSheet {
  std::string opened_at;
  std::vector<ShiftSheetLine> lines;
};

// A closed shift of the calling store as sheet lines.
Result<ShiftSheet> load_shift_sheet(crud::CrudContext& ctx, std::int64_t cash_session_id,
                                    const ShiftSheetLabels& labels, std::string_view zone);

// POST /api/cash-shift-sheets/export: "{sheet name}-DD-MM-YYYY-HHMM.xlsx".
Result<FileDownload> export_cash_shift_sheet(crud::CrudContext& ctx, const SignedInSession& session,
                                             const CashShiftSheetInput& input);

// The Spanish closing slip of a closed shift, ready for the receipt printer.
Result<print::ThermalDocument> build_closing_slip_document(crud::CrudContext& ctx, std::int64_t cash_session_id,
                                                           const SheetPrintSettings& settings);

// The print terminal (the caller's default_print_terminal, else the caller),
// its print settings and the store's time zone.
struct CashPrintContext {
  printing::TerminalPrintSettings settings;
  std::string zone;
};
Result<CashPrintContext> load_print_context(crud::CrudContext& ctx, const TerminalContext& request);

// The job for the settings' receipt printer: PRINTER_NOT_SELECTED,
// PRINTER_NOT_FOUND; a job that cannot be built: RUNTIME_STATE_INVALID.
Result<printing::ThermalPrintJob> build_receipt_print_job(crud::CrudContext& ctx, const TerminalContext& request,
                                                          const printing::TerminalPrintSettings& settings,
                                                          const print::ThermalDocument& document);

// Executed by the caller, or queued for the printer's terminal after the commit.
Result<print::PrintExecution> dispatch_print_job(printing::PrintDelivery& delivery, const TerminalContext& request,
                                                 printing::ThermalPrintJob job);

// cash_shift_sheets/print: the sheet in the body's language, dated by the
// shift's opening, on the print terminal's receipt printer.
Result<print::PrintExecution> print_cash_shift_sheet(CashContext& ctx, const SignedInSession& session,
                                                     const CashShiftSheetInput& input);

// cash_sessions/print: the closing slip of a closed shift of the store.
Result<print::PrintExecution> print_cash_session_slip(CashContext& ctx, const SignedInSession& session,
                                                      const CashSessionsPrintInput& input);

}  // namespace velmora::cash
