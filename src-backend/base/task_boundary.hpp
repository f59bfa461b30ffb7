#pragma once

// The last catch of a route, action or background task: an exception that
// escapes it is logged with its text and ends only that task.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// The text of a caught exception ("unknown exception" for one that is no std::exception).
std::string exception_text(const std::exception_ptr& error);

// Logs "background task failed" with the task's name and the exception's text.
void log_escaped_exception(std::string_view task, const std::exception_ptr& error);

// Completion of a spawned task nobody waits for (in place of asio::detached):
// an exception that escaped it is logged instead of dropped.
struct LogEscapes {
  std::string_view task;
  void operator()(std::exception_ptr error) const {
    if (error) log_escaped_exception(task, error);
  }
  template <class T>
  void operator()(std::exception_ptr error, T&&) const {
    (*this)(std::move(error));
  }
};

// Runs a thread's body; an exception that escapes it is logged and the
// thread ends instead of the process.
template <class F>
void run_guarded(std::string_view task, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    log_escaped_exception(task, std::current_exception());
  }
}

}  // namespace velmora
