#pragma once

// Log lines leave through a bounded queue that one thread writes to a file
// descriptor, so a stalled reader never holds up the code that logs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora::logging {

struct QueueLimits {
  std::size_t max_lines = 8192;
  std::size_t max_bytes = 2 * 1024 * 1024;
};

// How often the writer asks `due_line` for a line of its own.
inline constexpr std::chrono::milliseconds kDueLineEvery{250};

class LineQueue {
 public:
  // `dropped_line` formats the line that reports how many lines were dropped
  // (the queue was full, or a write failed); it is written once the
  // descriptor takes writes again. A closed reader (EPIPE) ends the writing;
  // any other failed write loses its lines only. `due_line`, when given, is
  // asked by the writer thread, with no lock of the queue's held, every
  // kDueLineEvery and before each write for a line to queue.
  LineQueue(int fd, QueueLimits limits, std::function<std::string(std::uint64_t dropped)> dropped_line,
            std::function<std::optional<std::string>()> due_line = nullptr);
  // Writes what is queued, then stops; blocks while a write is stuck.
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Queues one line (without its line feed); false when it was dropped
  // because the queue is full or the descriptor failed.
  bool push(std::string line);

  // Waits until everything queued so far is written, at most `limit`;
  // true when it was.
  bool flush(std::chrono::milliseconds limit);

 private:
  void run();
  // 0, or the error of the write that failed; `done`: the bytes written.
  int write_all(const std::string& bytes, std::size_t& done);

  int fd_;
  QueueLimits limits_;
  std::function<std::string(std::uint64_t)> dropped_line_;
  std::function<std::optional<std::string>()> due_line_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool writing_ = false;
  bool broken_ = false;
  // A failed write ended inside a line: the next write starts a new one.
  bool mid_line_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::logging
