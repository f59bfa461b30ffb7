#pragma once

// A reply body read from an open file piece by piece as the peer takes it,
// so a reply of any size holds one piece in memory; a large reply built in
// memory written once to a file of its own to be sent from it, or, where no
// file can take it, kept in memory packed and read back the same way.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/http/http_types.hpp"
#include "base/error.hpp"

namespace velmora::app {

// How much of the file a reply reads and writes at a time.
inline constexpr std::size_t kReplyFilePiece = 64 * 1024;

// A body kept in memory a piece of kReplyFilePiece bytes at a time, each
// deflated on its own, or kept as it was where that is no smaller.
struct PackedPieces {
  std::string bytes;
  // Where each piece's bytes end in `bytes`.
  std::vector<std::uint64_t> ends;
  // Pieces kept as they were.
  std::vector<bool> stored;
};

// An open regular file and its size and change time when it was opened; or
// a body packed in memory (`packed`, no file) of `size` bytes.
struct ReplyFile {
  int fd = -1;
  std::uint64_t size = 0;
  timespec modified{};
  std::unique_ptr<const PackedPieces> packed;
  // A written reply's place where such files are counted, ended with the file.
  std::shared_ptr<void> place;

  ReplyFile() = default;
  ReplyFile(const ReplyFile&) = delete;
  ReplyFile& operator=(const ReplyFile&) = delete;
  ~ReplyFile();
};

// Opens `path` for reading without waiting on it (a pipe is not waited
// for) and checks what was opened: the file when it is a regular one;
// EISDIR for a directory, ENODEV for anything else.
Result<std::shared_ptr<ReplyFile>, std::error_code> open_reply_file(const std::filesystem::path& path);

// Reads the bytes at `offset` into `into`, as many as fit before the end
// the file had when opened; a failure when the file was changed since, or
// ended early. Of a packed body, its bytes as they were before packing.
TextResult<std::size_t> read_reply_piece(const ReplyFile& file, std::uint64_t offset, std::span<char> into);

// The folder of the user data that large replies are written to; none
// without a user data folder.
std::filesystem::path reply_spool_folder(const std::filesystem::path& user_data);

// A file of no name in `folder` (made when missing, the files an earlier
// process left there removed before the first), open for reading and
// writing; a failure when `bytes` would leave less than `free_floor` free.
TextResult<int> open_spool_file(const std::filesystem::path& folder, std::uint64_t bytes, std::uint64_t free_floor);

// One piece deflated on its own into `out` (empty when it could not be);
// whether that is at most half its bytes.
bool pack_reply_piece(std::string_view piece, std::string& out);

// `body` packed in memory (PackedPieces), read back by read_reply_piece;
// none when packing would not keep it in at most half its bytes (told
// from its first pieces, so a body that does not pack costs little).
std::shared_ptr<ReplyFile> pack_reply_body(std::string_view body);

}  // namespace velmora::app
