/*
 * Lists printers and turns print calls into jobs for the spooler or a network printer. Each print
 * command decodes its payload first: arguments that cannot be read reject the call, while failures
 * after that resolve with an error envelope built by one shared wrapper. Raw bytes are only
 * decoded from base64; HTML gets a page rule, is rendered to PDF, set to the paper's size and
 * spooled. Input checks run before a device or browser is touched, so bad input starts no print.
 */
#include "desktop/device_print.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/pdf_page_box.hpp"
#include "desktop/platform/network_printer.hpp"
#include "desktop/platform/spooler.hpp"
#include "print/html_pdf.hpp"

namespace velmora::desktop {
namespace {

using Kind = PrintDeviceError::Kind;
constexpr std::chrono::seconds kHtmlPrintLimit{30};

Failure<PrintDeviceError> invalid(std::string detail) { return Failure{PrintDeviceError{Kind::InvalidInput, std::move(detail)}}; }
Failure<PrintDeviceError> device_failed(std::string detail) { return Failure{PrintDeviceError{Kind::DeviceFailed, std::move(detail)}}; }

// Callers send these names and find_paper_size compares them whole. The numbers are millimetres
// and feed both the CSS page rule and the final PDF size, so a change here moves the two together.
constexpr PaperSize kPapers[] = {
    {"50x25mm", 50, 25},
    {"A4", 210, 297},
    {"58mm", 58, 600},
    {"80mm", 80, 600},
};

// Runs a device operation; an exception out of it is the task failing
// without a result (COMMAND_FAILED with its description).
template <class F>
CallOutcome run_device_operation(F&& operation) {
  // InvalidInput becomes status 400 and the other kind 500. Each path here resolves, exceptions
  // included, so a caller tells success from failure by the envelope and not by a rejected call.
  try {
    auto result = operation();
    if (result.ok()) return CallOutcome::resolve(ok_envelope(boost::json::object{{"message", kPrintSubmitted}}));
    const auto& e = result.error();
    if (e.kind == Kind::InvalidInput)
      return CallOutcome::resolve(device_command_error("INVALID_INPUT", "设备设置无效，请检查设置后重试", 400, e.detail));
    return CallOutcome::resolve(device_command_error("PRINT_DEVICE_FAILED", "打印失败，请检查打印设备后重试", 500, e.detail));
  } catch (const std::exception& ex) {
    return CallOutcome::resolve(device_command_error("COMMAND_FAILED", "设备操作失败，请重试", 500, ex.what()));
  }
}

}  // namespace

// The result points into the static table, so it stays valid for the whole run and must not be
// freed.
const PaperSize* find_paper_size(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  for (const auto& p : kPapers)
    if (p.name == trimmed) return &p;
  return nullptr;
}

std::string html_for_paper(std::string_view html, const PaperSize& paper) {
  // Doubled braces are fmt's escape for literal ones: the 50x25mm paper gives @page{size:50mm
  // 25mm;margin:0}.
  const std::string rule = fmt::format(
      "<style>@page{{size:{}mm {}mm;margin:0}}"
      "html{{-webkit-print-color-adjust:exact;print-color-adjust:exact}}</style>",
      paper.width_mm, paper.height_mm);
  // After a leading doctype, so the document keeps its standards mode.
  std::size_t at = 0;
  // The doctype has to be the very first text, since leading blanks would make this test miss it;
  // execute_html_print passes trimmed HTML. With a 15-character doctype the closing bracket is at
  // index 14 and the rule goes in at 15. A doctype that is never closed leaves the rule at 0.
  if (html.size() >= 9 && trim_lowercase(html.substr(0, 9)) == "<!doctype") {
    const auto end = html.find('>');
    if (end != std::string_view::npos) at = end + 1;
  }
  std::string out;
  out.reserve(html.size() + rule.size());
  out.append(html.substr(0, at)).append(rule).append(html.substr(at));
  return out;
}

Result<void, PrintDeviceError> execute_raw_print(const ExecutePrintPayload& payload) {
  const auto text = trim_white_space(payload.bytes_base64);
  if (text.empty()) return invalid("bytes_base64 is required");
  auto bytes = decode_base64_strict(text);
  if (!bytes) return invalid("bytes_base64 is invalid");
  if (bytes->empty()) return invalid("bytes_base64 is required");
  return std::visit(
      [&](const auto& c) -> Result<void, PrintDeviceError> {
        using C = std::decay_t<decltype(c)>;
        // The branch is picked at compile time per connection type. The final else takes whatever
        // type is left and needs its host and port fields, so a new type without them would not
        // compile.
        if constexpr (std::is_same_v<C, print::SystemDialogConnection>) {
          return invalid("system dialogs do not accept raw device commands");
        } else if constexpr (std::is_same_v<C, print::SystemPrinterConnection>) {
          // The printer name goes on exactly as received, unlike in the HTML print, which trims
          // it.
          auto sent = platform::print_document(c.printer_name, std::string(kReceiptDocumentName), platform::kRawFormat,
                                               *bytes);
          if (!sent.ok()) return device_failed(std::move(sent).error());
          return {};
        } else {
          auto sent = platform::send_to_network_printer(c.printer_connection_host, c.printer_connection_port, *bytes);
          if (!sent.ok()) return device_failed(std::move(sent).error());
          return {};
        }
      },
      payload.connection.value);
}

Result<void, PrintDeviceError> execute_html_print(const ExecuteHtmlPrintPayload& payload) {
  const auto html = trim_white_space(payload.html);
  if (html.empty()) return invalid("html is required");
  const auto printer = trim_white_space(payload.printer_name);
  if (printer.empty()) return invalid("printer_name is required");
  const PaperSize* paper = find_paper_size(payload.paper_size);
  if (!paper) return invalid("paper_size is invalid");
  // The whole print is bounded: the render (its slot wait included, two at
  // once) on this thread, its browser killed at the limit.
  print::HtmlPdfOptions options = print::default_html_pdf_options();
  options.time_limit = kHtmlPrintLimit;
  const auto started = std::chrono::steady_clock::now();
  auto pdf = print::render_html_to_pdf(html_for_paper(html, *paper), options);
  if (!pdf.ok()) {
    // Lateness is read two ways: 30 s or more on the clock, or the renderer's own timeout wording.
    // If that wording changed, a timeout reported a little before 30 s would come out as the
    // renderer's text instead of the message below.
    const bool late = std::chrono::steady_clock::now() - started >= kHtmlPrintLimit ||
                      pdf.error().starts_with("html PDF render timed out");
    if (late) return device_failed(fmt::format("html print timed out after {} s", kHtmlPrintLimit.count()));
    return device_failed(std::move(pdf).error());
  }
  // The renderer rounds the page up; the printer gets the paper's own size.
  auto exact = set_pdf_page_size(pdf.value(), mm_to_points(paper->width_mm), mm_to_points(paper->height_mm));
  if (!exact.ok()) {
    // A failed resize does not stop the print: it is noted on stderr and the PDF goes out at the
    // size the renderer gave it.
    const std::string line = "html print page size left as rendered: " + exact.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  auto sent = platform::print_document(std::string(printer), std::string(kReceiptDocumentName), platform::kPdfFormat,
                                       exact.ok() ? exact.value() : pdf.value());
  if (!sent.ok()) return device_failed(std::move(sent).error());
  return {};
}

namespace {

// Without a spooler the listing fails as any device failure does, but the
// shell says so in one WARN line for its whole run instead of a line a call.
Envelope no_spooler_error(const std::string& detail) {
  static std::atomic_flag warned;
  // test_and_set returns the earlier state, so just the first caller writes the line, even when
  // several threads list at once.
  if (!warned.test_and_set()) {
    const std::string line = "WARN " + detail + ": system printers cannot be listed or used until one runs\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return device_error("PRINT_DEVICE_FAILED", "打印失败，请检查打印设备后重试", 500);
}

}  // namespace

CallOutcome list_device_printers(DesktopRuntimeState&, const ShellCall&) {
  try {
    auto names = platform::list_printers();
    // A missing spooler is recognised by the start of the error text. This test must stay ahead of
    // the general one, which would otherwise take the case and skip the single warning.
    if (!names.ok() && names.error().starts_with(platform::kNoSpoolerDetail))
      return CallOutcome::resolve(no_spooler_error(names.error()));
    if (!names.ok())
      return CallOutcome::resolve(
          device_command_error("PRINT_DEVICE_FAILED", "打印失败，请检查打印设备后重试", 500, names.error()));
    boost::json::array list;
    for (auto& n : names.value()) list.push_back(boost::json::object{{"name", n}});
    return CallOutcome::resolve(ok_envelope(std::move(list)));
  } catch (const std::exception& ex) {
    return CallOutcome::resolve(device_command_error("COMMAND_FAILED", "设备操作失败，请重试", 500, ex.what()));
  }
}

CallOutcome execute_device_print(DesktopRuntimeState&, const ShellCall& call) {
  auto payload = command_arg<ExecutePrintPayload>(call, "payload");
  // This is the one place where the call is rejected; once the payload is read, errors resolve.
  // The lambda may borrow payload because the wrapper runs it before returning.
  if (!payload.ok()) return CallOutcome::reject(std::move(payload).error());
  return run_device_operation([&] { return execute_raw_print(payload.value()); });
}

CallOutcome execute_device_html_print(DesktopRuntimeState&, const ShellCall& call) {
  auto payload = command_arg<ExecuteHtmlPrintPayload>(call, "payload");
  if (!payload.ok()) return CallOutcome::reject(std::move(payload).error());
  return run_device_operation([&] { return execute_html_print(payload.value()); });
}

}  // namespace velmora::desktop
