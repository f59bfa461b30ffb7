#pragma once

// A reply body read from an open file piece by piece as the peer takes it,
// so a reply of any size holds one piece in memory.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include "base/error.hpp"

namespace velmora::app {

// How much of the file a reply reads and writes at a time.
inline constexpr std::size_t kReplyFilePiece = 64 * 1024;

// An open regular file and its size and change time when it was opened.
struct ReplyFile {
  int fd = -1;
  std::uint64_t size = 0;
  timespec modified{};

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
// ended early.
TextResult<std::size_t> read_reply_piece(const ReplyFile& file, std::uint64_t offset, std::span<char> into);

}  // namespace velmora::app
