#pragma once

// Action-test support for printed output: a text-mode receipt printer chosen
// for T1 and the printed words read back from a print command's bytes.

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <string>

#include "app/action_test_support.hpp"
#include "printing/printing_test_support.hpp"

namespace velmora::app::testing {

class PrintActionFixture : public ActionFixture {
 protected:
  // A tcp printer driven by `terminal`, chosen as T1's receipt printer, in
  // text mode so the printed words read back from the bytes.
  void choose_receipt_printer(const std::string& terminal) {
    auto saved = act("printers/save", kAdmin,
                     R"({"name":"Caja","execution_terminal_id":")" + terminal +
                         R"(","connection":{"printer_connection_type":"tcp","printer_connection_host":"10.0.0.9",)"
                         R"("printer_connection_port":9100},"settings":{"paper_size":"80mm","is_cut_enabled":true}})");
    ASSERT_EQ(saved.status, 200u) << saved.text;
    exec(printing::testing::set_terminal_setting("T1", "receipt_printer_id",
                                                 std::string(saved.json.at("data").at("printer_id").as_string())));
    exec(printing::testing::set_terminal_setting("T1", "receipt_print_mode", "text"));
  }
  static std::string printed(const boost::json::value& command) {
    auto bytes = printing::testing::decode_base64(std::string(command.at("bytes_base64").as_string()));
    return std::string(bytes.begin(), bytes.end());
  }
};

}  // namespace velmora::app::testing
