/*
 * Exercises the import text functions on literal bytes and cells. Field cases cover the choice of
 * encoding, record cases cover where a byte-order mark is dropped and how a bad field fails, and
 * the rest fix the text of numbers and sheet cells. Expected values are UTF-8 literals, compared
 * after trimming.
 */
#include "base/import_text.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace velmora {
namespace {

struct FieldCase {
  std::string bytes;
  bool bom;
  std::optional<std::string> text;  // nullopt: the BOM failure
};

TEST(ImportTextTest, DecodeImportField) {
  using namespace std::string_literals;
  // Literals such as "Pe\xF1" "a" are split because a hex escape would swallow the following "a"
  // as another digit. The s suffix keeps embedded zero bytes, at which a plain literal would be
  // cut when converted to a string.
  const FieldCase cases[] = {
      {"Pe\xF1" "a", false, "Peña"},                  // windows-1252
      {"Caf\xC3\xA9", false, "Café"},                 // valid UTF-8
      {"Caf\xC3\xA9\xFF", false, "CafÃ©ÿ"},           // whole field as windows-1252
      {"\x80\x81\x9F", false, "€\u0081Ÿ"},
      {"\xFF\xFE" "A\0"s, false, "A"},                // UTF-16LE
      {"\xFE\xFF\0A\xD8\x3D\xDE\x00"s, false, "A\U0001F600"},  // UTF-16BE, surrogate pair
      {"\xFF\xFE" "A\0\x00\xD8"s, false, "A\uFFFD"},  // lone surrogate
      {"\xFF\xFE" "A\0B"s, false, "A\uFFFD"},         // odd trailing byte
      {"\xEF\xBB\xBF" "a\xFF", false, "a\uFFFD"},     // sniffed UTF-8
      {"\xF1", true, std::nullopt},
      {"Caf\xC3\xA9", true, "Café"},
      {" \t\u00a0x\u3000 ", false, "x"},
      {"\xA0x\xA0", false, "x"},                      // no-break spaces in windows-1252
      {"   ", false, ""},
      {"\xEF\xBB\xBFx", true, "\ufeffx"},              // a valid U+FEFF is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto r = decode_import_field(c.bytes, c.bom);
    if (c.text) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.text);
    } else {
      // A case without text expects the failure, which needs both invalid UTF-8 and a file mark.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), kImportBomInvalidUtf8);
    }
  }
}

TEST(ImportTextTest, DecodeCsvRecords) {
  std::string file = "\xEF\xBB\xBFNombre,Tel";
  bool bom = import_file_has_utf8_bom(file);
  ASSERT_TRUE(bom);
  EXPECT_FALSE(import_file_has_utf8_bom("Nombre"));

  // Mark kept by the reader on the first field of the first record only.
  std::vector<std::string> first{"\xEF\xBB\xBFNombre", "\xEF\xBB\xBFTel"};
  // Both fields start with the mark's bytes, but only the first loses them; in "Tel" they remain
  // as U+FEFF.
  auto r0 = decode_import_csv_record(first, 0, bom);
  ASSERT_TRUE(r0.ok());
  EXPECT_EQ(*r0, (std::vector<std::string>{"Nombre", "\ufeffTel"}));
  // In record 1 even the first field keeps the mark, since only record 0 can open the file.
  auto r1 = decode_import_csv_record(std::vector<std::string>{"\xEF\xBB\xBFx"}, 1, bom);
  EXPECT_EQ(*r1, std::vector<std::string>{"\ufeffx"});

  // One bad field between two good ones fails the record as a whole.
  auto bad = decode_import_csv_record(std::vector<std::string>{"ok", "\xF1", "also"}, 3, bom);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), kImportBomInvalidUtf8);

  // The encoding is chosen per field: the first is read as windows-1252 and the second as UTF-8
  // within the same record.
  auto mixed = decode_import_csv_record(std::vector<std::string>{"Pe\xF1" "a", "Caf\xC3\xA9"}, 2, false);
  EXPECT_EQ(*mixed, (std::vector<std::string>{"Peña", "Café"}));

  // Empty and blank fields keep their places, and a record without fields succeeds with an empty
  // list.
  auto empties = decode_import_csv_record(std::vector<std::string>{"", " ", ""}, 5, false);
  EXPECT_EQ(*empties, (std::vector<std::string>{"", "", ""}));
  EXPECT_TRUE(decode_import_csv_record(std::vector<std::string>{}, 0, true)->empty());
}

TEST(ImportTextTest, FormatImportFloat) {
  // The cases cover the edges of the fixed form: 1e21 is written out in full, 1.5e-7 gets its
  // leading zeros, 12.0 loses its point, negative zero keeps its sign, and 0.30000000000000004
  // needs all its digits to read back unchanged.
  const std::pair<double, std::string_view> cases[] = {
      {12.0, "12"},          {0.1, "0.1"},
      {-2.50, "-2.5"},       {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},
      {45000.5, "45000.5"},  {0.30000000000000004, "0.30000000000000004"},
      {-0.0, "-0"},          {123456789.125, "123456789.125"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_import_float(value), text);
}

TEST(ImportTextTest, FormatImportSheetRow) {
  // Holds at least one cell of every kind, in the order of the expected texts below. The text cell
  // ends in a no-break space, which is trimmed like the ordinary ones.
  std::vector<ImportSheetCell> row{
      SheetEmptyCell{},
      SheetTextCell{"  x \u00a0"},
      SheetIsoDateTimeCell{"2024-05-01T10:20:30"},
      SheetIntCell{-5},
      SheetFloatCell{12.0},
      SheetBoolCell{true},
      SheetBoolCell{false},
      SheetSerialDateTimeCell{45000.5},
      SheetErrorCell{SheetErrorKind::NA},
      SheetErrorCell{SheetErrorKind::Div0},
      SheetErrorCell{SheetErrorKind::GettingData},
  };
  EXPECT_EQ(format_import_sheet_row(row),
            (std::vector<std::string>{"", "x", "2024-05-01T10:20:30", "-5", "12", "true", "false",
                                      "45000.5", "#N/A", "#DIV/0!", "#DATA!"}));
  // A blank row keeps its width: three empty cells give three empty texts.
  std::vector<ImportSheetCell> blank(3, SheetEmptyCell{});
  EXPECT_EQ(format_import_sheet_row(blank), (std::vector<std::string>{"", "", ""}));
}

}  // namespace
}  // namespace velmora
