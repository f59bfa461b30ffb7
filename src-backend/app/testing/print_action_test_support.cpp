// The print action fixture's bodies: the receipt printer chosen for T1 and
// the printed text of a print command.

#include "app/testing/print_action_test_support.hpp"

#include "printing/printing_test_support.hpp"

namespace velmora::app::testing {

// The parameter only names the terminal that drives the printer. Both settings below are written
// for T1 whatever it is, so a test can have T1 print through another terminal.
void PrintActionFixture::choose_receipt_printer(const std::string& terminal) {
  auto saved = act("printers/save", kAdmin,
                   R"({"name":"Caja","execution_terminal_id":")" + terminal +
                       R"(","connection":{"printer_connection_type":"tcp","printer_connection_host":"10.0.0.9",)"
                       R"("printer_connection_port":9100},"settings":{"paper_size":"80mm","is_cut_enabled":true}})");
  ASSERT_EQ(saved.status, 200u) << saved.text;
  // The id comes from the save's reply, so the printer has to be saved first.
  exec(printing::testing::set_terminal_setting("T1", "receipt_printer_id",
                                               std::string(saved.json.at("data").at("printer_id").as_string())));
  exec(printing::testing::set_terminal_setting("T1", "receipt_print_mode", "text"));
}

std::string PrintActionFixture::printed(const boost::json::value& command) {
  auto bytes = printing::testing::decode_base64(std::string(command.at("bytes_base64").as_string()));
  // Nothing is filtered: control bytes stay in the string, and the iterator range keeps zero bytes
  // too.
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace velmora::app::testing
