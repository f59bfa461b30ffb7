/*
 * Feeds small uploads through raw-row staging and compares the preview, or the exact failure text,
 * with what is expected. Most tests walk a table of cases, and each case opens its own UploadDir,
 * so rows staged by one case cannot reach the next. Text uploads are written inline, workbooks are
 * generated or read from committed samples, and compound files are assembled with libgsf. Tests
 * that stage one upload twice or pass their own limits call create and then stage_import_raw_rows;
 * the others get the preview straight from stage.
 */
#include "imports/raw_rows.hpp"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <gtest/gtest.h>

#include "imports/imports_test_support.hpp"

namespace velmora::imports {
namespace {

using Values = std::vector<std::string>;

// The index counts from zero, so raw row 2 is index 1. at() throws for a missing row, which fails
// the test instead of reading past the end.
Values row_values(const ImportRawPreviewPayload& p, std::size_t i) { return p.rows.at(i).raw_values; }

// Only a name is passed, so the content cannot influence the class. Letter case is ignored, but
// the rest must match exactly: "a.csv " with its trailing blank is refused, and ".csv" counts as a
// name without an extension.
TEST(ImportFileClass, ByExtensionOnly) {
  struct Case {
    std::string name;
    ImportFileClass expected;
  };
  const Case cases[] = {
      {"Clientes.CSV", ImportFileClass::DelimitedText}, {"a.tsv", ImportFileClass::DelimitedText},
      {"x.xls", ImportFileClass::Spreadsheet},         {"x.XLSM", ImportFileClass::Spreadsheet},
      {"x.ods", ImportFileClass::Spreadsheet},         {"lista.txt", ImportFileClass::Unsupported},
      {"datos", ImportFileClass::Unsupported},         {".csv", ImportFileClass::Unsupported},
      {"a.csv ", ImportFileClass::Unsupported},        {"a.", ImportFileClass::Unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_import_file_extension(c.name), c.expected) << c.name;
}

TEST(ImportRawRows, ThousandAndOneSemicolonLinesWithBom) {
  testing::UploadDir up;
  std::string csv = "\xEF\xBB\xBFnombre;precio;iva\n";
  // Each data line has two semicolons and one decimal comma, so splitting at commas would tear the
  // price apart.
  for (int i = 1; i <= 1000; ++i) csv += "Camisa " + std::to_string(i) + ";12,50;21\n";
  auto preview = up.stage("lista.csv", csv);
  ASSERT_TRUE(preview) << preview.error();
  // The header is a raw row like the others: 1 + 1000. The preview stops at 500 rows while the
  // total still counts them all.
  EXPECT_EQ(preview->total_rows, 1001);
  ASSERT_EQ(preview->rows.size(), 500u);
  EXPECT_EQ(row_values(*preview, 0), (Values{"nombre", "precio", "iva"}));
  // raw_row_index counts from one, so the last preview row, at index 499, carries 500.
  EXPECT_EQ(preview->rows[499].raw_row_index, 500);
  EXPECT_EQ(row_values(*preview, 1), (Values{"Camisa 1", "12,50", "21"}));
  // The folder keeps the staged database; the route removes original.bin.
  EXPECT_TRUE(remove_import_original_file(up.dir.path, ImportOwner::Items, up.last_id));
  // This spells out the folder layout that staging_store.cpp builds: the owner's text plus
  // "-import-drafts", then the session id.
  auto dir = up.dir.path / "items-import-drafts" / up.last_id;
  EXPECT_TRUE(fs::exists(dir / "session.sqlite"));
  EXPECT_FALSE(fs::exists(dir / "original.bin"));
}

TEST(ImportRawRows, DelimitedTextCases) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<Values> rows;  // expected rows, or
    std::string failure;       // the failure text
  };
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "a,b,c\n";
  std::string wide;
  // The bound is inclusive, so this makes 1001 cells, one more than the limit.
  for (int i = 0; i <= 1000; ++i) wide += (i ? ";" : "") + std::string("x");
  // The UTF-16 strings pass their lengths, 34 and 8, because they contain zero bytes at which a
  // plain literal would end. Some literals are split so that an escape does not swallow the next
  // character: "\xBF" followed directly by "a" would read as one hex number. In the quotes case
  // the blank line disappears, while ",,," stays as a row of four empty cells although its
  // neighbours have three.
  const Case cases[] = {
      {"comma wins by sum", "a,b;c,d\n", {{"a", "b;c", "d"}}, ""},
      {"semicolon over decimal commas", "Camisa;12,50;21\nPantalon;8,00;21\n",
       {{"Camisa", "12,50", "21"}, {"Pantalon", "8,00", "21"}}, ""},
      {"quotes, blanks and CR LF", "\"a \"\"q\"\"\", b ,c\r\n\r\n,,,\r\nd,\"e\nf\",g",
       {{"a \"q\"", "b", "c"}, {"", "", "", ""}, {"d", "e\nf", "g"}}, ""},
      {"single column", "a\nb\nc\n", {}, "unable to determine import column delimiter"},
      {"alternating", "a,b\nc;d\na,b\nc;d\n", {}, "unable to determine import column delimiter"},
      {"wrong count on line 21", twenty + "a,b,c,d\n", {}, "import row 21 has 4 columns; expected 3"},
      {"BOM then invalid UTF-8", "\xEF\xBB\xBF" "a;b\nCaf\xE9;1\n", {}, "import file UTF-8 BOM is followed by invalid UTF-8"},
      {"windows-1252 without BOM", "a;b\nCaf\xE9;1\n", {{"a", "b"}, {"Caf\xC3\xA9", "1"}}, ""},
      {"UTF-16LE with mark", std::string("\xFF\xFE" "C\0a\0m\0i\0s\0a\0;\0" "1\0002\0,\0" "5\0" "0\0\n\0" "x\0;\0y\0", 34),
       {{"Camisa", "12,50"}, {"x", "y"}}, ""},
      {"UTF-16BE with mark", std::string("\xFE\xFF\0a\0;\0b", 8), {{"a", "b"}}, ""},
      {"more than 1000 columns", wide + "\n" + wide + "\n", {}, "import file has more than 1000 columns"},
      {"empty", "", {}, "unable to determine import column delimiter"},
  };
  for (const auto& c : cases) {
    testing::UploadDir up;
    auto preview = up.stage("datos.csv", c.bytes);
    if (!c.failure.empty()) {
      // Success is turned into "ok", so a case that should fail but does not shows up as a plain
      // text mismatch, and error() is read only on a failure.
      EXPECT_EQ(preview ? std::string("ok") : preview.error(), c.failure) << c.name;
      continue;
    }
    // ASSERT leaves the whole test, which is needed before preview is dereferenced; the remaining
    // cases are then not run.
    ASSERT_TRUE(preview) << c.name << ": " << preview.error();
    std::vector<Values> rows;
    for (const auto& r : preview->rows) rows.push_back(r.raw_values);
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

// Writing leaves no blanks between the elements and escapes quotes, backslashes and line ends.
// Reading tolerates blanks around the array but refuses an element that is not a string and any
// text after the closing bracket.
TEST(ImportRawRows, StoredValuesAreCompactJsonAndReadBack) {
  EXPECT_EQ(write_raw_values({"Camisa", "12,50", ""}), "[\"Camisa\",\"12,50\",\"\"]");
  EXPECT_EQ(write_raw_values({"a\"b\\c\n"}), "[\"a\\\"b\\\\c\\n\"]");
  EXPECT_EQ(*read_raw_values(" [\"a\\\"b\"] "), (Values{"a\"b"}));
  EXPECT_FALSE(read_raw_values("[1]"));
  EXPECT_FALSE(read_raw_values("[\"a\"] x"));
}

// The second run over the same session must end with 2 rows; if it appended to the first run's
// rows, the total would be 4.
TEST(ImportRawRows, StagingAgainReplacesTheRows) {
  testing::UploadDir up;
  auto staged = up.create("a.csv", "a,b\nc,d\n");
  ASSERT_TRUE(stage_import_raw_rows(up.dir.path, ImportOwner::Items, staged.import_session_id));
  auto again = stage_import_raw_rows(up.dir.path, ImportOwner::Items, staged.import_session_id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->total_rows, 2);
}

TEST(ImportRawRows, WorkbookCellsByFormat) {
  // Numbers come out in plain digits without an exponent. 45306 is the Excel day number of
  // 2024-01-15: the Excel formats give the stored number, whereas the ods case expects the ISO
  // date.
  const Values expected = {"3", "1500000000000000000000", "true", "45306", "#N/A", "Camisa"};
  struct Case {
    std::string kind;
    std::string name;
    std::vector<Values> rows;
  };
  // An empty row between filled ones is kept as six empty cells, and the short row "fin" is padded
  // to the same width, so positions in the sheet survive.
  const Case cases[] = {
      // An xlsx uploaded under an .xls name: the format comes from the content.
      {"cells-xlsx", "x.xls", {expected, Values(6, ""), {"fin", "", "", "", "", ""}}},
      {"cells-ods", "x.ods", {{"3", "1500000000000000000000", "true", "2024-01-15", "#N/A", "Camisa"}}},
      // The same workbook by LibreOffice as BIFF8, and as xlsb by SheetJS
      // (committed, see tests/data/imports/); an xls under an .xlsx name.
      {"cells.xls", "x.xls", {expected, Values(6, ""), {"fin", "", "", "", "", ""}}},
      {"cells.xls", "x.xlsx", {expected, Values(6, ""), {"fin", "", "", "", "", ""}}},
      {"cells.xlsb", "x.xlsb", {expected, Values(6, ""), {"fin", "", "", "", "", ""}}},
      // Cells as other writers store them: #DATA! as "#GETTING_DATA", an
      // inline string in runs with blanks between them, an ISO date; an
      // error result beside a value of 0, a boolean written 1, a time.
      {"cell-kinds-xlsx", "x.xlsx", {{"#DATA!", "Camisa", "false", "2024-01-15T10:30:00", "0.1", "-2"}}},
      {"cell-kinds-ods", "x.ods", {{"#DIV/0!", "true", "PT12H30M00S", "0.25"}}},
  };
  for (const auto& c : cases) {
    testing::UploadDir up;
    auto file = up.dir.path / "made.bin";
    // The dot matters: "cells.xls" is a committed sample, while "cells-xlsx" is a kind that
    // make_workbook generates.
    if (c.kind.starts_with("cells.")) {
      file = fs::path(VELMORA_SOURCE_DIR) / "tests/data/imports" / c.kind;
    } else {
      ASSERT_TRUE(testing::make_workbook(c.kind, file)) << c.kind;
    }
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto preview = up.stage(c.name, bytes);
    ASSERT_TRUE(preview) << c.kind << ": " << preview.error();
    std::vector<Values> rows;
    for (const auto& r : preview->rows) rows.push_back(r.raw_values);
    EXPECT_EQ(rows, c.rows) << c.kind;
    // These sheets all fit in the preview, so the total has to equal the number of rows shown.
    EXPECT_EQ(preview->total_rows, static_cast<std::int64_t>(c.rows.size())) << c.kind;
  }
}

TEST(ImportRawRows, WorkbookRefusals) {
  struct Case {
    std::string kind;  // empty: the bytes below
    std::string bytes;
    std::string failure;
  };
  // Each upload is named libro.xlsx, so the first two cases show that neither the name nor a
  // leading "PK" is enough: comma-separated text under a workbook name is refused, not read as
  // delimited text.
  const Case cases[] = {
      {"", "PK not really a zip", "Cannot detect file format"},
      {"", "a,b\n", "Cannot detect file format"},
      {"wide-xlsx", "", "import file has more than 1000 columns"},
      {"tall-ods", "", "import file has more than 1000000 rows"},
      {"doctype-xlsx", "", "workbook member declares a document type: xl/worksheets/sheet1.xml"},
      {"long-cell-xlsx", "", "import row 3 column 3 holds more than 32 KiB"},
      {"bomb-xlsx", "", "import workbook is too large"},
  };
  for (const auto& c : cases) {
    testing::UploadDir up;
    std::string bytes = c.bytes;
    if (!c.kind.empty()) {
      auto file = up.dir.path / "made.bin";
      ASSERT_TRUE(testing::make_workbook(c.kind, file)) << c.kind;
      std::ifstream in(file, std::ios::binary);
      bytes.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    auto preview = up.stage("libro.xlsx", bytes);
    EXPECT_EQ(preview ? std::string("ok") : preview.error(), c.failure) << c.kind;
  }
}

// The bytes of a compound file holding one stream of 16 zero bytes.
std::string compound_file(const fs::path& dir, const char* stream) {
  gsf_init();
  const auto path = dir / "compound.bin";
  GsfOutput* out = gsf_output_stdio_new(path.c_str(), nullptr);
  if (!out) return {};
  GsfOutfile* ole = gsf_outfile_msole_new(out);
  GsfOutput* child = gsf_outfile_new_child(ole, stream, FALSE);
  const guint8 bytes[16] = {};
  gsf_output_write(child, sizeof bytes, bytes);
  // Closing goes from the inside out: the stream, then the container, then the file beneath it.
  // The container writes its directory when it is closed, so reading the file back any earlier
  // would give an incomplete compound file. Each object is also released by its own unref, since
  // closing does not free it.
  gsf_output_close(child);
  g_object_unref(child);
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  gsf_output_close(out);
  g_object_unref(out);
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream's name alone separates the two failures, as the content is the same in each case:
// "WordDocument" is not recognised at all, while "Book" and "Workbook" are taken for workbooks and
// refused afterwards.
TEST(ImportRawRows, ACompoundFileIsAWorkbookOnlyByItsWorkbookStream) {
  const std::pair<const char*, std::string> cases[] = {
      {"WordDocument", "Cannot detect file format"},
      {"Book", "import workbook format is unsupported"},  // older than BIFF8
      {"Workbook", "import workbook format is unsupported"},
  };
  for (const auto& [stream, failure] : cases) {
    testing::UploadDir up;
    auto bytes = compound_file(up.dir.path, stream);
    ASSERT_FALSE(bytes.empty()) << stream;
    auto preview = up.stage("libro.xls", bytes);
    EXPECT_EQ(preview ? std::string("ok") : preview.error(), failure) << stream;
  }
}

TEST(ImportRawRows, ACellIsBoundedAndThePreviewCutsLongCells) {
  const std::string longest(kMaxImportCellBytes, 'x');
  // A two-byte character across the preview's cut goes whole.
  const std::string accented = std::string(255, 'a') + "\xC3\xA9" + "b";
  std::string wide_row;
  for (int i = 0; i < 200; ++i) wide_row += (i ? ";" : "") + std::string(300, 'w');
  struct Case {
    std::string name, csv;
    std::string failure;               // empty: staged
    std::vector<std::size_t> lengths;  // the preview's cells of raw row 2
  };
  // The limit applies to the UTF-8 text. In the windows-1252 case the cell has exactly 32,768
  // bytes in the file, but its last byte becomes two, making 32,769. A line end inside quotes
  // counts as well. In the last case 200 cells of 300 bytes come back with 163 each, which is
  // 32,768 / 200 rounded down, so a wide row is cut below the usual 256.
  const Case cases[] = {
      {"longest cell", "a;b\nc;" + longest + "\n", "", {1, 256}},
      {"one byte more", "a;b\nc;" + longest + "x\n", "import row 2 column 2 holds more than 32 KiB", {}},
      {"quoted, on its line", "a;b\n\"" + longest + "\n\";d\n", "import row 2 column 1 holds more than 32 KiB", {}},
      {"windows-1252 grows past it", "a;b\nc;" + std::string(kMaxImportCellBytes - 1, 'x') + "\xE9\n",
       "import row 2 column 2 holds more than 32 KiB", {}},
      {"character across the cut", "a;b\nc;" + accented + "\n", "", {1, 255}},
      {"many columns", std::string(199, ';') + "\n" + wide_row + "\n", "", std::vector<std::size_t>(200, 163)},
  };
  for (const auto& c : cases) {
    testing::UploadDir up;
    auto preview = up.stage("lista.csv", c.csv);
    if (!c.failure.empty()) {
      EXPECT_EQ(preview ? std::string("ok") : preview.error(), c.failure) << c.name;
      continue;
    }
    ASSERT_TRUE(preview) << c.name << ": " << preview.error();
    std::vector<std::size_t> lengths;
    for (const auto& v : row_values(*preview, 1)) lengths.push_back(v.size());
    EXPECT_EQ(lengths, c.lengths) << c.name;
  }
}

TEST(ImportRawRows, TheStagedTextHasABudget) {
  std::string csv;
  for (int i = 0; i < 100; ++i) csv += "Camisa " + std::to_string(i) + ";12\n";
  // Each row stages as ["Camisa N","12"]: 17 or 18 bytes, 1,790 in all.
  struct Case {
    std::uint64_t budget;
    bool staged;
  };
  // Ten rows of 17 bytes and ninety of 18 give 170 + 1620 = 1790. The budget is inclusive, one
  // byte less refuses the import, and 0 means that nothing fits, not that there is no limit.
  for (const auto& c : {Case{1790, true}, Case{1789, false}, Case{0, false}}) {
    testing::UploadDir up;
    auto staged = up.create("lista.csv", csv);
    auto preview = stage_import_raw_rows(up.dir.path, ImportOwner::Items, staged.import_session_id,
                                         ImportStagingLimits{c.budget, 0});
    if (c.staged) {
      ASSERT_TRUE(preview) << c.budget << ": " << preview.error();
      EXPECT_EQ(preview->total_rows, 100);
    } else {
      EXPECT_EQ(preview ? std::string("ok") : preview.error(), kStagedTooLarge) << c.budget;
    }
  }
}

// A floor of 2^60 bytes is more than the disk has free, so staging is refused. The same session is
// then staged with a floor of one byte, which shows that a refusal leaves the upload usable.
TEST(ImportRawRows, StagingKeepsTheFreeSpaceFloor) {
  testing::UploadDir up;
  auto staged = up.create("lista.csv", "a;b\nc;d\n");
  auto refused = stage_import_raw_rows(up.dir.path, ImportOwner::Items, staged.import_session_id,
                                       ImportStagingLimits{kMaxStagedImportBytes, std::uint64_t{1} << 60});
  EXPECT_EQ(refused ? std::string("ok") : refused.error(), kNotEnoughFreeDisk);
  EXPECT_TRUE(is_public_import_text(kNotEnoughFreeDisk));
  auto staged_again = stage_import_raw_rows(up.dir.path, ImportOwner::Items, staged.import_session_id,
                                            ImportStagingLimits{kMaxStagedImportBytes, 1});
  ASSERT_TRUE(staged_again) << staged_again.error();
  EXPECT_EQ(staged_again->total_rows, 2);
}

}  // namespace
}  // namespace velmora::imports
