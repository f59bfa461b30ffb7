/*
 * Runs the line queue against real pipes whose reader stalls, goes away or comes back, and against
 * a descriptor that refuses writes. Each test creates its Pipe before the queue, so the queue's
 * destructor runs first and can still write to an open descriptor. Calls to flush fix the points
 * at which the writer thread has caught up, and read_until collects what came through.
 */
#include "base/log_queue.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

namespace velmora::logging {
namespace {

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  // Fills the pipe until a write would block.
  void fill() {
    ::fcntl(write_end, F_SETFL, O_NONBLOCK);
    // With O_NONBLOCK set, the loop ends on a failed write instead of hanging. The flag is cleared
    // afterwards so that the queue's own writes block as they would on a stalled reader.
    std::string chunk(4096, 'f');
    while (::write(write_end, chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(write_end, F_SETFL, 0);
  }
  // Reads until `marker` has arrived (bounded by poll timeouts).
  std::string read_until(const std::string& marker) {
    // The result may hold text past the marker, and after a timeout or end of file it holds
    // whatever came before, so callers still have to check it.
    std::string text;
    char chunk[65536];
    while (text.find(marker) == std::string::npos) {
      pollfd wait{read_end, POLLIN, 0};
      if (::poll(&wait, 1, 5000) <= 0) break;
      ssize_t n = ::read(read_end, chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }
};

std::string dropped_line(std::uint64_t n) { return "dropped=" + std::to_string(n); }

TEST(LineQueue, StalledReaderDropsAndCountsThenReportsOnce) {
  Pipe pipe;
  pipe.fill();
  LineQueue queue(pipe.write_end, QueueLimits{4, 1 << 20}, dropped_line);
  int dropped = 0;
  for (int i = 0; i < 100; ++i) {
    if (!queue.push("line " + std::to_string(i))) ++dropped;
  }
  // At most four lines sit in a batch the writer has taken and four more in the queue, so at least
  // 92 of the 100 are refused.
  EXPECT_GE(dropped, 100 - 8) << "the writer holds one batch, the queue four lines";
  EXPECT_FALSE(queue.flush(std::chrono::milliseconds(50)));

  std::string text = pipe.read_until("dropped=" + std::to_string(dropped) + "\n");
  EXPECT_NE(text.find("line 0\n"), std::string::npos);
  EXPECT_NE(text.find("\ndropped=" + std::to_string(dropped) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("line 99\n"), std::string::npos);

  // Drained: lines flow again and the count is not repeated.
  EXPECT_TRUE(queue.push("after"));
  std::string later = pipe.read_until("after\n");
  EXPECT_EQ(later.find("dropped="), std::string::npos);
  EXPECT_TRUE(queue.flush(std::chrono::milliseconds(5000)));
}

TEST(LineQueue, ClosedReaderIsNotFatal) {
  Pipe pipe;
  ::close(pipe.read_end);
  pipe.read_end = -1;
  LineQueue queue(pipe.write_end, QueueLimits{}, dropped_line);
  queue.push("first");
  EXPECT_TRUE(queue.flush(std::chrono::milliseconds(5000)));
  EXPECT_FALSE(queue.push("second"));
}

TEST(LineQueue, FailedWritesLoseTheirLinesOnlyAndAreCounted) {
  // The descriptor first refuses every write (a full disk), then takes them.
  Pipe pipe;
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LineQueue queue(fd, QueueLimits{}, dropped_line);
  EXPECT_TRUE(queue.push("lost 1"));
  // Flushing between the pushes makes each line a failed write of its own. A lost line no longer
  // counts as waiting, so flush still succeeds.
  EXPECT_TRUE(queue.flush(std::chrono::milliseconds(5000)));
  EXPECT_TRUE(queue.push("lost 2"));
  EXPECT_TRUE(queue.flush(std::chrono::milliseconds(5000)));
  // dup2 puts the pipe behind the same descriptor number, so the queue recovers without being
  // told.
  ASSERT_GE(::dup2(pipe.write_end, fd), 0);
  EXPECT_TRUE(queue.push("kept"));
  std::string text = pipe.read_until("dropped=2\n");
  EXPECT_EQ(text, "kept\ndropped=2\n");
  EXPECT_TRUE(queue.flush(std::chrono::milliseconds(5000)));
  ::close(fd);
}

TEST(LineQueue, DueLinesAreAskedForWithoutAnyPush) {
  Pipe pipe;
  // Atomic because the callback runs on the writer thread.
  std::atomic<int> asked{0};
  LineQueue queue(pipe.write_end, QueueLimits{}, dropped_line, [&]() -> std::optional<std::string> {
    if (++asked == 2) return "due";
    return std::nullopt;
  });
  EXPECT_EQ(pipe.read_until("due\n"), "due\n");
}

}  // namespace
}  // namespace velmora::logging
