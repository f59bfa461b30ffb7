#pragma once

// The print spooler: CUPS, or with VELMORA_DESKTOP_SPOOLER=fake:<dir> a
// folder (printer names from <dir>/printers, one per line; each job a file
// <dir>/jobs/<n>.job with a header of printer, title, copies and format
// lines, an empty line, then the document bytes).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmora::desktop::platform {

inline constexpr std::string_view kRawFormat = "application/vnd.cups-raw";
inline constexpr std::string_view kPdfFormat = "application/pdf";

// The start of list_printers' failure text when no spooler answers.
inline constexpr std::string_view kNoSpoolerDetail = "no print spooler answers";

// Printer names in the spooler's order; a failure is the detail text.
TextResult<std::vector<std::string>> list_printers();

// One job of one document, one copy, no scaling. A failure is
// "{call} failed: {the spooler's last error}".
TextResult<void> print_document(const std::string& printer, const std::string& title, std::string_view format,
                                std::span<const std::uint8_t> bytes);

}  // namespace velmora::desktop::platform
