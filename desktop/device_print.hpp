#pragma once

// Printing commands: the printer list, raw printing (spooler or TCP) and
// HTML printing (rendered to PDF, sent to the spooler).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "print/print_command.hpp"

namespace velmora::desktop {

inline constexpr std::string_view kPrintSubmitted = "打印任务已提交";
inline constexpr std::string_view kReceiptDocumentName = "Velmora POS Receipt";

struct ExecutePrintPayload {
  std::string bytes_base64;
  print::PrinterConnection connection;
};
VELMORA_JSON_RECORD(ExecutePrintPayload, (), (bytes_base64, connection))

struct ExecuteHtmlPrintPayload {
  std::string html;
  std::string printer_name;
  std::string paper_size;
};
VELMORA_JSON_RECORD(ExecuteHtmlPrintPayload, (), (html, printer_name, paper_size))

struct PrintDeviceError {
  enum class Kind { InvalidInput, DeviceFailed };
  Kind kind;
  std::string detail;
};

struct PaperSize {
  std::string_view name;
  int width_mm;
  int height_mm;
};
// The paper of the trimmed, exactly matching value; nullptr when unknown.
const PaperSize* find_paper_size(std::string_view text);

// The HTML as the renderer gets it: a page rule for the paper, no margins,
// exact colours (backgrounds printed), ahead of the document's own content.
std::string html_for_paper(std::string_view html, const PaperSize& paper);

Result<void, PrintDeviceError> execute_raw_print(const ExecutePrintPayload& payload);
Result<void, PrintDeviceError> execute_html_print(const ExecuteHtmlPrintPayload& payload);

}  // namespace velmora::desktop
