#pragma once

// An upload read into raw rows: the file class by name, the CSV and workbook
// readings, the rows written 500 per transaction, and the raw preview.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "database/sqlite.hpp"
#include "imports/import_limits.hpp"
#include "imports/staging_store.hpp"

namespace velmora::imports {

enum class ImportFileClass { DelimitedText, Spreadsheet, Unsupported };

inline constexpr std::string_view kUnsupportedFileType = "import file type is unsupported";
inline constexpr std::size_t kRawRowChunk = 500;

ImportFileClass classify_import_file_extension(std::string_view file_name);

struct ImportRawRowPayload {
  std::int64_t raw_row_index = 0;
  std::vector<std::string> raw_values;
};
VELMORA_JSON_RECORD(ImportRawRowPayload, (), (raw_row_index, raw_values))

struct ImportRawPreviewPayload {
  std::string import_session_id;
  std::int64_t total_rows = 0;
  std::vector<ImportRawRowPayload> rows;
};
VELMORA_JSON_RECORD(ImportRawPreviewPayload, (), (import_session_id, total_rows, rows))

// The compact JSON array of `raw_values`.
std::string write_raw_values(const std::vector<std::string>& values);
// The array back; only white space may follow it.
TextResult<std::vector<std::string>> read_raw_values(std::string_view text);

// What a staging may take; the free-space floor 0 checks no free space.
struct ImportStagingLimits {
  std::uint64_t staged_bytes = kMaxStagedImportBytes;
  std::uint64_t free_space_floor = 0;
};

// Rows waiting to be written (at most 500, fewer when they reach
// kRawRowFlushBytes), the bytes staged so far and the limits they keep:
// kStagedTooLarge past the staged bytes, kNotEnoughFreeDisk when a write
// would leave less than the floor free on `disk`.
struct RawRowBuffer {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  std::size_t bytes = 0;
  std::uint64_t staged = 0;
  ImportStagingLimits limits;
  fs::path disk;
};
TextResult<void> append_import_raw_row(RawRowBuffer& buffer, db::Connection& conn, std::int64_t index,
                                       const std::vector<std::string>& values);
TextResult<void> flush_import_raw_rows(db::Connection& conn, RawRowBuffer& buffer);

// Replaces the session's raw rows with those of original.bin.
TextResult<ImportRawPreviewPayload> stage_import_raw_rows(const fs::path& data_path, ImportOwner owner,
                                                          std::string_view session_id,
                                                          const ImportStagingLimits& limits = {});
// The first 500 raw rows, each cell cut to its preview length (kRawPreviewCellBytes,
// less in rows of many columns) at a character boundary, and the count.
TextResult<ImportRawPreviewPayload> read_import_raw_preview(const fs::path& data_path, ImportOwner owner,
                                                            std::string_view session_id);

}  // namespace velmora::imports

namespace velmora::imports {

// Texts of the readers and the store that a reply may show; database and
// file-system texts are not among them.
bool is_public_import_text(std::string_view text);

// In one write transaction of a ready item session of the caller: empties
// the staged rows and the mapped fields.
TextResult<void> reset_item_import_session(const fs::path& data_path, std::string_view session_id,
                                           const AuthenticatedSession& session);

}  // namespace velmora::imports
