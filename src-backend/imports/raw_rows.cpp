/*
 * Turns an uploaded file into numbered JSON rows in the session's database and reads the first of
 * them back as a preview. stage_import_raw_rows clears the old rows, chooses a reader by the
 * file's extension and hands it a callback that numbers each record and appends it to a
 * RawRowBuffer. The buffer writes itself out in chunks and needs one last flush after the final
 * record. Each chunk is its own transaction, so a failure midway leaves earlier chunks stored
 * until the next staging clears them.
 */
#include "imports/raw_rows.hpp"

#include <algorithm>
#include <fstream>
#include <utility>

#include <boost/json/parse.hpp>

#include "base/free_space.hpp"
#include "base/import_text.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "imports/csv_reader.hpp"
#include "imports/workbook_reader.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/row_routines.hpp"

namespace velmora::imports {
namespace {

// Changes A to Z only, whatever the locale; the bytes of other characters pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

TextResult<void> check_cell_lengths(const std::vector<std::string>& cells, std::uint64_t line) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Sizes are bytes, not characters: 32768 passes and 32769 fails. The column is named from 1.
    if (cells[i].size() > kMaxImportCellBytes) return Failure{import_cell_too_long(line, i + 1)};
  }
  return {};
}

// The text cut to at most `bytes` bytes, ending before a character that would not fit.
void cut_at_character(std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would split one.
  // With a three-byte character in bytes 255 to 257 and a bound of 256, `end` steps from 256 to
  // 255 and the whole character is dropped. text[end] exists, as the text is longer than the
  // bound.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// Reads the delimited file into rows handed to `take`.
TextResult<void> read_delimited(const fs::path& path, const std::function<TextResult<void>(std::vector<std::string>)>& take) {
  VELMORA_ASSIGN_OR_RETURN(auto layout, detect_import_delimiter(path));
  std::ifstream head(path, std::ios::binary);
  char start[3] = {0, 0, 0};
  head.read(start, 3);
  // Looked up through a stream of its own, so the record reader still starts at the first byte. A
  // file shorter than three bytes has no mark.
  bool bom = head.gcount() == 3 && import_file_has_utf8_bom(std::string_view(start, 3));
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure{std::string("import file cannot be opened")};
  CsvRecordReader reader(in, layout.delimiter);
  CsvRecord record;
  std::size_t number = 0;
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(bool more, reader.next(record));
    if (!more) return {};
    if (record.fields.size() > kMaxImportColumns) return Failure{std::string(kTooManyColumns)};
    // Checked before decoding, so that an over-long field is refused early, and again afterwards,
    // because the bound holds for the decoded text as well.
    VELMORA_TRY(check_cell_lengths(record.fields, record.line));
    // `number` counts records from 0 for the decoder, while the messages use record.line.
    VELMORA_ASSIGN_OR_RETURN(auto values, decode_import_csv_record(record.fields, number++, bom));
    VELMORA_TRY(check_cell_lengths(values, record.line));
    // A record of nothing but empty cells may have any number of columns and is still handed on.
    // With three columns expected, an empty line passes, while a record "a,b" fails as having 2.
    bool blank = std::all_of(values.begin(), values.end(), [](const std::string& v) { return v.empty(); });
    if (!blank && values.size() != layout.columns) {
      return Failure{fmt::format("import row {} has {} columns; expected {}", record.line, values.size(),
                                 layout.columns)};
    }
    VELMORA_TRY(take(std::move(values)));
  }
}

}  // namespace

// Only the part after the last dot counts, in any case: "a.csv.XLSX" is a spreadsheet. A name
// without a dot, or whose only dot comes first, as in ".csv", is unsupported.
ImportFileClass classify_import_file_extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return ImportFileClass::Unsupported;
  std::string ext;
  for (char c : file_name.substr(dot + 1)) ext.push_back(ascii_lower(c));
  if (ext == "csv" || ext == "tsv") return ImportFileClass::DelimitedText;
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlsb" || ext == "xls" || ext == "ods") return ImportFileClass::Spreadsheet;
  return ImportFileClass::Unsupported;
}

std::string write_raw_values(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out.push_back(',');
    json::append_json_string(out, values[i]);
  }
  out.push_back(']');
  return out;
}

// A single element that is not a string refuses the whole row; "[]" gives a row without cells.
TextResult<std::vector<std::string>> read_raw_values(std::string_view text) {
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  if (ec) return Failure{ec.message()};
  if (!value.is_array()) return Failure{std::string("raw_values is not an array of strings")};
  std::vector<std::string> values;
  values.reserve(value.as_array().size());
  for (const auto& v : value.as_array()) {
    if (!v.is_string()) return Failure{std::string("raw_values is not an array of strings")};
    values.emplace_back(v.as_string());
  }
  return values;
}

TextResult<void> flush_import_raw_rows(db::Connection& conn, RawRowBuffer& buffer) {
  if (buffer.rows.empty()) return {};
  // The rows leave the buffer before they are written and are not put back on failure, so after an
  // error the staging has to be given up; another flush would not write them.
  auto rows = std::move(buffer.rows);
  buffer.rows.clear();
  const std::size_t bytes = std::exchange(buffer.bytes, 0);
  if (buffer.limits.free_space_floor > 0 && !leaves_free_space(buffer.disk, bytes, buffer.limits.free_space_floor)) {
    return Failure{std::string(kNotEnoughFreeDisk)};
  }
  // Every early return inside the lambda comes out at one place below, where a transaction still
  // open is rolled back and the first error is kept.
  auto work = [&]() -> TextResult<void> {
    VELMORA_TRY(conn.exec("BEGIN IMMEDIATE"));
    for (auto& [index, text] : rows) {
      // One cached statement, handed back (and reset) after each row.
      VELMORA_ASSIGN_OR_RETURN(
          auto insert, db::Statement::prepare(conn, "INSERT INTO raw_rows (raw_row_index, raw_values) VALUES (?1, ?2)"));
      VELMORA_TRY(insert.bind(1, index));
      VELMORA_TRY(insert.bind(2, std::move(text)));
      VELMORA_TRY(insert.step());
    }
    return commit_or_roll_back(conn);
  };
  auto done = work();
  if (!done) roll_back_if_open(conn);
  return done;
}

TextResult<void> append_import_raw_row(RawRowBuffer& buffer, db::Connection& conn, std::int64_t index,
                                       const std::vector<std::string>& values) {
  auto text = write_raw_values(values);
  // Unlike `bytes`, this total is not set back by a flush, so it bounds the whole staging and not
  // one chunk. It counts the JSON text, with its quotes, commas and escapes.
  buffer.staged += text.size();
  if (buffer.staged > buffer.limits.staged_bytes) return Failure{std::string(kStagedTooLarge)};
  buffer.bytes += text.size();
  buffer.rows.emplace_back(index, std::move(text));
  // Whichever bound comes first triggers the write: short rows go out at the 500th, rows of 1 MiB
  // each at the fourth.
  if (buffer.rows.size() >= kRawRowChunk || buffer.bytes >= kRawRowFlushBytes) return flush_import_raw_rows(conn, buffer);
  return {};
}

TextResult<ImportRawPreviewPayload> stage_import_raw_rows(const fs::path& data_path, ImportOwner owner,
                                                          std::string_view session_id,
                                                          const ImportStagingLimits& limits) {
  VELMORA_ASSIGN_OR_RETURN(auto original, read_import_original_file(data_path, owner, session_id));
  VELMORA_ASSIGN_OR_RETURN(auto conn, open_import_session_db(data_path, owner, session_id));
  {
    // The old rows are deleted and committed before the file is read. A staging that fails later
    // therefore leaves none or only its own first chunks, never old rows mixed with new ones.
    auto cleared = [&]() -> TextResult<void> {
      VELMORA_TRY(conn.exec("BEGIN IMMEDIATE"));
      VELMORA_TRY(conn.exec("DELETE FROM raw_rows"));
      return commit_or_roll_back(conn);
    }();
    if (!cleared) {
      roll_back_if_open(conn);
      return Failure{std::move(cleared).error()};
    }
  }
  RawRowBuffer buffer;
  buffer.limits = limits;
  buffer.disk = original.path.parent_path();
  std::int64_t next = 0;
  auto take = [&](std::vector<std::string> values) -> TextResult<void> {
    // `next` still holds the number of rows taken so far, so exactly kMaxImportRows rows fit and
    // the one after them fails. The indexes stored run from 1 without gaps.
    if (static_cast<std::uint64_t>(next) >= kMaxImportRows) return Failure{std::string(kTooManyRows)};
    return append_import_raw_row(buffer, conn, ++next, values);
  };
  // Goes by the file name recorded for the session, because the stored file is named original.bin
  // whatever was uploaded.
  switch (classify_import_file_extension(original.file_name)) {
    case ImportFileClass::Unsupported: return Failure{std::string(kUnsupportedFileType)};
    case ImportFileClass::Spreadsheet: VELMORA_TRY(read_workbook_rows(original.path, take)); break;
    case ImportFileClass::DelimitedText: {
      auto utf8 = original.path;
      // The UTF-8 copy lies beside the original as original.utf8 and is read only when the file
      // was transcoded.
      utf8.replace_extension(".utf8");
      VELMORA_ASSIGN_OR_RETURN(bool transcoded, transcode_utf16_file(original.path, utf8));
      auto read = read_delimited(transcoded ? utf8 : original.path, take);
      // The outcome waits in `read` until the copy is removed, so a failed reading does not leave
      // it behind; an error in the removal itself is ignored.
      if (transcoded) {
        std::error_code ec;
        fs::remove(utf8, ec);
      }
      VELMORA_TRY(std::move(read));
      break;
    }
  }
  // Writes the last, partly filled chunk. With 1200 short rows, 500 and 500 have gone out by
  // themselves and the remaining 200 would be lost without this call.
  VELMORA_TRY(flush_import_raw_rows(conn, buffer));
  return read_import_raw_preview(data_path, owner, original.import_session_id);
}

TextResult<ImportRawPreviewPayload> read_import_raw_preview(const fs::path& data_path, ImportOwner owner,
                                                            std::string_view session_id) {
  VELMORA_ASSIGN_OR_RETURN(auto id, parse_import_session_id(session_id));
  VELMORA_ASSIGN_OR_RETURN(auto conn, open_import_session_db(data_path, owner, id));
  ImportRawPreviewPayload preview;
  preview.import_session_id = id;
  // Counts all staged rows, so it can be larger than the number of rows the preview carries.
  VELMORA_ASSIGN_OR_RETURN(preview.total_rows, db::query_int(conn, "SELECT COUNT(*) FROM raw_rows"));
  VELMORA_ASSIGN_OR_RETURN(auto stmt, db::Statement::prepare(conn,
                                                             "SELECT raw_row_index, raw_values\n"
                                                             "FROM raw_rows\n"
                                                             "ORDER BY raw_row_index\n"
                                                             "LIMIT ?1"));
  VELMORA_TRY(stmt.bind(1, static_cast<std::int64_t>(kRawRowChunk)));
  while (true) {
    VELMORA_ASSIGN_OR_RETURN(bool row, stmt.step());
    if (!row) break;
    VELMORA_ASSIGN_OR_RETURN(auto values, read_raw_values(stmt.column_text(1)));
    // Up to 128 columns each cell may keep 256 bytes; beyond that the row's 32768 bytes are shared
    // out, so 200 columns get 163 each. The 1 avoids a division by zero for a row without cells.
    const std::size_t cut = std::min(kRawPreviewCellBytes, kRawPreviewRowBytes / std::max<std::size_t>(values.size(), 1));
    for (auto& value : values) cut_at_character(value, cut);
    preview.rows.push_back(ImportRawRowPayload{stmt.column_int(0), std::move(values)});
  }
  return preview;
}

}  // namespace velmora::imports

namespace velmora::imports {

// Decides by wording alone, so a new message meant for the user has to keep one of these openings
// or be added here. "import row 3 column 2 holds more than 32 KiB" passes by its first word.
bool is_public_import_text(std::string_view text) {
  return text.starts_with("import ") || text.starts_with("import_") ||
         text.starts_with("unsupported import schema version") ||
         text.starts_with("unable to determine import column delimiter") ||
         text == "Cannot detect file format" || text.starts_with("workbook member") || text == "file_name is required" ||
         text == kNotEnoughFreeDisk;
}

TextResult<void> reset_item_import_session(const fs::path& data_path, std::string_view session_id,
                                           const AuthenticatedSession& session) {
  return with_import_session_transaction(data_path, ImportOwner::Items, session_id, session, true,
                                         [](crud::CrudContext& ctx) -> TextResult<void> {
                                           // Comes before the deletions and in the same
                                           // transaction, so nothing is removed from a session
                                           // that is not ready.
                                           VELMORA_TRY(require_import_session_ready(ctx));
                                           // raw_rows is not in the list, so the rows read from
                                           // the upload stay.
                                           for (const char* table : {"rows", "mapped_fields"}) {
                                             auto removed = crud::delete_rows(
                                                 ctx, staging_table(StagingTables::Items, table), crud::filter::all());
                                             if (!removed) return Failure{app_error_display(removed.error())};
                                           }
                                           return {};
                                         });
}

}  // namespace velmora::imports
