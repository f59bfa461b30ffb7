/*
 * Pins the JSON text of print commands, answers and printer connections, since other programs read
 * it. Values are built in memory, encoded and compared with literal strings, then decoded again to
 * show that member order does not matter to a reader. The remaining tests cover refused
 * connections and their messages, Base64 of device bytes, the paper size check and the exported
 * type declarations.
 */
#include "print/print_command.hpp"

#include <gtest/gtest.h>

namespace velmora::print {
namespace {

// The port parameter is already 16 bits wide, so out-of-range ports can be tested only through
// JSON text.
PrinterConnection tcp(std::string host, std::uint16_t port) {
  return PrinterConnection{TcpPrinterConnection{std::move(host), port}};
}

// Compares whole strings, so a field moved in its record declaration fails here even when the JSON
// means the same. The quotes in the thermal page also show that string contents are escaped.
TEST(PrintCommandJson, MemberOrder) {
  const PrintCommand thermal{ThermalPrintCommand{"G0A=", "<p>\"x\"</p>", ThermalPaperSize::Mm80,
                                                 tcp("192.168.1.50", 9100)}};
  EXPECT_EQ(print_command_json(thermal),
            R"({"command_type":"thermal","bytes_base64":"G0A=","print_html":"<p>\"x\"</p>",)"
            R"("paper_size":"80mm","connection":{"printer_connection_type":"tcp",)"
            R"("printer_connection_host":"192.168.1.50","printer_connection_port":9100}})");
  EXPECT_EQ(print_command_json(PrintCommand{DialogPrintCommand{"<html></html>"}}),
            R"({"command_type":"dialog","html":"<html></html>"})");
  EXPECT_EQ(print_command_json(PrintCommand{RawPrintCommand{"EHAAAQ==", PrinterConnection{SystemPrinterConnection{"EPSON TM-T20"}}}}),
            R"({"command_type":"raw","bytes_base64":"EHAAAQ==","connection":{"printer_connection_type":"system",)"
            R"("printer_name":"EPSON TM-T20"}})");
  EXPECT_EQ(print_command_json(PrintCommand{HtmlPrintCommand{"<p/>", "Zebra", InvoicePrintMethod::Browser, HtmlPaperSize::Mm50x25}}),
            R"({"command_type":"html","html":"<p/>","printer_name":"Zebra","print_method":"browser","paper_size":"50x25mm"})");
  // A queued answer has no fields of its own, so the tag is the whole object.
  EXPECT_EQ(print_execution_json(PrintExecution{QueuedPrint{}}), R"({"status":"queued"})");
  EXPECT_EQ(print_execution_json(PrintExecution{ExecutePrint{PrintCommand{DialogPrintCommand{"h"}}}}),
            R"({"status":"execute","command":{"command_type":"dialog","html":"h"}})");
}

TEST(PrintCommandJson, ReadBackInNameOrder) {
  // A reply envelope writes members in name order; readers take any order.
  const PrintExecution sent{ExecutePrint{PrintCommand{ThermalPrintCommand{
      "G0A=", "<p/>", ThermalPaperSize::Mm58, tcp("printer.local", 9100)}}}};
  // Sorting puts "bytes_base64" ahead of "command_type", so the decoder meets a member before the
  // tag that tells it which variant to build.
  const std::string sorted = json::write_sorted(json::encode(sent));
  EXPECT_EQ(sorted.rfind(R"({"command":{"bytes_base64":"G0A=","command_type":"thermal",)", 0), 0u) << sorted;
  auto back = json::decode_text<PrintExecution>(sorted);
  ASSERT_TRUE(back.ok()) << back.error();
  // The structs have no equality operator for commands, so both sides are compared through their
  // ordered JSON.
  EXPECT_EQ(print_execution_json(*back), print_execution_json(sent));
}

TEST(PrinterConnectionJson, Decoding) {
  struct Case {
    std::string text;
    std::string encoded;  // empty when rejected
  };
  // Ports 0 and 65535 are the ends of the 16-bit range and pass; 70000 and -1 do not. An extra
  // member is dropped for "system_dialog", whose record sets json_ignore_extra_members, but
  // refused for "system". Repeated members, a missing field, an unknown tag and a missing tag are
  // refused too. Spaces in " Caja 1 " survive, as decoding does not trim.
  const Case cases[] = {
      {R"({"printer_connection_port":0,"printer_connection_host":"p","printer_connection_type":"tcp"})",
       R"({"printer_connection_type":"tcp","printer_connection_host":"p","printer_connection_port":0})"},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"p","printer_connection_port":65535})",
       R"({"printer_connection_type":"tcp","printer_connection_host":"p","printer_connection_port":65535})"},
      {R"({"printer_connection_type":"system_dialog","printer_name":"x"})", R"({"printer_connection_type":"system_dialog"})"},
      {R"({"printer_connection_type":"system","printer_name":" Caja 1 "})",
       R"({"printer_connection_type":"system","printer_name":" Caja 1 "})"},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"p","printer_connection_port":70000})", ""},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"p","printer_connection_port":-1})", ""},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"p"})", ""},
      {R"({"printer_connection_type":"system","printer_name":"x","extra":1})", ""},
      {R"({"printer_connection_type":"system","printer_name":"x","printer_name":"y"})", ""},
      {R"({"printer_connection_type":"usb"})", ""},
      {R"({"printer_name":"x"})", ""},
  };
  for (const auto& c : cases) {
    auto r = decode_printer_connection(c.text);
    if (c.encoded.empty()) {
      EXPECT_FALSE(r.ok()) << c.text;
    } else {
      // Asserts first because the next line reads the value, which exists only on success.
      ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error();
      EXPECT_EQ(printer_connection_json(*r), c.encoded);
    }
  }
  auto unknown = decode_printer_connection(R"({"printer_connection_type":"usb"})");
  // The message must name the bad tag and list the valid ones; callers pass this text on as their
  // own error.
  EXPECT_NE(unknown.error().find("unknown variant `usb`"), std::string::npos) << unknown.error();
  EXPECT_NE(unknown.error().find("system_dialog"), std::string::npos);
  auto extra = decode_printer_connection(R"({"printer_connection_type":"system","printer_name":"x","extra":1})");
  EXPECT_NE(extra.error().find("unknown field `extra`, expected `printer_name`"), std::string::npos) << extra.error();
  auto missing = decode_printer_connection(R"({"printer_connection_type":"tcp","printer_connection_host":"p"})");
  EXPECT_NE(missing.error().find("missing field `printer_connection_port`"), std::string::npos) << missing.error();

  // An empty object is valid JSON, so the failure comes from the missing tag, and the message must
  // still name that member after the change of error type.
  auto input = parse_printer_connection_input("{}");
  ASSERT_FALSE(input.ok());
  EXPECT_EQ(input.error().code, errc::INVALID_INPUT);
  EXPECT_NE(input.error().message.find("printer_connection_type"), std::string::npos);
}

TEST(PrintBytes, Base64) {
  auto b64 = [](std::string_view s) {
    return encode_print_bytes_base64(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(b64(""), "");
  // One byte, 0x1B, splits into the six-bit values 6 and 48, giving "Gw" and two padding signs.
  EXPECT_EQ(b64("\x1B"), "Gw==");
  EXPECT_EQ(b64("\x1B\x40"), "G0A=");
  // These three bytes split into 62, 63, 62, 63, the two values whose characters differ between
  // the standard and the URL form of Base64.
  EXPECT_EQ(b64("\xFB\xFF\xBF"), "+/+/");
  const std::string long_text(200, 'x');  // no line breaks however long
  EXPECT_EQ(b64(long_text).find('\n'), std::string::npos);
  // 200 bytes make 66 full groups of three and one of two, so 67 groups of four characters: 268.
  EXPECT_EQ(b64(long_text).size(), 268u);
}

TEST(PrintSettings, ThermalPaperSizeCheck) {
  EXPECT_EQ(*check_thermal_paper_size(" 58mm\t"), "58mm");
  EXPECT_EQ(*check_thermal_paper_size("80mm"), "80mm");
  // Covers wrong case, a size valid for invoices but not for thermal paper, empty text and a space
  // inside, which trimming does not remove.
  for (const char* bad : {"58MM", "A4", "", "58 mm"})
    EXPECT_EQ(check_thermal_paper_size(bad).error(), "paper_size is invalid") << bad;
}

TEST(PrintContract, TypeDeclarations) {
  json::TsCollector c;
  declare_print_contract_types(c);
  const auto& d = c.declarations();
  EXPECT_EQ(d.at("HtmlPaperSize"), "type HtmlPaperSize = \"A4\" | \"50x25mm\";");
  EXPECT_EQ(d.at("InvoicePaperSize"), "type InvoicePaperSize = \"58mm\" | \"80mm\" | \"A4\";");
  EXPECT_EQ(d.at("ThermalPaperSize"), "type ThermalPaperSize = \"58mm\" | \"80mm\";");
  EXPECT_EQ(d.at("ReceiptPrintMode"), "type ReceiptPrintMode = \"text\" | \"image\";");
  // Looks only at the start and, below, at the end of this long union, so a change in the middle
  // is not noticed here.
  EXPECT_EQ(d.at("CashDrawerTemplate").rfind("type CashDrawerTemplate = \"escpos_p0_19_fa\" | ", 0), 0u);
  EXPECT_NE(d.at("CashDrawerTemplate").find("| \"bell\";"), std::string::npos);
  EXPECT_EQ(d.at("PrintExecution"),
            "type PrintExecution = { \"status\": \"execute\", command: PrintCommand, } | { \"status\": \"queued\" };");
  EXPECT_EQ(d.at("PrinterConnection"),
            "type PrinterConnection = { \"printer_connection_type\": \"system_dialog\" } | "
            "{ \"printer_connection_type\": \"system\", printer_name: string, } | "
            "{ \"printer_connection_type\": \"tcp\", printer_connection_host: string, printer_connection_port: number, };");
  // Inside another type an enum or a connection appears by name, not expanded, so its own
  // declaration has to be exported as well.
  EXPECT_NE(d.at("PrintCommand").find("{ \"command_type\": \"thermal\", bytes_base64: string, print_html: string, "
                                      "paper_size: ThermalPaperSize, connection: PrinterConnection, }"),
            std::string::npos)
      << d.at("PrintCommand");
  // No conflict may be recorded, although types such as PrinterConnection are reached both
  // directly and through the commands that contain them.
  EXPECT_FALSE(c.conflict().has_value());
}

}  // namespace
}  // namespace velmora::print
