#pragma once

// The wire form of print jobs a desktop terminal runs.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "print/thermal_document.hpp"

// The wire form of print jobs that a desktop terminal executes: commands,
// their printer connections and the print enumerations.
namespace velmora::print {

enum class HtmlPaperSize { A4, Mm50x25 };
VELMORA_JSON_ENUM(HtmlPaperSize, (A4, "A4"), (Mm50x25, "50x25mm"))

enum class InvoicePrintMethod { System, Browser };
VELMORA_JSON_ENUM(InvoicePrintMethod, (System, "system"), (Browser, "browser"))

enum class InvoicePaperSize { Mm58, Mm80, A4 };
VELMORA_JSON_ENUM(InvoicePaperSize, (Mm58, "58mm"), (Mm80, "80mm"), (A4, "A4"))

enum class CashDrawerTemplate {
  EscposP0_19Fa, EscposP1_19Fa, EscposP0_32_32, EscposP1_32_32, EscposP0_40_40, EscposP1_40_40,
  EscposP0_7f_7f, EscposP1_7f_7f, DleDc4P0_05, DleDc4P1_05, DleDc4P0_20, DleDc4P1_20, Bell
};
VELMORA_JSON_ENUM(CashDrawerTemplate, (EscposP0_19Fa, "escpos_p0_19_fa"), (EscposP1_19Fa, "escpos_p1_19_fa"),
                  (EscposP0_32_32, "escpos_p0_32_32"), (EscposP1_32_32, "escpos_p1_32_32"),
                  (EscposP0_40_40, "escpos_p0_40_40"), (EscposP1_40_40, "escpos_p1_40_40"),
                  (EscposP0_7f_7f, "escpos_p0_7f_7f"), (EscposP1_7f_7f, "escpos_p1_7f_7f"),
                  (DleDc4P0_05, "dle_dc4_p0_05"), (DleDc4P1_05, "dle_dc4_p1_05"),
                  (DleDc4P0_20, "dle_dc4_p0_20"), (DleDc4P1_20, "dle_dc4_p1_20"), (Bell, "bell"))

// Printer connections ("printer_connection_type" first).
struct SystemDialogConnection {
  static constexpr bool json_ignore_extra_members = true;
  friend bool operator==(const SystemDialogConnection&, const SystemDialogConnection&) = default;
};
VELMORA_JSON_RECORD(SystemDialogConnection, (), ())

struct SystemPrinterConnection {
  std::string printer_name;
  friend bool operator==(const SystemPrinterConnection&, const SystemPrinterConnection&) = default;
};
VELMORA_JSON_RECORD(SystemPrinterConnection, (), (printer_name))

struct TcpPrinterConnection {
  std::string printer_connection_host;
  std::uint16_t printer_connection_port = 0;
  friend bool operator==(const TcpPrinterConnection&, const TcpPrinterConnection&) = default;
};
VELMORA_JSON_RECORD(TcpPrinterConnection, (), (printer_connection_host, printer_connection_port))

struct PrinterConnection {
  std::variant<SystemDialogConnection, SystemPrinterConnection, TcpPrinterConnection> value;
  friend bool operator==(const PrinterConnection&, const PrinterConnection&) = default;
};
VELMORA_JSON_TAGGED(PrinterConnection, "printer_connection_type", "system_dialog", "system", "tcp")

// Print commands ("command_type" first).
struct DialogPrintCommand {
  std::string html;
};
VELMORA_JSON_RECORD(DialogPrintCommand, (), (html))

struct ThermalPrintCommand {
  std::string bytes_base64;
  std::string print_html;
  ThermalPaperSize paper_size = ThermalPaperSize::Mm58;
  PrinterConnection connection;
};
VELMORA_JSON_RECORD(ThermalPrintCommand, (), (bytes_base64, print_html, paper_size, connection))

struct RawPrintCommand {
  std::string bytes_base64;
  PrinterConnection connection;
};
VELMORA_JSON_RECORD(RawPrintCommand, (), (bytes_base64, connection))

struct HtmlPrintCommand {
  std::string html;
  std::string printer_name;
  InvoicePrintMethod print_method = InvoicePrintMethod::System;
  HtmlPaperSize paper_size = HtmlPaperSize::A4;
};
VELMORA_JSON_RECORD(HtmlPrintCommand, (), (html, printer_name, print_method, paper_size))

struct PrintCommand {
  std::variant<DialogPrintCommand, ThermalPrintCommand, RawPrintCommand, HtmlPrintCommand> value;
};
VELMORA_JSON_TAGGED(PrintCommand, "command_type", "dialog", "thermal", "raw", "html")

// The answer of a print operation ("status" first).
struct ExecutePrint {
  PrintCommand command;
};
VELMORA_JSON_RECORD(ExecutePrint, (), (command))

struct QueuedPrint {};
VELMORA_JSON_RECORD(QueuedPrint, (), ())

struct PrintExecution {
  std::variant<ExecutePrint, QueuedPrint> value;
};
VELMORA_JSON_TAGGED(PrintExecution, "status", "execute", "queued")

// Compact JSON with the tag first and the fields in declaration order.
std::string print_command_json(const PrintCommand& command);
std::string print_execution_json(const PrintExecution& execution);
std::string printer_connection_json(const PrinterConnection& connection);

// Strict decoding of a stored or submitted connection; the error is the decoder's text.
TextResult<PrinterConnection> decode_printer_connection(std::string_view text);
// The same failure as the caller's INVALID_INPUT.
Result<PrinterConnection> parse_printer_connection_input(std::string_view text);

// Standard padded Base64 of device bytes, without line breaks.
std::string encode_print_bytes_base64(std::span<const std::uint8_t> bytes);

// The trimmed text when it is "58mm" or "80mm"; else "paper_size is invalid".
TextResult<std::string_view> check_thermal_paper_size(std::string_view text);

// Declarations of the print wire types for the contract export, one per file
// named after the type (PrintCommand.ts, ...).
void declare_print_contract_types(json::TsCollector& collector);

}  // namespace velmora::print
