/*
 * Pins down the exact behaviour of tagged records: which bodies decode, and the full error text
 * with line and column for those that do not. Two small tagged types cover alternatives with and
 * without members, and a record nests one of them as a required and as an optional member. Table
 * rows go through a shared runner, while separate tests cover decoding from a value tree, writing
 * and reading back, and truncated input. Since messages are compared whole, a change in wording or
 * in the order of checks shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_codec.hpp"

namespace velmora::json {
namespace {

// Has no members and no opt-out constant, so extra members beside the tag are ignored by default.
struct SystemDialog {};
VELMORA_JSON_RECORD(SystemDialog, (), ())
struct SystemPrinter {
  std::string printer_name;
};
VELMORA_JSON_RECORD(SystemPrinter, (), (printer_name))
struct Tcp {
  std::string printer_connection_host;
  std::uint16_t printer_connection_port = 0;
};
VELMORA_JSON_RECORD(Tcp, (), (printer_connection_host, printer_connection_port))

struct PrinterConnection {
  std::variant<SystemDialog, SystemPrinter, Tcp> value;
};
// The texts stand in the order of the variant's alternatives: "tcp" is the third, hence index 2.
VELMORA_JSON_TAGGED(PrinterConnection, "printer_connection_type", "system_dialog", "system", "tcp")

struct DevServer {
  // Turns the default for empty alternatives off, so an extra member is an unknown field here
  // while SystemDialog accepts it.
  static constexpr bool json_ignore_extra_members = false;
};
VELMORA_JSON_RECORD(DevServer, (), ())
struct StaticExport {
  std::string frontend_dist_path;
};
VELMORA_JSON_RECORD(StaticExport, (), (frontend_dist_path))
struct FrontendRuntime {
  std::variant<DevServer, StaticExport> value;
};
VELMORA_JSON_TAGGED(FrontendRuntime, "kind", "dev_server", "static_export")

struct PrinterBody {
  std::string name;
  PrinterConnection connection;
  // Optional, so that null and an absent alternative can be told from a tagged record inside
  // another record.
  std::optional<PrinterConnection> fallback;
};
VELMORA_JSON_RECORD(PrinterBody, (), (name, connection, fallback))

struct Case {
  const char* body;
  const char* error;
};

// Decodes each body as T. A row with an empty error must decode; any other row must fail with
// exactly that message. Failures are non-fatal, so one bad row does not hide the rest.
template <class T>
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = decode_text<T>(c.body);
    if (std::string(c.error).empty()) {
      // The error is asked for only when decoding failed, as the message is built from the result
      // in both cases.
      EXPECT_TRUE(r.ok()) << c.body << " -> " << (r.ok() ? "" : r.error());
    } else if (r.ok()) {
      ADD_FAILURE() << c.body << " decoded, expected: " << c.error;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

// With the tag last, both members are held back and read again once "tcp" is known. The array form
// takes the same members by position, and 65535 is the largest port a u16 holds.
TEST(JsonTagged, ReadsTheTagAnywhere) {
  auto r = decode_text<PrinterConnection>(
      R"({"printer_connection_host":"10.0.0.5","printer_connection_port":9100,"printer_connection_type":"tcp"})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->value.index(), 2u);
  EXPECT_EQ(std::get<Tcp>(r->value).printer_connection_host, "10.0.0.5");
  EXPECT_EQ(std::get<Tcp>(r->value).printer_connection_port, 9100);

  auto a = decode_text<PrinterConnection>(R"(["tcp","h",65535])");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(std::get<Tcp>(a->value).printer_connection_port, 65535);
}

TEST(JsonTagged, StrictTable) {
  // Columns tell when a fault is found. The port 65536 fills columns 90 to 94 and is reported at
  // 94, its last digit. A missing, unknown or repeated ordinary member is reported at the closing
  // brace, such as column 85, because members are checked after the whole object is read. A
  // repeated tag is caught during the first pass, at the end of the second key, column 68. A
  // syntax fault inside an unknown member wins over the unknown field error. In the array form the
  // length 1 for "tcp","h" leaves the tag out of the count.
  run_cases<PrinterConnection>({
      {R"({"printer_connection_type":"tcp","printer_connection_host":"h","printer_connection_port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 94"},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"h","printer_connection_port":-1})",
       "invalid value: integer `-1`, expected u16 at line 1 column 91"},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"h","printer_connection_port":9100.0})",
       "invalid type: floating point `9100.0`, expected u16 at line 1 column 95"},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"h","printer_connection_port":"9100"})",
       "invalid type: string \"9100\", expected u16 at line 1 column 95"},
      {R"({"printer_connection_type":"tcp","printer_connection_host":"h"})",
       "missing field `printer_connection_port` at line 1 column 63"},
      {R"({"printer_connection_type":"system","printer_name":"P","printer_connection_host":"h"})",
       "unknown field `printer_connection_host`, expected `printer_name` at line 1 column 85"},
      {R"({"printer_connection_type":"system","printer_name":"P","printer_name":"Q"})",
       "duplicate field `printer_name` at line 1 column 74"},
      {R"({"printer_connection_type":"system_dialog","printer_name":"P"})", ""},
      {R"({"x":1,"printer_connection_type":"system_dialog","x":{"y":[null,true]},"printer_connection_port":"p"})",
       ""},
      {R"({"printer_connection_type":"system_dialog","printer_connection_type":"system_dialog","x":1})",
       "duplicate field `printer_connection_type` at line 1 column 68"},
      {R"({"printer_connection_type":"system_dialog","x":[1,})", "expected value at line 1 column 51"},
      {R"(["system_dialog","P"])", "trailing characters at line 1 column 18"},
      {R"({"printer_connection_type":"Tcp"})",
       "unknown variant `Tcp`, expected one of `system_dialog`, `system`, `tcp` at line 1 column 32"},
      {R"({"printer_connection_type":"tcp "})",
       "unknown variant `tcp `, expected one of `system_dialog`, `system`, `tcp` at line 1 column 33"},
      {R"({"printer_name":"P"})", "missing field `printer_connection_type` at line 1 column 20"},
      {R"({"printer_connection_type":"system","printer_connection_type":"system"})",
       "duplicate field `printer_connection_type` at line 1 column 61"},
      {R"({"printer_connection_type":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 28"},
      {R"({"printer_connection_type":"system","printer_name":"P","x":{"y":[1,}})",
       "expected value at line 1 column 68"},
      {R"(["tcp","h"])", "invalid length 1, expected struct PrinterConnection with 2 elements at line 1 column 11"},
      {R"(["tcp","h",1,2])", "trailing characters at line 1 column 14"},
      {R"(["system_dialog"])", ""},
      {"[]", "missing field `printer_connection_type` at line 1 column 2"},
      {"\"tcp\"", "invalid type: string \"tcp\", expected internally tagged enum PrinterConnection at line 1 column 5"},
  });
  // The strict empty alternative names the extra member at the closing brace, column 47, and says
  // that there are no fields. In the array form an element after the tag is refused, at column 15.
  run_cases<FrontendRuntime>({
      {R"({"kind":"dev_server"})", ""},
      {R"({"kind":"dev_server","frontend_dist_path":"/x"})",
       "unknown field `frontend_dist_path`, there are no fields at line 1 column 47"},
      {R"({"frontend_dist_path":"/x","kind":"static_export"})", ""},
      {R"(["dev_server","/x"])", "trailing characters at line 1 column 15"},
  });
}

// A double in the tree must stay a float even when it is whole: 9100.0 is refused for a u16, while
// the integer 9100 is accepted in the same place.
TEST(JsonTagged, DecodeValueKeepsFloatsApartFromIntegers) {
  boost::json::value v = {{"printer_connection_type", "tcp"}, {"printer_connection_host", "h"},
                          {"printer_connection_port", 9100.0}};
  auto r = decode_value<PrinterConnection>(v);
  ASSERT_FALSE(r.ok());
  // The first 52 characters end with the blank after "u16", so the rest of the message is not
  // compared.
  EXPECT_EQ(r.error().substr(0, 52), "invalid type: floating point `9100.0`, expected u16 ");
  v.as_object()["printer_connection_port"] = 9100;
  EXPECT_TRUE(decode_value<PrinterConnection>(v).ok());
}

// Covers the tagged codec as a member of a record, then writing in sorted and in insertion order,
// then a round trip.
TEST(JsonTagged, NestedInRecordsAndWritten) {
  auto r = decode_text<PrinterBody>(
      R"({"name":"Caja","connection":{"printer_connection_type":"system","printer_name":"EPSON"},"fallback":null})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::get<SystemPrinter>(r->connection.value).printer_name, "EPSON");
  EXPECT_FALSE(r->fallback.has_value());

  auto bad = decode_text<PrinterBody>(R"({"name":"Caja","connection":{"printer_name":"EPSON"}})");
  ASSERT_FALSE(bad.ok());
  // Column 52 is the closing brace of the inner object, not of the body: the tag is missed as soon
  // as the nested record ends.
  EXPECT_EQ(bad.error(), "missing field `printer_connection_type` at line 1 column 52");

  PrinterBody body{"Caja", {Tcp{"h", 9100}}, PrinterConnection{SystemDialog{}}};
  // Sorted output puts the tag after the host and port, so reading it back below also exercises
  // held-back members.
  EXPECT_EQ(write_sorted(encode(body)),
            R"({"connection":{"printer_connection_host":"h","printer_connection_port":9100,)"
            R"("printer_connection_type":"tcp"},"fallback":{"printer_connection_type":"system_dialog"},"name":"Caja"})");
  // Insertion order shows the tag first, as the writer puts it in before the members.
  EXPECT_EQ(write_ordered(encode(body.connection)),
            R"({"printer_connection_type":"tcp","printer_connection_host":"h","printer_connection_port":9100})");
  auto back = decode_text<PrinterBody>(write_sorted(encode(body)));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(std::get<Tcp>(back->connection.value).printer_connection_port, 9100);
}

}  // namespace
}  // namespace velmora::json

namespace velmora::json {
namespace {

// Every cut of a valid body fails cleanly with a positioned error.
TEST(JsonTagged, EveryPrefixFailsWithAPosition) {
  // Packs many token kinds into one body so that cuts fall inside each: escapes, a surrogate pair,
  // a raw multi-byte character, a CRLF, an exponent number, nested containers, the array form and
  // a tag that follows its members.
  const std::string body =
      "{\"name\":\"Ca\\u006aa \\ud83d\\ude00 ñ\",\r\n\"connection\":[\"tcp\",\"h\",9100],"
      "\"fallback\":{\"x\":[1,-2.5e3,{\"y\":null}],\"printer_connection_type\":\"system_dialog\"}}";
  // The full body must decode first, or the failures below would prove nothing about the cuts.
  ASSERT_TRUE(decode_text<PrinterBody>(body).ok()) << decode_text<PrinterBody>(body).error();
  // Cuts by byte from the empty text up to one byte short of the whole, so a cut can also split
  // the multi-byte character.
  for (std::size_t n = 0; n < body.size(); ++n) {
    auto r = decode_text<PrinterBody>(std::string_view(body).substr(0, n));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace velmora::json
