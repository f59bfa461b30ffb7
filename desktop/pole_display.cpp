// The serial pole display: its port list and one frame per update.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <exception>

#include "base/text.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/platform/serial.hpp"

namespace velmora::desktop {

struct CustomerDisplayUsbVfdLinesPayload {
  std::vector<std::string> lines;
  std::string port;
  std::uint32_t baud_rate = 0;
  std::string command_mode;
  // Lets a caller send members beyond the four, such as `columns`, without the payload being
  // refused.
  static constexpr bool json_ignore_extra_members = true;
};
// The order of the names counts: a payload may also come as an array matched by position, such as
// [["Z"], port, 38400, "plain_text"].
VELMORA_JSON_RECORD(CustomerDisplayUsbVfdLinesPayload, (), (lines, port, baud_rate, command_mode))

namespace {

constexpr std::size_t kMaxLines = 4;
// Counted in bytes of UTF-8: twenty "é" of two bytes each just fit, a twenty-first makes 42 and is
// refused.
constexpr std::size_t kMaxLineBytes = 40;

Envelope invalid(std::string code, std::string message) { return coded_error(std::move(code), std::move(message), 400); }

// The first failing check, in order; nullopt when the payload is usable.
std::optional<Envelope> check_lines_payload(const CustomerDisplayUsbVfdLinesPayload& p) {
  // A port of spaces alone counts as missing. The trimmed text is only tested here, so the caller
  // trims again before it opens the port.
  if (trim_white_space(p.port).empty())
    return invalid("CUSTOMER_DISPLAY_USB_VFD_PORT_REQUIRED", "customer display USB VFD port is required");
  if (p.baud_rate != 9600 && p.baud_rate != 19200 && p.baud_rate != 38400)
    return invalid("CUSTOMER_DISPLAY_USB_VFD_BAUD_RATE_INVALID", "customer display USB VFD baud rate is invalid");
  // The number of rows is limited, but a row itself may be empty: it still takes its place in the
  // frame.
  if (p.lines.empty() || p.lines.size() > kMaxLines)
    return invalid("CUSTOMER_DISPLAY_USB_VFD_LINES_INVALID", "customer display USB VFD lines must contain 1 to 4 rows");
  for (const auto& line : p.lines)
    if (line.size() > kMaxLineBytes)
      return invalid("CUSTOMER_DISPLAY_USB_VFD_LINES_INVALID",
                     "customer display USB VFD lines must not exceed 40 characters");
  // Compared exactly, so "ESCPOS" and " escpos" are both refused. display_frame relies on this: it
  // treats whatever is not "escpos" as plain text.
  if (p.command_mode != "plain_text" && p.command_mode != "escpos")
    return invalid("CUSTOMER_DISPLAY_USB_VFD_COMMAND_MODE_INVALID", "customer display USB VFD command mode is invalid");
  return std::nullopt;
}

// Joins the rows with CR LF between them and none after the last: "AB" and "CD" give "AB\r\nCD",
// while "", "x", "" give "\r\nx\r\n". The escpos mode puts its three control bytes before the
// first row.
std::string display_frame(const CustomerDisplayUsbVfdLinesPayload& p) {
  std::string frame = p.command_mode == "escpos" ? std::string("\x1b\x40\x0c") : std::string();
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    if (i > 0) frame += "\r\n";
    frame += p.lines[i];
  }
  return frame;
}

}  // namespace

CallOutcome list_customer_display_usb_vfd_ports(DesktopRuntimeState&, const ShellCall&) {
  auto ports = platform::list_serial_ports();
  // A failed listing still resolves the call, with a status 500 error in the envelope.
  if (!ports.ok()) return CallOutcome::resolve(command_failed_error(ports.error(), 500));
  boost::json::array list;
  for (const auto& name : ports.value()) list.push_back(boost::json::object{{"port_name", name}, {"display_name", name}});
  return CallOutcome::resolve(ok_envelope(std::move(list)));
}

// Runs on a task thread (the shell's blocking pool): open, write and flush block.
CallOutcome publish_customer_display_usb_vfd_lines(DesktopRuntimeState&, const ShellCall& call) {
  auto payload = command_arg<CustomerDisplayUsbVfdLinesPayload>(call, "payload");
  // Only a payload that cannot be decoded, such as a baud rate of 9600.5, rejects the call; later
  // failures resolve with an error envelope, so the page meets two kinds of failure.
  if (!payload.ok()) return CallOutcome::reject(std::move(payload).error());
  const auto& p = payload.value();
  // Must come before the write, so that a refused payload never opens the port.
  if (auto refused = check_lines_payload(p)) return CallOutcome::resolve(*refused);
  try {
    auto written = platform::write_serial_frame(std::string(trim_white_space(p.port)), p.baud_rate, display_frame(p));
    if (!written.ok()) {
      const auto& e = written.error();
      // `opened` tells how far the write got: a port that never opened and one that failed
      // afterwards get different codes.
      return CallOutcome::resolve(coded_error(
          e.opened ? "CUSTOMER_DISPLAY_USB_VFD_WRITE_FAILED" : "CUSTOMER_DISPLAY_USB_VFD_OPEN_FAILED", e.text, 500));
    }
  } catch (const std::exception& ex) {
    return CallOutcome::resolve(command_failed_error(ex.what(), 500));
  }
  return CallOutcome::resolve(ok_envelope(true));
}

}  // namespace velmora::desktop
