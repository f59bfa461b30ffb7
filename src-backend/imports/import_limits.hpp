#pragma once

// What one upload may take: the bytes of a cell, the staged text of a
// session, the cut of the raw preview's cells, the uploads staged at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/free_space.hpp"

namespace velmora::imports {

// A cell's text, well above the longest any import field takes.
inline constexpr std::size_t kMaxImportCellBytes = 32 * 1024;
// The raw rows' JSON text one session may stage.
inline constexpr std::uint64_t kMaxStagedImportBytes = std::uint64_t{128} << 20;
// Shared strings a workbook reader holds: their bytes and 8 per string.
inline constexpr std::uint64_t kMaxSharedStringBytes = std::uint64_t{48} << 20;
// Raw rows written at once also when fewer than 500 reach this many bytes.
inline constexpr std::size_t kRawRowFlushBytes = 4u << 20;
// The raw preview cuts each cell to this many bytes, and fewer in a row of
// many columns, so that a row's cells take at most kRawPreviewRowBytes.
inline constexpr std::size_t kRawPreviewCellBytes = 256;
inline constexpr std::size_t kRawPreviewRowBytes = 32 * 1024;
// Uploads staged at the same time; later ones wait their turn.
inline constexpr std::size_t kConcurrentImportUploads = 2;

inline constexpr std::string_view kStagedTooLarge = "import file holds more than 128 MiB of text";
inline constexpr std::string_view kSharedStringsTooLarge = "import workbook shared strings exceed 48 MiB";
inline constexpr std::string_view kNotEnoughFreeDisk = NOT_ENOUGH_FREE_DISK_TEXT;

// Appends to a cell's text while it holds at most one byte past the bound.
inline void append_cell_text(std::string& text, std::string_view piece) {
  if (text.size() <= kMaxImportCellBytes) text.append(piece.substr(0, kMaxImportCellBytes + 1 - text.size()));
}

// "import row {row} column {column} holds more than 32 KiB" (both from 1).
std::string import_cell_too_long(std::uint64_t row, std::uint64_t column);

}  // namespace velmora::imports
