/*
 * Runs a table of stored connection texts through read_stored_printer_connection and compares each
 * result with a typed connection or expects a refusal. The table pairs leniency about extra
 * members with strictness about the members a variant needs.
 */
#include "settings/print_targets.hpp"

#include <gtest/gtest.h>

namespace velmora::settings {
namespace {

using print::PrinterConnection;

TEST(StoredPrinterConnection, ReadsLenientlyButRefusesRepeatsAndBadMembers) {
  const PrinterConnection dialog{print::SystemDialogConnection{}};
  const PrinterConnection pos{print::SystemPrinterConnection{"POS"}};
  const PrinterConnection tcp{print::TcpPrinterConnection{"10.0.0.5", 9100}};
  struct Case {
    const char* text;
    std::optional<PrinterConnection> read;  // none: refused
  };
  // The second entry puts the type last, so member order must not matter. The dialog entry drops a
  // printer_name its variant does not use. Ports 70000 and -1 fall outside the 16-bit port range,
  // and "9100" is text, not a number. The repeated "paper" is refused although a single one would
  // be ignored, because repeats are caught before the members are filtered.
  const std::vector<Case> cases = {
      {R"({"printer_connection_type":"system","printer_name":"POS","paper":"80mm"})", pos},
      {R"({"paper":"80mm","printer_name":"POS","printer_connection_type":"system"})", pos},
      {R"( {"printer_connection_type":"system_dialog","printer_name":"POS"} )", dialog},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.5","printer_connection_port":9100,"x":[1]})",
       tcp},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.5","printer_connection_port":70000})",
       std::nullopt},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.5","printer_connection_port":-1})",
       std::nullopt},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"10.0.0.5","printer_connection_port":"9100"})",
       std::nullopt},
      {R"({"printer_connection_type":"system"})", std::nullopt},
      {R"({"printer_connection_type":"system","printer_name":"POS","printer_name":"B"})", std::nullopt},
      {R"({"printer_connection_type":"system","printer_name":"POS","paper":"a","paper":"b"})", std::nullopt},
      {R"({"printer_connection_type":"system","printer_connection_type":"system","printer_name":"POS"})",
       std::nullopt},
      {R"({"printer_connection_type":"usb"})", std::nullopt},
      {R"({"printer_name":"POS"})", std::nullopt},
      {R"(["system","POS"])", std::nullopt},
      {R"({"printer_connection_type":"system","printer_name":"POS"} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_stored_printer_connection(c.text);
    if (c.read) {
      // ASSERT stops before the dereference below, which needs a value; the streamed text names
      // the failing entry.
      ASSERT_TRUE(read.ok()) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.read) << c.text;
    } else {
      EXPECT_FALSE(read.ok()) << c.text;
    }
  }
}

}  // namespace
}  // namespace velmora::settings
