#pragma once

// The printing actions' wire records: stored printers with their uses, and
// the inputs of list, delete, test print and cash drawer.

#include <array>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "print/print_command.hpp"
#include "printing/printer_body.hpp"

namespace velmora::printing {

// A stored printer as the printing features use it.
struct PrinterRecord {
  std::string printer_id;
  std::string name;
  std::string execution_terminal_id;
  PrinterSettings settings;
  print::PrinterConnection connection;
};
VELMORA_JSON_RECORD(PrinterRecord, (), (printer_id, name, execution_terminal_id, settings, connection))

// A terminal setting that names a printer.
struct PrinterUsage {
  std::string terminal_id;
  std::string terminal_name;
  std::string setting_key;
};
VELMORA_JSON_RECORD(PrinterUsage, (), (terminal_id, terminal_name, setting_key))

// An item of the printer list and the answer of the save.
struct PrinterDetails {
  std::string printer_id;
  std::string name;
  std::string execution_terminal_id;
  print::PrinterConnection connection;
  PrinterSettings settings;
  std::vector<PrinterUsage> usages;
  bool prints_labels = false;
};
VELMORA_JSON_RECORD(PrinterDetails, (),
                    (printer_id, name, execution_terminal_id, connection, settings, usages, prints_labels))
inline json::RecordMeta velmora_json_record_meta(const PrinterDetails*) {
  static constexpr std::array<json::MemberMeta, 1> members{
      {{.member = "prints_labels",
        .doc = " `prints_labels` of its connection: whether a terminal can choose it as its label printer."}}};
  return {.members = members};
}

struct PrintersListInput {};
VELMORA_JSON_RECORD_NAMED(PrintersListInput, "Input", "PrintersListInput", (), ())

struct PrintersDeleteInput {
  std::string printer_id;
};
VELMORA_JSON_RECORD_NAMED(PrintersDeleteInput, "Input", "PrintersDeleteInput", (), (printer_id))

struct PrintersTestInput {
  std::string printer_id;
};
VELMORA_JSON_RECORD_NAMED(PrintersTestInput, "Input", "PrintersTestInput", (), (printer_id))

struct CashDrawerOpenInput {};
VELMORA_JSON_RECORD_NAMED(CashDrawerOpenInput, "Input", "CashDrawerOpenInput", (), ())

// The HTML preview of a thermal print and its paper.
struct ThermalPreviewPayload {
  std::string preview_html;
  print::ThermalPaperSize paper_size = print::ThermalPaperSize::Mm80;
};
VELMORA_JSON_RECORD(ThermalPreviewPayload, (), (preview_html, paper_size))

// True for "system" and "system_dialog": garment labels are HTML.
inline bool prints_labels(const print::PrinterConnection& connection) {
  return !std::holds_alternative<print::TcpPrinterConnection>(connection.value);
}

}  // namespace velmora::printing

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::printing::PrinterRecord)
VELMORA_JSON_COMPILED(velmora::printing::PrinterUsage)
VELMORA_JSON_COMPILED(velmora::printing::PrinterDetails)
VELMORA_JSON_COMPILED(velmora::printing::PrintersListInput)
VELMORA_JSON_COMPILED(velmora::printing::PrintersDeleteInput)
VELMORA_JSON_COMPILED(velmora::printing::PrintersTestInput)
VELMORA_JSON_COMPILED(velmora::printing::CashDrawerOpenInput)
VELMORA_JSON_COMPILED(velmora::printing::ThermalPreviewPayload)
