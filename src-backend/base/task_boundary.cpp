/*
 * Gets the text of a caught exception and logs it with the task's name.
 */
#include "base/task_boundary.hpp"

#include "base/log.hpp"

namespace velmora {

std::string exception_text(const std::exception_ptr& error) {
  try {
    // Null falls through to the fixed text, since rethrowing a null pointer is undefined.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}

void log_escaped_exception(std::string_view task, const std::exception_ptr& error) {
  logging::error("velmora_pos_backend", "background task failed", {{"task", task}, {"error", exception_text(error)}});
}

}  // namespace velmora
