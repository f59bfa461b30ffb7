#pragma once

// A reply body read from an open file piece by piece as the peer takes it,
// so a reply of any size holds one piece in memory; a large reply built in
// memory written once to a file of its own to be sent from it.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "app/http/http_types.hpp"
#include "base/error.hpp"

namespace velmora::app {

// How much of the file a reply reads and writes at a time.
inline constexpr std::size_t kReplyFilePiece = 64 * 1024;

// An open regular file and its size and change time when it was opened.
struct ReplyFile {
  int fd = -1;
  std::uint64_t size = 0;
  timespec modified{};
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
// ended early.
TextResult<std::size_t> read_reply_piece(const ReplyFile& file, std::uint64_t offset, std::span<char> into);

// The folder of the user data that large replies are written to; none
// without a user data folder.
std::filesystem::path reply_spool_folder(const std::filesystem::path& user_data);

// Writes `body` to a file of its own in `folder` (made when missing, the
// files an earlier process left there removed before the first), open for
// reading as a reply's body. The file has no name, or loses it at once, so
// it goes with its last reader or the process. A failure when it would
// leave less than `free_floor` bytes free there, or the write failed.
TextResult<std::shared_ptr<ReplyFile>> write_reply_file(const std::filesystem::path& folder, std::string_view body,
                                                        std::uint64_t free_floor);

// Moves a large reply's body to a file of its own through `spool`
// (RouteRequest::spool_reply) into the user data's spool folder: the file it
// is then sent from, its bytes and its place in the reply budget (`held`)
// let go; none when it stays in memory (small, no spool, or no room).
std::shared_ptr<const ReplyFile> spool_reply_body(const SpoolReply& spool, const std::filesystem::path& user_data,
                                                  HttpResponse& message, std::shared_ptr<void>& held);

}  // namespace velmora::app
