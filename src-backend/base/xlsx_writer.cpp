/*
 * Builds a one-sheet .xlsx package, a zip of eight XML members, along three routes. A start
 * function checks the sheet name and fills an XlsxPackageWriter, rows are then appended in sheet
 * order, and a finish function consumes the writer. Rows gather in memory, spool to a file, or
 * pass to a claimed reply sink in pieces. The memory and file routes let libzip write the archive
 * at finish; the sink route writes zip headers by hand, byte for byte as libzip would, and patches
 * the sheet's header once its CRC and size are known. Constants, dates and attributes are
 * therefore shared by both ways of writing and must change together.
 */
#include "base/xlsx_writer.hpp"

#include <zip.h>
#include <zlib.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <unicode/utf8.h>

#include "base/money.hpp"
#include "base/reply_sink.hpp"
#include "base/text.hpp"
#include "base/work_cut.hpp"

namespace velmora {
namespace {

// The same declaration exists twice because the macro can be joined to neighbouring literals at
// compile time, while this view serves the parts that are put together at run time around a sheet
// name.
constexpr std::string_view kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
#define VELMORA_XML_DECL R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
#define VELMORA_NS_MAIN "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
#define VELMORA_NS_PKG_RELS "http://schemas.openxmlformats.org/package/2006/relationships"
#define VELMORA_REL_TYPE "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

// A part's type comes from its Override here, or else from the Default for its extension. A new
// member needs an entry here as well as in package_members, unless the plain xml or rels default
// fits it.
constexpr std::string_view kContentTypes =
    VELMORA_XML_DECL
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";

// Targets are relative to the package root, so they must match the member names in
// package_members.
constexpr std::string_view kRootRels =
    VELMORA_XML_DECL
    R"(<Relationships xmlns=")" VELMORA_NS_PKG_RELS R"(">)"
    R"(<Relationship Id="rId1" Type=")" VELMORA_REL_TYPE R"(/officeDocument" Target="xl/workbook.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(<Relationship Id="rId3" Type=")" VELMORA_REL_TYPE R"(/extended-properties" Target="docProps/app.xml"/>)"
    R"(</Relationships>)";

// The part carries no created or modified time, so it is identical in each workbook; the start
// time shows up in the zip entries alone.
constexpr std::string_view kCore =
    VELMORA_XML_DECL
    R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties")"
    R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/")"
    R"( xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
    R"(<dc:creator>Velmora POS</dc:creator><cp:lastModifiedBy>Velmora POS</cp:lastModifiedBy>)"
    R"(</cp:coreProperties>)";

// Targets are relative to xl/, where the workbook part lies. rId1 is the id that
// xlsx_workbook_part gives its sheet element, so the two must stay equal.
constexpr std::string_view kWorkbookRels =
    VELMORA_XML_DECL
    R"(<Relationships xmlns=")" VELMORA_NS_PKG_RELS R"(">)"
    R"(<Relationship Id="rId1" Type=")" VELMORA_REL_TYPE R"(/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type=")" VELMORA_REL_TYPE R"(/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// A cell's s attribute is a zero-based index into cellXfs: 0 is the plain default and 1 the euro
// format that money cells ask for. Inserting an xf before the second one would restyle those
// cells. Custom number formats start at id 164, and each count attribute has to agree with the
// number of its children.
constexpr std::string_view kStyles =
    VELMORA_XML_DECL
    R"(<styleSheet xmlns=")" VELMORA_NS_MAIN R"(">)"
    R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.00\ &quot;€&quot;"/></numFmts>)"
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="1"><fill><patternFill patternType="none"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)"
    R"(</styleSheet>)";

// Leaves worksheet and sheetData open; kSheetTail closes both, so rows may be put between them and
// nothing else.
constexpr std::string_view kSheetHead =
    VELMORA_XML_DECL R"(<worksheet xmlns=")" VELMORA_NS_MAIN R"("><sheetData>)";
constexpr std::string_view kSheetTail = "</sheetData></worksheet>";
// How often a build looks whether its work was cut (base/work_cut.hpp).
constexpr std::uint32_t kRowsBetweenCutLooks = 256;
// Its data() is also handed out as a C string, which works because the view covers a whole literal
// with its terminating zero. Its 24 characters count towards the archive offsets.
constexpr std::string_view kSheetMember = "xl/worksheets/sheet1.xml";
// From 2^32 - 1 libzip writes zip64 fields (sizes, offsets); a sink-backed
// archive stops short of it with room for its end.
constexpr std::uint64_t kSinkArchiveLimit = 0xFFFFFFFFu - 4096;
// The fixed part of a zip local header, before the name: 4 signature bytes and the 26 bytes of
// put_member_fields.
constexpr std::size_t kLocalHeaderSize = 30;
// The signature (4) and five 16-bit fields (10) come before the CRC, hence 14.
constexpr std::size_t kLocalHeaderCrcAt = 14;  // then both sizes

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Writes four hex digits, so U+0001 becomes _x0001_. The caller passes values up to U+FFFF, which
// take 7 characters and the terminating zero of the buffer.
void append_code_escape(std::string& out, UChar32 c) {
  char buf[10];
  std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned>(c));
  out += buf;
}

// MS-DOS date and time of a UTC moment; 1980-01-01 00:00:00 when outside
// the form's range.
void to_dos_time(std::chrono::system_clock::time_point at, std::uint16_t& time, std::uint16_t& date) {
  // The fallback is set first, so both early returns leave a valid date: year 0 (1980), month 1,
  // day 1, which is 33.
  time = 0;
  date = (1 << 5) | 1;
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return;
  int year = tm.tm_year + 1900;
  // The year has seven bits counted from 1980, so 1980 + 127 = 2107 is the last one that fits.
  if (year < 1980 || year > 2107) return;
  // Seconds are kept in steps of two, as they have five bits. 14:30:45 gives 14 << 11 | 30 << 5 |
  // 22 = 29654, which reads back as 14:30:44.
  time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  date = static_cast<std::uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

// The DOS time and date libzip writes for those given to
// zip_file_set_dostime: read as local time and written back, so a local
// time that does not exist moves with the clock.
void as_libzip_writes(std::uint16_t& time, std::uint16_t& date) {
  std::tm tm{};
  // Leaves it to mktime to find out whether daylight saving time applies at that local time.
  tm.tm_isdst = -1;
  tm.tm_year = ((date >> 9) & 127) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = (time >> 11) & 31;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time << 1) & 62;
  const std::time_t at = std::mktime(&tm);
  std::tm local{};
  if (localtime_r(&at, &local) == nullptr) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  // The year field cannot go below 1980; a negative difference would spill into the wrong bits.
  if (local.tm_year < 80) local.tm_year = 80;
  date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) + ((local.tm_mon + 1) << 5) + local.tm_mday);
  time = static_cast<std::uint16_t>((local.tm_hour << 11) + (local.tm_min << 5) + (local.tm_sec >> 1));
}

// Zip fields are little-endian, so the low byte goes first whatever the machine's own order:
// 0x0304 is written as 04 03.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Passing the CRC of the earlier bytes continues it, so the sheet's checksum can be built piece by
// piece and equals that of the whole text. Zero starts a new one.
std::uint32_t crc_of(std::string_view bytes, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

// A stored member's fields from the version needed through the extra
// field's length, as libzip writes them for an ASCII name.
void put_member_fields(std::string& out, const XlsxPackageWriter& w, std::string_view name, std::uint32_t crc,
                       std::uint32_t size) {
  // This run of fields is the same in a local header and in a central entry, which is why both
  // writers share it. The time and date must already have gone through as_libzip_writes, or the
  // bytes would differ from libzip's.
  put16(out, 10);  // version needed: 1.0
  put16(out, 0);   // flags
  put16(out, ZIP_CM_STORE);
  put16(out, w.dos_time);
  put16(out, w.dos_date);
  put32(out, crc);
  put32(out, size);  // compressed
  put32(out, size);
  put16(out, static_cast<std::uint32_t>(name.size()));
  put16(out, 0);  // extra field length
}

// With no extra field, the member's data starts straight after the name, at 30 plus the name's
// length from the header's start.
void put_local_header(std::string& out, const XlsxPackageWriter& w, std::string_view name, std::uint32_t crc,
                      std::uint32_t size) {
  out.append("PK\x03\x04", 4);
  put_member_fields(out, w, name, crc, size);
  out += name;
}

// The offset is that of the member's local header, counted from the archive's start and not from
// the sink's. It fits 32 bits because append_row keeps the archive below kSinkArchiveLimit.
void put_central_entry(std::string& out, const XlsxPackageWriter& w, std::string_view name, std::uint32_t crc,
                       std::uint32_t size, std::uint64_t offset) {
  out.append("PK\x01\x02", 4);
  put16(out, ZIP_OPSYS_UNIX << 8 | 63);  // made by: Unix, 6.3
  put_member_fields(out, w, name, crc, size);
  put16(out, 0);  // comment length
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  // The upper 16 bits hold the Unix mode of a regular file, rw-r--r--. add_package_members sets
  // the same value through libzip, and the two must agree.
  put32(out, 0100644u << 16);
  put32(out, static_cast<std::uint32_t>(offset));
  out += name;
}

// The archive's bytes so far, from its start, with what is not yet handed over.
std::uint64_t sink_archive_size(const XlsxPackageWriter& w) {
  // The sheet is the last member, so its end is the archive's end so far. Once everything is
  // handed over, this is also where the central directory begins.
  return w.sheet_header_at + kLocalHeaderSize + kSheetMember.size() + w.sheet_bytes + w.sheet_xml.size();
}

// Hands the gathered sheet bytes over to the sink.
void hand_over_sheet(XlsxPackageWriter& w) {
  // The CRC and the byte count are brought up to date before the text is cleared; they describe
  // exactly the bytes the sink has received.
  if (w.sheet_xml.empty()) return;
  w.sheet_crc = crc_of(w.sheet_xml, w.sheet_crc);
  w.sheet_bytes += w.sheet_xml.size();
  write_to_reply_sink(*w.sink, w.sheet_xml);
  w.sheet_xml.clear();
}

template <class Cell, class CellXml>
TextResult<void> append_row(XlsxPackageWriter& writer, std::span<const Cell> cells, CellXml cell_xml) {
  // Looks before rows 0, 256, 512 and so on, so even a build with few rows looks once.
  if (writer.rows_written % kRowsBetweenCutLooks == 0 && work_cut()) return std::string(kXlsxBuildCut);
  if (writer.rows_written >= kXlsxMaxRows) return std::string("xlsx row count exceeds Excel limit");
  if (cells.size() > kXlsxMaxColumns) return std::string("xlsx column count exceeds Excel limit");
  std::string row_number = std::to_string(writer.rows_written + 1);
  // The row is built whole before it goes anywhere, so its size can be checked first. A row
  // refused by a limit leaves the writer as it was.
  std::string row = "<row r=\"" + row_number + "\">";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    row += "<c r=\"";
    row += xlsx_column_letters(i);
    row += row_number;
    row += '"';
    row += cell_xml(cells[i]);
  }
  row += "</row>";
  if (writer.sheet_file) {
    if (std::fwrite(row.data(), 1, row.size(), writer.sheet_file.get()) != row.size()) {
      return std::string("xlsx sheet could not be written: ") + writer.sheet_path.string();
    }
  } else if (writer.sink != nullptr) {
    // The sum includes bytes still waiting in sheet_xml. The 4096 bytes kept free below the 32-bit
    // limit take the sheet's tail, the central directory and the end record.
    if (sink_archive_size(writer) + row.size() > kSinkArchiveLimit) {
      return std::string("xlsx workbook would pass 4 GiB");
    }
    writer.sheet_xml += row;
    if (writer.sheet_xml.size() >= kXlsxSinkPiece) hand_over_sheet(writer);
  } else {
    writer.sheet_xml += row;
  }
  // Counted after the row is stored, so a failed append does not use up a row number.
  ++writer.rows_written;
  return {};
}

std::string text_cell_xml(std::string_view text) {
  return " t=\"inlineStr\"><is><t>" + escape_xml_text(text) + "</t></is></c>";
}

// A number cell is read as a double: it holds an amount exactly when the
// amount is at most 2^53 cents and the shortest fixed text of the nearest
// double is the amount's own decimal (trailing zeros aside).
bool number_cell_holds(std::int64_t cents, const std::string& decimal) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  // Up to 2^53 = 9007199254740992 a double holds each whole number exactly; beyond it neighbouring
  // cent amounts can fall together.
  if (cents > kExact || cents < -kExact) return false;
  const double read = std::strtod(decimal.c_str(), nullptr);
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, read, std::chars_format::fixed);
  if (written.ec != std::errc()) return false;
  std::string_view own(decimal);
  // With a decimal of "12.50" the double prints as 12.5 and the trimmed text matches. "100.00" is
  // cut to "100." and then "100". The test for a point keeps a whole number such as "100" from
  // losing its own zeros.
  if (own.find('.') != std::string_view::npos) {
    while (own.ends_with('0')) own.remove_suffix(1);
    if (own.ends_with('.')) own.remove_suffix(1);
  }
  if (own == "-0") own = "0";
  return std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)) == own;
}

template <class Row>
TextResult<std::string> build_workbook(std::string_view sheet_name, std::span<const Row> rows) {
  // This start may claim the thread's reply sink, in which case the finished result is an empty
  // text and the archive is already in the sink.
  auto writer = start_xlsx_package(sheet_name);
  // Failure marks the text as an error; a bare string would be taken as the successful result,
  // since that is a string too.
  if (!writer.ok()) return Failure{std::move(writer).error()};
  for (const auto& row : rows) {
    TextResult<void> appended;
    if constexpr (std::is_same_v<typename Row::value_type, XlsxCell>) {
      appended = append_xlsx_row(*writer, row);
    } else {
      appended = append_xlsx_text_row(*writer, row);
    }
    if (!appended.ok()) return Failure{std::move(appended).error()};
  }
  return finish_xlsx_workbook(std::move(writer).value());
}

// Drops an archive without writing it, for the returns before a successful zip_close. After such a
// close the handle is freed already and must be released from its owner.
struct ZipDeleter {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceDeleter {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// The text is copied before the error is finished, since it may point into memory the error owns.
std::string zip_error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

}  // namespace

XlsxCell xlsx_text(std::string text) { return XlsxCell{XlsxCellKind::Text, std::move(text), 0}; }
XlsxCell xlsx_money(std::int64_t cents) { return XlsxCell{XlsxCellKind::Money, {}, cents}; }
XlsxCell xlsx_number(std::string number_text) {
  return XlsxCell{XlsxCellKind::Number, std::move(number_text), 0};
}

// Decodes one code point at a time. ICU's macro moves i past the sequence and yields U+FFFD for an
// ill-formed one, so the loop goes forward on broken input too.
std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, n, c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '_':
        // i is already past the underscore, so x and four hex digits need five more bytes. The
        // text _x0041_ becomes _x005F_x0041_, which a reader turns back into the literal text
        // instead of the letter A.
        if (i + 5 <= n && text[i] == 'x' && is_hex(text[i + 1]) && is_hex(text[i + 2]) &&
            is_hex(text[i + 3]) && is_hex(text[i + 4])) {
          out += "_x005F_";
        } else {
          out += '_';
        }
        break;
      default:
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) {
          append_code_escape(out, c);
        } else if (c == 0xFFFD) {
          // Written out instead of copied, because c is also U+FFFD for ill-formed input, whose
          // source bytes would make the XML invalid.
          out += "\xEF\xBF\xBD";
        } else {
          out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
  }
  return out;
}

// Letters count from 1 with no zero digit, hence the decrement before each division. For index 27,
// n is 28, then 27: 27 % 26 = 1 gives B and n becomes 1, then 0 gives A, so the result is AB.
std::string xlsx_column_letters(std::size_t index) {
  std::string letters;
  std::size_t n = index + 1;
  while (n > 0) {
    --n;
    letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return letters;
}

// append_row has left the c tag open after its r attribute, so each result begins with further
// attributes or the closing bracket.
std::string xlsx_cell_xml(const XlsxCell& cell) {
  switch (cell.kind) {
    case XlsxCellKind::Money: {
      std::string decimal = format_money_cents(cell.cents);
      // An amount that would be read back changed goes out as text: it shows the right digits but
      // is no longer a number to the spreadsheet.
      if (!number_cell_holds(cell.cents, decimal)) return text_cell_xml(decimal);
      return " s=\"1\"><v>" + decimal + "</v></c>";
    }
    // The text is escaped but not checked to be a number; that is up to whoever made the cell.
    case XlsxCellKind::Number: return "><v>" + escape_xml_text(cell.text) + "</v></c>";
    case XlsxCellKind::Text: break;
  }
  return text_cell_xml(cell.text);
}

TextResult<void> validate_sheet_name(std::string_view sheet_name) {
  std::string_view trimmed = trim_white_space(sheet_name);
  if (trimmed.empty()) return std::string("sheet_name is required");
  if (count_code_points(trimmed) > 31) return std::string("sheet_name must not exceed 31 characters");
  if (trimmed.find_first_of("*/:?[\\]") != std::string_view::npos) {
    return std::string("sheet_name contains invalid characters");
  }
  return {};
}

std::string_view xlsx_content_types_part() { return kContentTypes; }
std::string_view xlsx_root_rels_part() { return kRootRels; }
std::string_view xlsx_core_part() { return kCore; }
std::string_view xlsx_workbook_rels_part() { return kWorkbookRels; }
std::string_view xlsx_styles_part() { return kStyles; }
std::string_view xlsx_sheet_head() { return kSheetHead; }
std::string_view xlsx_sheet_tail() { return kSheetTail; }

std::string xlsx_app_part(std::string_view sheet_name) {
  return std::string(kDecl) +
         R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties")"
         R"( xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)"
         R"(<Application>Velmora POS</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>)"
         R"(<HeadingPairs><vt:vector size="2" baseType="variant">)"
         R"(<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant>)"
         R"(</vt:vector></HeadingPairs><TitlesOfParts><vt:vector size="1" baseType="lpstr"><vt:lpstr>)" +
         escape_xml_text(sheet_name) + "</vt:lpstr></vt:vector></TitlesOfParts></Properties>";
}

// The name stands inside a quoted attribute here, so the escaping of double quotes matters and not
// just that of & and <.
std::string xlsx_workbook_part(std::string_view sheet_name) {
  return std::string(kDecl) + R"(<workbook xmlns=")" VELMORA_NS_MAIN R"(" xmlns:r=")" VELMORA_REL_TYPE
                              R"("><sheets><sheet name=")" +
         escape_xml_text(sheet_name) + R"(" sheetId="1" r:id="rId1"/></sheets></workbook>)";
}

namespace {

// Declared ahead because start_xlsx_package calls it, while its body needs package_members further
// down.
TextResult<void> start_into_sink(XlsxPackageWriter& w, ReplySink& sink);

// Shared by the start functions. The name is checked before a file is created or a sink claimed,
// so a refused name leaves nothing behind. The sheet's head waits in sheet_xml until the chosen
// route takes it.
TextResult<XlsxPackageWriter> open_package(std::string_view sheet_name,
                                           std::chrono::system_clock::time_point started_at) {
  auto valid = validate_sheet_name(sheet_name);
  if (!valid.ok()) return Failure{std::move(valid).error()};
  XlsxPackageWriter writer;
  writer.app_part = xlsx_app_part(sheet_name);
  writer.workbook_part = xlsx_workbook_part(sheet_name);
  to_dos_time(started_at, writer.dos_time, writer.dos_date);
  writer.sheet_xml = std::string(kSheetHead);
  return writer;
}

}  // namespace

TextResult<XlsxPackageWriter> start_xlsx_package(std::string_view sheet_name,
                                                 std::chrono::system_clock::time_point started_at) {
  auto writer = open_package(sheet_name, started_at);
  if (!writer.ok()) return writer;
  // The claim comes after the name check, so a bad name leaves the sink unclaimed. Without a sink
  // the writer stays in memory.
  if (ReplySink* sink = claim_reply_sink()) {
    auto started = start_into_sink(*writer, *sink);
    if (!started.ok()) return Failure{std::move(started).error()};
  }
  return writer;
}

TextResult<XlsxPackageWriter> start_xlsx_package(std::string_view sheet_name) {
  return start_xlsx_package(sheet_name, std::chrono::system_clock::now());
}

TextResult<void> append_xlsx_row(XlsxPackageWriter& writer, std::span<const XlsxCell> cells) {
  return append_row(writer, cells, [](const XlsxCell& c) { return xlsx_cell_xml(c); });
}

// Each string becomes a text cell, even one such as "12" that looks like a number.
TextResult<void> append_xlsx_text_row(XlsxPackageWriter& writer, std::span<const std::string> cells) {
  return append_row(writer, cells, [](const std::string& c) { return text_cell_xml(c); });
}

namespace {

// The package's members in archive order: the sheet last, its bytes apart.
std::array<std::pair<const char*, std::string_view>, 8> package_members(const XlsxPackageWriter& w) {
  return {{
      {"[Content_Types].xml", kContentTypes},   {"_rels/.rels", kRootRels},
      {"docProps/app.xml", w.app_part},         {"docProps/core.xml", kCore},
      {"xl/workbook.xml", w.workbook_part},     {"xl/_rels/workbook.xml.rels", kWorkbookRels},
      {"xl/styles.xml", kStyles},               {kSheetMember.data(), {}},
  }};
}

// Adds the package members; the sheet comes from `sheet` (taken by the archive).
TextResult<void> add_package_members(zip_t* archive, const XlsxPackageWriter& w, zip_source_t* sheet,
                                     zip_int32_t compression) {
  // Owns the sheet's source until its turn in the loop, so a failure on an earlier member still
  // frees it.
  std::unique_ptr<zip_source_t, SourceDeleter> held(sheet);
  for (const auto& [name, data] : package_members(w)) {
    const bool is_sheet = name == kSheetMember;
    // libzip keeps a pointer to these bytes and reads them in zip_close, so the writer and its
    // strings must live until then. A null sheet source ends in the check below.
    zip_source_t* source = is_sheet ? held.release() : zip_source_buffer(archive, data.data(), data.size(), 0);
    if (source == nullptr) return std::string(zip_strerror(archive));
    zip_int64_t index = zip_file_add(archive, name, source, 0);
    if (index < 0) {
      // zip_file_add takes over the source when it succeeds; on failure it still belongs to this
      // function.
      zip_source_free(source);
      return std::string(zip_strerror(archive));
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, compression, 0) != 0 ||
        zip_file_set_dostime(archive, i, w.dos_time, w.dos_date, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0) {
      return std::string(zip_strerror(archive));
    }
  }
  return {};
}

// Writes the members before the sheet and the sheet's local header into the
// sink, the same bytes libzip writes; the header's CRC and sizes are
// patched at finish.
TextResult<void> start_into_sink(XlsxPackageWriter& w, ReplySink& sink) {
  // Must come before the first header is written, since the headers read these two fields. On the
  // other routes libzip does this conversion itself.
  as_libzip_writes(w.dos_time, w.dos_date);
  w.sink = &sink;
  // The sink may already hold bytes. Zip offsets count from the archive's start, whereas rewriting
  // the sink needs this base added.
  w.sink_base = sink.written;
  std::string head;
  for (const auto& [name, data] : package_members(w)) {
    if (name == kSheetMember) break;
    const std::uint32_t crc = crc_of(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    // The central entry goes first because head.size() is at this moment the offset of the
    // member's local header; after put_local_header it would be too large.
    put_central_entry(w.central_directory, w, name, crc, size, head.size());
    put_local_header(head, w, name, crc, size);
    head += data;
  }
  w.sheet_header_at = head.size();
  // The CRC and sizes are filled in later through rewrite_head, so the whole sheet header has to
  // lie in the part of the sink that can still be changed.
  if (w.sink_base + head.size() + kLocalHeaderSize + kSheetMember.size() > kReplySinkHead) {
    return std::string("xlsx sheet header lies past the reply's rewritable head");
  }
  put_local_header(head, w, kSheetMember, 0, 0);
  write_to_reply_sink(sink, head);
  return {};
}

// Writes the sheet's tail, its CRC and sizes into its header, the central
// directory and the end record into the sink.
std::string finish_into_sink(XlsxPackageWriter& w) {
  // The tail takes the same path as the rows, so it is part of the CRC and the size; both are
  // final after this hand-over.
  w.sheet_xml += kSheetTail;
  hand_over_sheet(w);
  const auto size = static_cast<std::uint32_t>(w.sheet_bytes);
  std::string fields;
  // CRC, compressed size, uncompressed size: 12 bytes over the zeros left at start. With a base of
  // 100 and a header at 3000 they go to 100 + 3000 + 14 = 3114.
  put32(fields, w.sheet_crc);
  put32(fields, size);
  put32(fields, size);
  w.sink->rewrite_head(w.sink_base + w.sheet_header_at + kLocalHeaderCrcAt, fields);

  std::string end = std::move(w.central_directory);
  put_central_entry(end, w, kSheetMember, w.sheet_crc, size, w.sheet_header_at);
  // Taken before the end record is appended to the same string, as that record is not part of the
  // directory.
  const auto directory_size = static_cast<std::uint32_t>(end.size());
  const auto entries = static_cast<std::uint32_t>(package_members(w).size());
  end.append("PK\x05\x06", 4);
  put16(end, 0);  // this disk
  put16(end, 0);  // the directory's disk
  put16(end, entries);
  put16(end, entries);
  put32(end, directory_size);
  // The directory's offset: sheet_xml is empty by now, so the size stops right after the sheet.
  put32(end, static_cast<std::uint32_t>(sink_archive_size(w)));
  put16(end, 0);  // comment length
  write_to_reply_sink(*w.sink, end);
  return {};
}

}  // namespace

TextResult<std::string> finish_xlsx_workbook(XlsxPackageWriter&& writer) {
  // Takes the writer over, so its text and handles are dropped on whichever return is reached.
  XlsxPackageWriter w = std::move(writer);
  if (work_cut()) return Failure{std::string(kXlsxBuildCut)};
  if (w.sink != nullptr) return finish_into_sink(w);
  // Must be complete before the zip source below is made, because a later append could move the
  // text that libzip points to.
  w.sheet_xml += kSheetTail;

  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceDeleter> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) return Failure{zip_error_text(&error)};
  std::unique_ptr<zip_t, ZipDeleter> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) return Failure{zip_error_text(&error)};
  // The archive has taken one reference to the buffer and would free it on close; this second one
  // belongs to the unique_ptr.
  zip_source_keep(buffer.get());  // the bytes are read back after the close

  zip_source_t* sheet = zip_source_buffer(archive.get(), w.sheet_xml.data(), w.sheet_xml.size(), 0);
  // Stored without compression, as on the sink route, so both give the same bytes.
  auto added = add_package_members(archive.get(), w, sheet, ZIP_CM_STORE);
  if (!added.ok()) return Failure{std::move(added).error()};
  cancel_zip_close_on_work_cut(archive.get());
  // A failed close leaves the archive open: its error text can still be read, and the deleter then
  // discards it.
  if (zip_close(archive.get()) != 0) return Failure{std::string(zip_strerror(archive.get()))};
  archive.release();  // closed and freed by zip_close

  zip_source_t* src = buffer.get();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || zip_source_open(src) != 0) {
    return Failure{std::string(zip_error_strerror(zip_source_error(src)))};
  }
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t read = zip_source_read(src, bytes.data(), bytes.size());
  zip_source_close(src);
  if (read < 0 || static_cast<zip_uint64_t>(read) != st.size) {
    return Failure{std::string("xlsx archive could not be read back")};
  }
  return bytes;
}

// Does not claim a reply sink, so the rows go to the spool file whatever the thread has open.
TextResult<XlsxPackageWriter> start_xlsx_file_package(std::string_view sheet_name, std::filesystem::path sheet_path) {
  auto writer = open_package(sheet_name, std::chrono::system_clock::now());
  if (!writer.ok()) return writer;
  std::FILE* file = std::fopen(sheet_path.c_str(), "wb");
  if (file == nullptr) return Failure{"xlsx sheet could not be created: " + sheet_path.string()};
  writer->sheet_file.reset(file, [](std::FILE* f) { std::fclose(f); });
  // C allows the buffering to be set only before the first operation on the stream, so this
  // precedes the head.
  std::setvbuf(file, nullptr, _IOFBF, 8192);
  writer->sheet_path = std::move(sheet_path);
  std::string head = std::move(writer->sheet_xml);
  // A moved-from string has no promised content. It has to be empty here, as the head now belongs
  // to the file.
  writer->sheet_xml.clear();
  if (std::fwrite(head.data(), 1, head.size(), file) != head.size()) {
    return Failure{"xlsx sheet could not be written: " + writer->sheet_path.string()};
  }
  return writer;
}

TextResult<void> finish_xlsx_workbook_file(XlsxPackageWriter&& writer, const std::filesystem::path& path) {
  XlsxPackageWriter w = std::move(writer);
  // Removes the spool on each return. It is declared before the archive and so destroyed after it,
  // which keeps the file in place while libzip may still read it. With an empty path it does
  // nothing.
  struct RemoveSpool {
    std::filesystem::path path;
    ~RemoveSpool() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove(path, ignored);
    }
  } spool{w.sheet_path};
  if (!w.sheet_file) return std::string("xlsx package is not file-backed");
  if (work_cut()) return std::string(kXlsxBuildCut);
  std::FILE* file = w.sheet_file.get();
  // The flush makes a write error, such as a full disk, show up here instead of being lost when
  // the file is closed.
  if (std::fwrite(kSheetTail.data(), 1, kSheetTail.size(), file) != kSheetTail.size() || std::fflush(file) != 0) {
    return "xlsx sheet could not be written: " + w.sheet_path.string();
  }
  w.sheet_file.reset();

  int code = 0;
  zip_t* raw = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (raw == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    return zip_error_text(&error);
  }
  std::unique_ptr<zip_t, ZipDeleter> archive(raw);
  // Covers the file from offset 0 to its end (-1). The data is read during zip_close, so the tail
  // must be on disk and the spool must stay until then.
  zip_source_t* sheet = zip_source_file(archive.get(), w.sheet_path.c_str(), 0, -1);
  auto added = add_package_members(archive.get(), w, sheet, ZIP_CM_DEFLATE);
  if (!added.ok()) return added;
  cancel_zip_close_on_work_cut(archive.get());
  if (zip_close(archive.get()) != 0) return std::string(zip_strerror(archive.get()));
  archive.release();
  return {};
}

void cancel_zip_close_on_work_cut(zip_t* archive) {
  // A nonzero return makes libzip give up the close, and zip_close then reports failure to its
  // caller. The callback has to be registered before zip_close; it captures nothing, so it can
  // serve as a C function pointer.
  zip_register_cancel_callback_with_state(archive, [](zip_t*, void*) { return work_cut() ? 1 : 0; }, nullptr, nullptr);
}

TextResult<std::string> build_xlsx_workbook(std::string_view sheet_name,
                                            std::span<const std::vector<std::string>> rows) {
  return build_workbook(sheet_name, rows);
}

TextResult<std::string> build_typed_xlsx_workbook(std::string_view sheet_name,
                                                  std::span<const std::vector<XlsxCell>> rows) {
  return build_workbook(sheet_name, rows);
}

}  // namespace velmora
