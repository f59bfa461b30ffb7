#pragma once

// A large reply written as it is built into the store that will keep it, so
// its build never holds the whole reply: its first bytes kept as they are
// until they reach kStoredFrom, then a file of its own in the spool folder
// (while the spool and the disk have room) or pieces packed in memory one
// by one (kept as they are where they do not pack). A reply that ends
// smaller stays plain text, as if built whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/http/http_types.hpp"
#include "app/http/reply_file.hpp"
#include "base/reply_sink.hpp"

namespace velmora::app {

// Where the writer's bytes are counted, given by the reply budget.
struct ReplyPlaces {
  // Grows the reply's place in the spool to `bytes`, taking it the first
  // time; false when the spool has no room (the place, if any, then ends).
  std::function<bool(std::uint64_t bytes)> grow_spool;
  // The place in the spool, ended with the reply's file (null: none taken).
  std::function<std::shared_ptr<void>()> take_spool;
  // Counts `bytes` in memory, the packed reply as it is kept, until the
  // place returned ends.
  std::function<std::shared_ptr<void>(std::uint64_t bytes)> hold_memory;
  // Told once a reply is kept in memory, why no file took it.
  std::function<void(const std::string& reason)> note_not_spooled;
};

class ReplyWriter {
 public:
  // Replies this large or larger leave plain memory.
  static constexpr std::uint64_t kStoredFrom = kReplySinkFirstDrain;

  // `folder`: the spool folder (empty: pieces in memory only), whose disk
  // keeps `free_floor` bytes free.
  ReplyWriter(std::filesystem::path folder, std::uint64_t free_floor, ReplyPlaces places);
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;
  ~ReplyWriter();

  void append(std::string_view bytes);
  // Rewrites bytes already appended within the first kReplySinkHead bytes.
  void rewrite_head(std::uint64_t offset, std::string_view bytes);
  // The writer as this thread's sink for a build (base/reply_sink.hpp).
  ReplySink& sink() { return sink_; }

  std::uint64_t size() const { return size_; }
  // Whether the bytes left plain memory: finish gives them; else take_plain.
  bool stored() const { return mode_ != Mode::Plain; }
  std::string take_plain();
  // The reply as it is kept, with its place; none when its bytes could not
  // be kept (never once they are in memory).
  std::shared_ptr<const ReplyFile> finish();
  // The bytes the finished reply keeps in memory (0 for a file).
  std::uint64_t kept_in_memory() const { return kept_; }
  // Why the reply was not written to a file, once it could not be.
  const std::string& not_spooled() const { return not_spooled_; }

 private:
  enum class Mode { Plain, File, Packed };
  void leave_plain();
  // The piece at `index` (whole, or the last) written where its mode keeps it.
  void store_piece(std::size_t index, std::string_view piece);
  bool write_file_piece(std::size_t index, std::string_view piece);
  void pack_piece(std::string_view piece);
  // A file that could not take more: what it holds moved into packed pieces.
  void file_to_pieces(std::string reason);

  std::filesystem::path folder_;
  std::uint64_t free_floor_;
  ReplyPlaces places_;
  ReplySink sink_;
  Mode mode_ = Mode::Plain;
  std::uint64_t size_ = 0;
  // Plain: every byte; else the first piece (kept open for rewrite_head) and
  // the bytes of the piece being filled.
  std::string head_;
  std::string filling_;
  std::size_t next_piece_ = 1;
  int fd_ = -1;
  // Whole pieces after the first written to the file.
  std::size_t file_pieces_ = 0;
  std::uint64_t spool_counted_ = 0;
  std::unique_ptr<PackedPieces> packed_;
  // Whether the pieces pack: told by the first ones packed.
  int tried_ = 0;
  bool told_well_ = false;
  bool packs_ = true;
  std::string scratch_;
  std::uint64_t kept_ = 0;
  std::string not_spooled_;
  // A file's bytes could not be read back into memory.
  bool failed_ = false;
};

// Moves a large reply's body into a writer of `open_writer`
// (RouteRequest::open_reply_writer) of the user data's spool folder, which
// keeps it in a file or packed in memory: what it is then sent from, its
// bytes and its place in the reply budget (`held`) let go; none when it
// stays in memory as built (small, or no writer).
std::shared_ptr<const ReplyFile> spool_reply_body(const OpenReplyWriter& open_writer,
                                                  const std::filesystem::path& user_data, HttpResponse& message,
                                                  std::shared_ptr<void>& held);

// The writer's stored reply as a response's body: `message` (its head)
// left without a body, to be sent from the file returned.
std::shared_ptr<const ReplyFile> take_written_reply(ReplyWriter& writer, HttpResponse& message);

}  // namespace velmora::app
