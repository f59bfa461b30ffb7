#pragma once

// Where a large reply built on this thread goes as it is written: the store
// that will keep it (a file of its own, or packed pieces), so the build
// never holds the whole reply besides what it reads. A build that writes
// into it leaves its own result empty; its route then sends what the sink
// kept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

struct ReplySink {
  // Appends bytes to the reply.
  std::function<void(std::string_view bytes)> append;
  // Writes `bytes` again at `offset` of what was appended, within the first
  // kReplySinkHead bytes (kept open until the reply ends): a length or
  // checksum a format puts before what it counts.
  std::function<void(std::uint64_t offset, std::string_view bytes)> rewrite_head;
  // Bytes appended so far.
  std::uint64_t written = 0;
  // Taken by the one writer that fills it (claim_reply_sink); a second
  // writer of the same build keeps its bytes as before.
  bool claimed = false;
  // A text being written that is handed over in pieces (drain_reply_text).
  const std::string* draining = nullptr;
};

// The bytes at the reply's start that rewrite_head may change.
inline constexpr std::size_t kReplySinkHead = 64 * 1024;
// A drained text is handed over once it holds this many bytes: the first
// time from this size, so a small reply never leaves its text.
inline constexpr std::size_t kReplySinkFirstDrain = std::size_t{1} << 20;
inline constexpr std::size_t kReplySinkDrain = 64 * 1024;

// Appends `bytes` to the reply, counting them in `written`.
void write_to_reply_sink(ReplySink& sink, std::string_view bytes);

// The sink of the build running on this thread while the scope lives.
class ReplySinkScope {
 public:
  explicit ReplySinkScope(ReplySink* sink);
  ~ReplySinkScope();
  ReplySinkScope(const ReplySinkScope&) = delete;
  ReplySinkScope& operator=(const ReplySinkScope&) = delete;

 private:
  ReplySink* outer_;
};

// This thread's sink, claimed for its one writer; none when there is none
// or another writer has it.
ReplySink* claim_reply_sink();

// Hands `text` over to this thread's sink when it is the text being
// drained there and has grown enough (the sink's first piece from
// kReplySinkFirstDrain, then every kReplySinkDrain), leaving it empty.
void drain_reply_text(std::string& text);

// Whether `text` is being drained into this thread's sink (so its size
// says nothing of what was written).
bool reply_text_drained(const std::string& text);

// Starts draining `text` into this thread's sink, if it has one unclaimed;
// whether it does. Until stop_draining_reply_text.
bool start_draining_reply_text(const std::string& text);
void stop_draining_reply_text();

}  // namespace velmora
