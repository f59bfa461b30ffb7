#pragma once

// The body of the printer save: a printer with its connection and its paper
// and cutting settings. Texts are taken as sent; the save trims and checks them.

#include <array>
#include <optional>
#include <string>

#include "base/json_codec.hpp"
#include "print/print_command.hpp"

namespace velmora::printing {

struct PrinterSettings {
  std::string paper_size;
  bool is_cut_enabled = true;
};
VELMORA_JSON_RECORD(PrinterSettings, (), (paper_size, is_cut_enabled))
inline json::RecordMeta velmora_json_record_meta(const PrinterSettings*) {
  static constexpr std::array<json::MemberMeta, 1> members{{{.member = "paper_size", .ts_type = "ThermalPaperSize"}}};
  return {.members = members};
}

struct PrinterBody {
  std::optional<std::string> printer_id;  // none: a new printer
  std::string name;
  std::string execution_terminal_id;
  print::PrinterConnection connection;
  PrinterSettings settings;
};
VELMORA_JSON_RECORD(PrinterBody, (), (printer_id, name, execution_terminal_id, connection, settings))

}  // namespace velmora::printing

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::printing::PrinterSettings)
VELMORA_JSON_COMPILED(velmora::printing::PrinterBody)
