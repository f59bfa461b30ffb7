/*
 * Holds lines in a bounded queue that one thread drains to a file descriptor. Pushing just appends
 * under the mutex; the thread swaps the whole queue out and writes with the mutex released, so a
 * stalled descriptor does not block callers. On destruction the thread still tries what is queued
 * and ends once the queue is empty.
 */
#include "base/log_queue.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace velmora::logging {

LineQueue::LineQueue(int fd, QueueLimits limits, std::function<std::string(std::uint64_t)> dropped_line,
                     std::function<std::optional<std::string>()> due_line)
    : fd_(fd), limits_(limits), dropped_line_(std::move(dropped_line)), due_line_(std::move(due_line)) {
  // Started in the body, when all members are constructed, since run uses them at once.
  thread_ = std::thread([this] { run(); });
}

LineQueue::~LineQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool LineQueue::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (broken_ || stopping_) return false;
  // Sizes include the line feed. An empty queue takes even a line larger than max_bytes, which
  // would otherwise never get through.
  if (queue_.size() >= limits_.max_lines ||
      (!queue_.empty() && queued_bytes_ + line.size() + 1 > limits_.max_bytes)) {
    ++dropped_;
    return false;
  }
  queued_bytes_ += line.size() + 1;
  queue_.push_back(std::move(line));
  wake_.notify_one();
  return true;
}

bool LineQueue::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the batch being written has already left it.
  return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
}

int LineQueue::write_all(const std::string& bytes, std::size_t& done) {
  // `done` is valid on failure too, so run can tell where the output stopped. If 4 of 10 bytes go
  // out, the next write starts at byte 4.
  done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait{fd_, POLLOUT, 0};
      ::poll(&wait, 1, -1);
      continue;
    }
    // A write of zero bytes counts as an error, so the loop cannot spin without progress.
    return n < 0 ? errno : EIO;
  }
  return 0;
}

void LineQueue::run() {
  // A closed reader must show as a failed write here, whatever the process does with SIGPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  std::unique_lock lock(mutex_);
  auto ready = [this] { return !queue_.empty() || stopping_; };
  for (;;) {
    if (due_line_) {
      wake_.wait_for(lock, kDueLineEvery, ready);
      // The callback may wait for a lock that a thread inside push already holds, so calling it
      // with the mutex held could deadlock.
      lock.unlock();
      auto due = due_line_();
      lock.lock();
      if (due && !broken_) {
        queued_bytes_ += due->size() + 1;
        queue_.push_back(std::move(*due));
      }
    } else {
      wake_.wait(lock, ready);
    }
    if (queue_.empty()) {
      if (stopping_) return;
      continue;
    }
    std::deque<std::string> batch;
    batch.swap(queue_);
    queued_bytes_ = 0;
    writing_ = true;
    lock.unlock();
    std::string bytes;
    // An earlier failed write stopped inside a line; the line feed keeps the next line from
    // joining the torn one.
    if (mid_line_) bytes.push_back('\n');
    for (const auto& line : batch) {
      bytes += line;
      bytes.push_back('\n');
    }
    std::size_t done = 0;
    int failure = write_all(bytes, done);
    lock.lock();
    writing_ = false;
    if (failure == EPIPE) {
      // With the reader gone, push refuses lines from here on.
      broken_ = true;
      queue_.clear();
      queued_bytes_ = 0;
    } else if (failure != 0) {
      // A full disk, say: these lines are lost and counted; later ones are tried.
      if (done > 0) mid_line_ = bytes[done - 1] != '\n';
      dropped_ += batch.size();
    } else {
      mid_line_ = false;
      if (dropped_ > 0) {
        // The notice waits for a successful write and goes out in the next round, past the limits.
        // It is built under the mutex, so the callback must not use this queue.
        std::string line = dropped_line_(dropped_);
        dropped_ = 0;
        queued_bytes_ += line.size() + 1;
        queue_.push_back(std::move(line));
      }
    }
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace velmora::logging
