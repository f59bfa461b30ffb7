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
#include <string>
#include <thread>

namespace velmora::logging {

struct QueueLimits {
  std::size_t max_lines = 8192;
  std::size_t max_bytes = 2 * 1024 * 1024;
};

class LineQueue {
 public:
  // `dropped_line` formats the line that reports how many lines were dropped;
  // it is written once the descriptor takes writes again.
  LineQueue(int fd, QueueLimits limits, std::function<std::string(std::uint64_t dropped)> dropped_line);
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
  bool write_all(const std::string& bytes);

  int fd_;
  QueueLimits limits_;
  std::function<std::string(std::uint64_t)> dropped_line_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool writing_ = false;
  bool broken_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::logging
