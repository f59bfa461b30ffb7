/*
 * Decodes printer bodies from JSON text and checks which shapes the codec takes, before any
 * trimming or validation by the save.
 */
#include "printing/printer_body.hpp"

#include <gtest/gtest.h>

namespace velmora::printing {
namespace {

// Members may come by name in any order or as an array in declaration order.
TEST(PrinterBody, DecodesBothFormsAndRefusesWhatTheSaveCannotTake) {
  auto object = json::decode_text<PrinterBody>(
      R"({"name":" Cocina ","execution_terminal_id":"t1","settings":{"paper_size":" 58mm","is_cut_enabled":false},)"
      R"("connection":{"printer_connection_type":"tcp","printer_connection_host":"10.0.0.9","printer_connection_port":9100}})");
  ASSERT_TRUE(object.ok()) << object.error();
  // A missing printer_id decodes as none, and blanks around texts survive for the save to trim.
  EXPECT_FALSE(object->printer_id);
  EXPECT_EQ(object->name, " Cocina ");
  EXPECT_EQ(object->settings.paper_size, " 58mm");
  EXPECT_EQ(std::get<print::TcpPrinterConnection>(object->connection.value).printer_connection_port, 9100);

  // The null holds the place of printer_id; settings nest as an array too, while the connection
  // remains an object.
  auto array = json::decode_text<PrinterBody>(
      R"([null,"Caja","t1",{"printer_connection_type":"system_dialog"},["80mm",true]])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_TRUE(std::holds_alternative<print::SystemDialogConnection>(array->connection.value));

  // Refused in turn: an array without settings, a missing is_cut_enabled despite its default in
  // the struct, an unknown connection type, and an extra member.
  for (const char* refused : {
           R"([null,"Caja","t1",{"printer_connection_type":"system_dialog"}])",
           R"({"name":"Caja","execution_terminal_id":"t1","connection":{"printer_connection_type":"system_dialog"},)"
           R"("settings":{"paper_size":"80mm"}})",
           R"({"name":"Caja","execution_terminal_id":"t1","connection":{"printer_connection_type":"usb"},)"
           R"("settings":{"paper_size":"80mm","is_cut_enabled":true}})",
           R"({"printer_id":null,"name":"Caja","execution_terminal_id":"t1","location_name":"Centro",)"
           R"("connection":{"printer_connection_type":"system_dialog"},"settings":{"paper_size":"80mm","is_cut_enabled":true}})",
       }) {
    EXPECT_FALSE(json::decode_text<PrinterBody>(refused).ok()) << refused;
  }
}

}  // namespace
}  // namespace velmora::printing
