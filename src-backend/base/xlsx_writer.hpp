#pragma once

// Writing typed cells into an .xlsx workbook.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct zip;  // libzip's zip_t

namespace velmora {

struct ReplySink;  // base/reply_sink.hpp

inline constexpr std::string_view kXlsxMediaType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr std::uint32_t kXlsxMaxRows = 0x100000;
// The failure of a build whose work was cut (base/work_cut.hpp): rows and
// finishing are refused from then on.
inline constexpr std::string_view kXlsxBuildCut = "xlsx build cut";
inline constexpr std::size_t kXlsxMaxColumns = 0x4000;

enum class XlsxCellKind : std::uint8_t { Text = 0, Money = 1, Number = 2 };

// A typed cell: Text (inline string), Money (cents, euro style 1; an amount
// a number cell cannot hold exactly, past 2^53 cents or whose decimal no
// double reads back, is written as its decimal text) or Number (text
// already in XML number form, e.g. "12.5").
struct XlsxCell {
  XlsxCellKind kind = XlsxCellKind::Text;
  std::string text;
  std::int64_t cents = 0;
};
XlsxCell xlsx_text(std::string text);
XlsxCell xlsx_money(std::int64_t cents);
XlsxCell xlsx_number(std::string number_text);

// The open package between start_xlsx_package and finish_xlsx_workbook.
// The sheet member is held here until the archive is written at finish;
// a file-backed package spools it into `sheet_path` instead and holds one
// row at a time. A package that took this thread's reply sink writes the
// archive into it as it goes: `sheet_xml` then holds only the sheet's bytes
// not yet handed over (up to about kXlsxSinkPiece).
struct XlsxPackageWriter {
  std::string app_part;
  std::string workbook_part;
  std::uint16_t dos_time = 0;  // in a sink-backed package, as libzip writes them
  std::uint16_t dos_date = 0;
  std::string sheet_xml;  // head and rows written so far (in memory)
  std::uint32_t rows_written = 0;
  std::shared_ptr<std::FILE> sheet_file;  // set for a file-backed package
  std::filesystem::path sheet_path;
  ReplySink* sink = nullptr;          // set for a sink-backed package
  std::uint64_t sink_base = 0;        // the sink's size where the archive starts
  std::uint64_t sheet_header_at = 0;  // the sheet's local header, from the archive's start
  std::uint64_t sheet_bytes = 0;      // sheet bytes handed over to the sink
  std::uint32_t sheet_crc = 0;        // their CRC-32
  std::string central_directory;      // the entries of the members before the sheet
};

// The sheet bytes a sink-backed package gathers before handing them over.
inline constexpr std::size_t kXlsxSinkPiece = 64 * 1024;

// XML text escape: & < > " ' as entities; characters XML 1.0 cannot carry
// (controls other than tab, LF, CR; U+FFFE; U+FFFF) as _xHHHH_; an
// underscore that starts "_x" plus four hex digits as _x005F_; invalid
// UTF-8 as U+FFFD.
std::string escape_xml_text(std::string_view text);

// 0 -> A, 25 -> Z, 26 -> AA, 16383 -> XFD.
std::string xlsx_column_letters(std::size_t index);

// A cell's XML after its `r` attribute, through </c>.
std::string xlsx_cell_xml(const XlsxCell& cell);

// 1 to 31 characters after trimming, none of * / : ? [ \ ].
TextResult<void> validate_sheet_name(std::string_view sheet_name);

std::string_view xlsx_content_types_part();
std::string_view xlsx_root_rels_part();
std::string_view xlsx_core_part();
std::string_view xlsx_workbook_rels_part();
std::string_view xlsx_styles_part();
std::string xlsx_app_part(std::string_view sheet_name);
std::string xlsx_workbook_part(std::string_view sheet_name);
std::string_view xlsx_sheet_head();
std::string_view xlsx_sheet_tail();

// Opens a package; members get `started_at` (UTC) as modification time.
// It takes this thread's reply sink when there is one unclaimed
// (base/reply_sink.hpp): the archive is then written into the sink as it
// goes, the same bytes as the one built in memory, and finish returns an
// empty text. Such an archive stays below 4 GiB (no zip64): a row that
// would take it there is refused.
TextResult<XlsxPackageWriter> start_xlsx_package(std::string_view sheet_name,
                                                 std::chrono::system_clock::time_point started_at);
TextResult<XlsxPackageWriter> start_xlsx_package(std::string_view sheet_name);

// A file-backed package: the sheet is spooled into `sheet_path` (created or
// truncated; removed again by finish_xlsx_workbook_file).
TextResult<XlsxPackageWriter> start_xlsx_file_package(std::string_view sheet_name, std::filesystem::path sheet_path);

// Appends the next row (checks the row and column limits).
TextResult<void> append_xlsx_row(XlsxPackageWriter& writer, std::span<const XlsxCell> cells);
TextResult<void> append_xlsx_text_row(XlsxPackageWriter& writer, std::span<const std::string> cells);

// Closes the sheet and returns the archive bytes (none when they went into
// the reply sink); consumes the writer.
TextResult<std::string> finish_xlsx_workbook(XlsxPackageWriter&& writer);

// Closes the sheet and writes the archive to `path` (created or truncated),
// its members DEFLATE-compressed; the sheet spool is removed either way.
TextResult<void> finish_xlsx_workbook_file(XlsxPackageWriter&& writer, const std::filesystem::path& path);

// The archive's close (zip_close, which reads, compresses and writes its
// members) looks at the work's cut (base/work_cut.hpp) as it goes and is
// cancelled once cut.
void cancel_zip_close_on_work_cut(struct zip* archive);

// Whole workbooks: the archive bytes, or a message text.
TextResult<std::string> build_xlsx_workbook(std::string_view sheet_name,
                                            std::span<const std::vector<std::string>> rows);
TextResult<std::string> build_typed_xlsx_workbook(std::string_view sheet_name,
                                                  std::span<const std::vector<XlsxCell>> rows);

}  // namespace velmora
