#include "base/xlsx_writer.hpp"

#include "base/reply_sink.hpp"
#include "base/work_cut.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <thread>

namespace velmora {
namespace {

struct Member {
  std::string name;
  std::uint16_t method = 0;
  std::time_t mtime = 0;
  std::uint32_t unix_mode = 0;
  std::string data;
};

// Reads every member of an archive held in memory.
std::vector<Member> read_archive(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  std::vector<Member> members;
  if (archive == nullptr) return members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    Member m{st.name, st.comp_method, st.mtime, 0, std::string(st.size, '\0')};
    zip_uint8_t opsys;
    zip_uint32_t attributes;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
    m.unix_mode = attributes >> 16;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, m.data.data(), m.data.size());
    zip_fclose(file);
    members.push_back(std::move(m));
  }
  zip_close(archive);
  return members;
}

bool well_formed(const std::string& xml) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return true;
}

TEST(XlsxWriterTest, EscapeXmlText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"A&B<c>\"d\"'e'", "A&amp;B&lt;c&gt;&quot;d&quot;&apos;e&apos;"},
      {"&amp;", "&amp;amp;"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {"a\x01" "b\x0b\x0c\x1f", "a_x0001_b_x000B__x000C__x001F_"},
      {std::string_view("nul\0", 4), "nul_x0000_"},
      {"_x0041_", "_x005F_x0041_"},
      {"_x00ZZ_ _x12", "_x00ZZ_ _x12"},
      {"_x1234", "_x005F_x1234"},
      {"snake_case", "snake_case"},
      {"€ ñ \U0001F600", "€ ñ \U0001F600"},
      {"\xEF\xBF\xBE", "_xFFFE_"},
      {"bad\xFF", "bad\uFFFD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_xml_text(in), out) << in;
}

TEST(XlsxWriterTest, ColumnLettersAndCells) {
  const std::pair<std::size_t, std::string_view> letters[] = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [index, text] : letters) EXPECT_EQ(xlsx_column_letters(index), text);

  EXPECT_EQ(xlsx_cell_xml(xlsx_money(-123450)), R"( s="1"><v>-1234.50</v></c>)");
  EXPECT_EQ(xlsx_cell_xml(xlsx_money(5)), R"( s="1"><v>0.05</v></c>)");
  EXPECT_EQ(xlsx_cell_xml(xlsx_money(0)), R"( s="1"><v>0.00</v></c>)");
  EXPECT_EQ(xlsx_cell_xml(xlsx_number("12.5")), R"(><v>12.5</v></c>)");
  EXPECT_EQ(xlsx_cell_xml(xlsx_text("A&B")), R"( t="inlineStr"><is><t>A&amp;B</t></is></c>)");

  XlsxPackageWriter writer{};
  writer.rows_written = 2;
  std::vector<XlsxCell> row{xlsx_text("A&B"), xlsx_money(-123450), xlsx_number("7")};
  ASSERT_TRUE(append_xlsx_row(writer, row).ok());
  EXPECT_EQ(writer.sheet_xml,
            R"(<row r="3"><c r="A3" t="inlineStr"><is><t>A&amp;B</t></is></c><c r="B3" s="1">)"
            R"(<v>-1234.50</v></c><c r="C3"><v>7</v></c></row>)");
  ASSERT_TRUE(append_xlsx_row(writer, {}).ok());
  EXPECT_TRUE(writer.sheet_xml.ends_with(R"(<row r="4"></row>)"));
}

// A money cell a spreadsheet reads as a double holds the amount exactly, or
// is the amount's decimal text.
TEST(XlsxWriterTest, MoneyANumberCellCannotHoldIsItsText) {
  const struct {
    std::int64_t cents;
    const char* xml;
  } cases[] = {
      {1250, R"( s="1"><v>12.50</v></c>)"},
      {-7, R"( s="1"><v>-0.07</v></c>)"},
      {9999999999, R"( s="1"><v>99999999.99</v></c>)"},
      {9007199254740973, R"( s="1"><v>90071992547409.73</v></c>)"},
      {9007199254740974, R"( t="inlineStr"><is><t>90071992547409.74</t></is></c>)"},  // reads back as .73
      {9007199254740992, R"( s="1"><v>90071992547409.92</v></c>)"},                   // 2^53
      {9007199254740993, R"( t="inlineStr"><is><t>90071992547409.93</t></is></c>)"},
      {-9007199254740993, R"( t="inlineStr"><is><t>-90071992547409.93</t></is></c>)"},
      {INT64_MAX, R"( t="inlineStr"><is><t>92233720368547758.07</t></is></c>)"},
      {INT64_MIN, R"( t="inlineStr"><is><t>-92233720368547758.08</t></is></c>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx_cell_xml(xlsx_money(c.cents)), c.xml) << c.cents;
}

TEST(XlsxWriterTest, SheetNameRule) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"Resumen", ""},
      {"  Caja diaria  ", ""},
      {std::string(31, 'a'), ""},
      {"ñandúñandúñandúñandúñandúñandúñ", ""},  // 31 characters, more bytes
      {std::string(32, 'a'), "sheet_name must not exceed 31 characters"},
      {"  " + std::string(31, 'a') + "  ", ""},
      {"", "sheet_name is required"},
      {" \u3000 ", "sheet_name is required"},
      {"a/b", "sheet_name contains invalid characters"},
      {"a*b", "sheet_name contains invalid characters"},
      {"[x]", "sheet_name contains invalid characters"},
      {"a\\b", "sheet_name contains invalid characters"},
      {"Q1?", "sheet_name contains invalid characters"},
      {"10:00", "sheet_name contains invalid characters"},
  };
  for (const auto& [name, message] : cases) {
    auto r = validate_sheet_name(name);
    EXPECT_EQ(r.ok(), message.empty()) << name;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), message) << name;
    }
  }
  auto failed = build_xlsx_workbook("a/b", std::vector<std::vector<std::string>>{});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "sheet_name contains invalid characters");
}

TEST(XlsxWriterTest, PackageStructure) {
  auto started = std::chrono::sys_days{std::chrono::year{2024} / 7 / 15} + std::chrono::hours{13} +
                 std::chrono::minutes{45} + std::chrono::seconds{31};
  auto writer = start_xlsx_package(" Caja & Co ", started);
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ(xlsx_sheet_head().size(), 143u);
  EXPECT_EQ(writer->sheet_xml, xlsx_sheet_head());
  std::vector<std::string> row{"x"};
  ASSERT_TRUE(append_xlsx_text_row(*writer, row).ok());
  auto bytes = finish_xlsx_workbook(std::move(writer).value());
  ASSERT_TRUE(bytes.ok()) << bytes.error();

  auto members = read_archive(*bytes);
  const std::array<std::string_view, 8> names = {
      "[Content_Types].xml", "_rels/.rels",     "docProps/app.xml",           "docProps/core.xml",
      "xl/workbook.xml",     "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml"};
  ASSERT_EQ(members.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(members[i].name, names[i]);
    EXPECT_EQ(members[i].method, ZIP_CM_STORE);
    EXPECT_EQ(members[i].mtime, members[0].mtime);
    EXPECT_EQ(members[i].unix_mode, 0100644u);
    EXPECT_TRUE(members[i].data.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><)"));
    EXPECT_EQ(members[i].data.find('\n'), std::string::npos);
    EXPECT_TRUE(well_formed(members[i].data));
  }
  // The DOS time holds the UTC start (even seconds); libzip reads it as local time.
  std::tm tm{};
  std::time_t mtime = members[0].mtime;
  localtime_r(&mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2024);
  EXPECT_EQ(tm.tm_mon + 1, 7);
  EXPECT_EQ(tm.tm_mday, 15);
  EXPECT_EQ(tm.tm_hour, 13);
  EXPECT_EQ(tm.tm_min, 45);
  EXPECT_EQ(tm.tm_sec, 30);

  EXPECT_NE(members[2].data.find("<vt:lpstr> Caja &amp; Co </vt:lpstr>"), std::string::npos);
  EXPECT_NE(members[4].data.find(R"(<sheet name=" Caja &amp; Co " sheetId="1" r:id="rId1"/>)"),
            std::string::npos);
  EXPECT_NE(members[6].data.find(R"(formatCode="#,##0.00\ &quot;€&quot;")"), std::string::npos);
  EXPECT_EQ(members[7].data, std::string(xlsx_sheet_head()) +
                                 R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)" +
                                 std::string(xlsx_sheet_tail()));
}

TEST(XlsxWriterTest, EmptyWorkbookAndOldClock) {
  auto writer = start_xlsx_package("Vacía", std::chrono::sys_days{std::chrono::year{1970} / 1 / 1});
  ASSERT_TRUE(writer.ok());
  auto bytes = finish_xlsx_workbook(std::move(writer).value());
  ASSERT_TRUE(bytes.ok());
  auto members = read_archive(*bytes);
  ASSERT_EQ(members.size(), 8u);
  EXPECT_EQ(members[7].data, std::string(xlsx_sheet_head()) + std::string(xlsx_sheet_tail()));
  std::tm tm{};
  std::time_t mtime = members[0].mtime;
  localtime_r(&mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 1980);
  EXPECT_EQ(tm.tm_mday, 1);
}

TEST(XlsxWriterTest, RowAndColumnLimits) {
  XlsxPackageWriter writer{};
  std::vector<XlsxCell> widest(kXlsxMaxColumns, xlsx_number("1"));
  ASSERT_TRUE(append_xlsx_row(writer, widest).ok());
  EXPECT_TRUE(writer.sheet_xml.ends_with(R"(<c r="XFD1"><v>1</v></c></row>)"));
  widest.push_back(xlsx_number("1"));
  auto too_wide = append_xlsx_row(writer, widest);
  ASSERT_FALSE(too_wide.ok());
  EXPECT_EQ(too_wide.error(), "xlsx column count exceeds Excel limit");

  writer.rows_written = kXlsxMaxRows - 1;
  ASSERT_TRUE(append_xlsx_row(writer, {}).ok());
  EXPECT_TRUE(writer.sheet_xml.ends_with(R"(<row r="1048576"></row>)"));
  // The row limit is checked before the column limit.
  auto too_many = append_xlsx_row(writer, widest);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), "xlsx row count exceeds Excel limit");

  // Through the builder: no bytes come back.
  std::vector<std::vector<std::string>> rows(kXlsxMaxRows + 1);
  auto built = build_xlsx_workbook("Big", rows);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "xlsx row count exceeds Excel limit");
  rows.pop_back();
  EXPECT_TRUE(build_xlsx_workbook("Big", rows).ok());
}

std::string run_command(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
  return out;
}

TEST(XlsxWriterTest, OpensInOpenpyxl) {
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (run_command(std::string(python) + " -c 'import openpyxl' 2>&1 && echo ok") != "ok\n") {
    GTEST_SKIP() << "openpyxl is not installed";
  }
  std::vector<std::vector<XlsxCell>> rows{
      {xlsx_text("Concepto"), xlsx_text("Importe"), xlsx_text("Unidades")},
      {xlsx_text("Lavado & planchado <2>"), xlsx_money(123456), xlsx_number("3")},
      {xlsx_text("ctl\x01" "x"), xlsx_money(-5), xlsx_number("12.5")},
      {},
      {xlsx_text(""), xlsx_text("_x0041_")},
  };
  auto bytes = build_typed_xlsx_workbook("Resumen", rows);
  ASSERT_TRUE(bytes.ok()) << bytes.error();

  auto dir = std::filesystem::temp_directory_path() /
             ("velmora-xlsx-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  auto path = dir / "book.xlsx";
  std::ofstream(path, std::ios::binary) << *bytes;
  const char* script = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
print(wb.sheetnames)
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            print(c.coordinate, repr(c.value), c.number_format)
)";
  std::string out = run_command(std::string(python) + " -W ignore -c '" + script + "' " + path.string() + " 2>&1");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(out,
            "['Resumen']\n"
            "A1 'Concepto' General\n"
            "B1 'Importe' General\n"
            "C1 'Unidades' General\n"
            "A2 'Lavado & planchado <2>' General\n"
            "B2 1234.56 #,##0.00\\ \"€\"\n"
            "C2 3 General\n"
            "A3 'ctl_x0001_x' General\n"
            "B3 -0.05 #,##0.00\\ \"€\"\n"
            "C3 12.5 General\n"
            "A5 '' General\n"
            "B5 '_x005F_x0041_' General\n");
}

TEST(XlsxWriterTest, FileBackedPackageMatchesTheMemoryOne) {
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (run_command(std::string(python) + " -c 'import openpyxl' 2>&1 && echo ok") != "ok\n") {
    GTEST_SKIP() << "openpyxl is not installed";
  }
  auto dir = std::filesystem::temp_directory_path() / ("velmora-xlsx-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::vector<XlsxCell>> rows{
      {xlsx_text("Ejercicio"), xlsx_text("Total")},
      {xlsx_number("2025"), xlsx_money(2100)},
      {xlsx_number("2025"), xlsx_money(-1000)},
  };
  auto writer = start_xlsx_file_package("Facturas", dir / "sheet.part");
  ASSERT_TRUE(writer.ok()) << writer.error();
  for (const auto& row : rows) ASSERT_TRUE(append_xlsx_row(*writer, row).ok());
  EXPECT_TRUE(writer->sheet_xml.empty());
  ASSERT_TRUE(finish_xlsx_workbook_file(std::move(writer).value(), dir / "book.xlsx").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "sheet.part"));

  auto memory = build_typed_xlsx_workbook("Facturas", rows);
  ASSERT_TRUE(memory.ok());
  std::ofstream(dir / "memory.xlsx", std::ios::binary) << *memory;
  const char* script = R"(
import sys, openpyxl
for p in sys.argv[1:]:
    ws = openpyxl.load_workbook(p).active
    print(ws.title, [[c.value for c in r] for r in ws.iter_rows()])
)";
  std::string out = run_command(std::string(python) + " -W ignore -c '" + script + "' " + (dir / "book.xlsx").string() +
                                " " + (dir / "memory.xlsx").string() + " 2>&1");
  EXPECT_EQ(out,
            "Facturas [['Ejercicio', 'Total'], [2025, 21.0], [2025, -10.0]]\n"
            "Facturas [['Ejercicio', 'Total'], [2025, 21.0], [2025, -10.0]]\n");

  // A spool that cannot be created is refused up front.
  EXPECT_FALSE(start_xlsx_file_package("Facturas", dir / "missing" / "sheet.part").ok());
  std::filesystem::remove_all(dir);
}

// A build whose work is cut ends at its next look: rows and finishing are
// refused from then on, in memory as into a reply sink; without a scope, or
// with the mark unset, nothing is.
TEST(XlsxWriterTest, ABuildEndsOnceItsWorkIsCut) {
  const std::string cells[] = {"A1", "Camisa"};
  struct Case {
    const char* name;
    bool scoped;
    int cut_after;  // rows appended before the mark is set; -1: never
    std::uint32_t rows;  // rows the build took
    bool finished;
  };
  const Case cases[] = {
      {"no scope", false, 0, 1000, true},
      {"mark never set", true, -1, 1000, true},
      {"cut before the first row", true, 0, 0, false},
      {"cut while rows go in", true, 300, 512, false},
      {"cut after the last row", true, 1000, 1000, false},
  };
  for (const bool into_sink : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (into_sink ? ", into a sink" : ""));
      std::atomic<bool> mark{false};
      std::optional<WorkCutScope> scope;
      if (c.scoped) scope.emplace(&mark);
      std::size_t finished_into_sink = 0;
      ReplySink sink{[](std::string_view) {}, [&](std::uint64_t, std::string_view) { ++finished_into_sink; }};
      std::optional<ReplySinkScope> sink_scope;
      if (into_sink) sink_scope.emplace(&sink);
      auto writer = start_xlsx_package("Items");
      ASSERT_TRUE(writer.ok());
      std::string refused;
      for (int i = 0; i < 1000 && refused.empty(); ++i) {
        if (i == c.cut_after) mark.store(true);
        if (auto added = append_xlsx_text_row(*writer, cells); !added) refused = added.error();
      }
      if (c.cut_after == 1000) mark.store(true);
      EXPECT_EQ(writer->rows_written, c.rows);
      EXPECT_EQ(refused.empty(), c.rows == 1000);
      auto built = finish_xlsx_workbook(std::move(*writer));
      EXPECT_EQ(built.ok(), c.finished);
      if (!built.ok()) {
        EXPECT_EQ(built.error(), kXlsxBuildCut);
      }
      EXPECT_EQ(finished_into_sink, into_sink && c.finished ? 1u : 0u);
      if (scope) {
        EXPECT_EQ(scope->seen(), !c.finished);
      }
    }
  }
  // The mark is the thread's own: another thread's build goes on.
  std::atomic<bool> mark{true};
  WorkCutScope here(&mark);
  bool elsewhere = false;
  std::thread([&] { elsewhere = build_xlsx_workbook("Items", std::vector<std::vector<std::string>>{{"x"}}).ok(); })
      .join();
  EXPECT_TRUE(elsewhere);
  EXPECT_FALSE(build_xlsx_workbook("Items", std::vector<std::vector<std::string>>{{"x"}}).ok());
}

// A member of `total` bytes read 8 KiB at a time, the mark set once the
// first piece is read: what an archive's close reads after its work is cut.
struct MarkingSource {
  std::atomic<bool>* mark;
  std::uint64_t total;
  std::uint64_t offset = 0;
  int reads_after_mark = 0;
  std::minstd_rand random{7};  // bytes DEFLATE cannot shrink

  static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& self = *static_cast<MarkingSource*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        self.offset = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        if (self.mark->load()) ++self.reads_after_mark;
        const auto n = std::min<zip_uint64_t>({length, 8192, self.total - self.offset});
        auto* bytes = static_cast<unsigned char*>(data);
        for (zip_uint64_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(self.random());
        self.offset += n;
        self.mark->store(true);
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = self.total;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(nullptr, data, length);
      default:
        return 0;
    }
  }
};

// An archive's close reads and compresses every member after the last
// statement of its read: once the work is cut it is cancelled within a few
// pieces; without a scope it writes the whole member.
TEST(XlsxWriterTest, AnArchivesCloseEndsOnceItsWorkIsCut) {
  constexpr std::uint64_t kTotal = 4u << 20;
  for (const bool scoped : {true, false}) {
    SCOPED_TRACE(scoped ? "scoped" : "no scope");
    const auto dir = std::filesystem::temp_directory_path() / ("velmora-zip-cut-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::atomic<bool> mark{false};
    std::optional<WorkCutScope> scope;
    if (scoped) scope.emplace(&mark);
    int code = 0;
    zip_t* archive = zip_open((dir / "a.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    MarkingSource member{&mark, kTotal};
    zip_source_t* source = zip_source_function(archive, &MarkingSource::call, &member);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, "big.txt", source, 0), 0);
    cancel_zip_close_on_work_cut(archive);
    const bool closed = zip_close(archive) == 0;
    if (!closed) zip_discard(archive);
    EXPECT_EQ(closed, !scoped);
    if (scoped) {
      EXPECT_LE(member.reads_after_mark, 8);  // of 512
      EXPECT_TRUE(scope->seen());
    } else {
      EXPECT_EQ(member.offset, kTotal);
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace velmora
