/*
 * Turns SQLite's unique-constraint failures into the errors registered for them. Registration
 * builds the exact text SQLite would report and uses it as the key, so mapping is one lookup of
 * the error's whole display text. A shared mutex lets lookups run side by side.
 */
#include "database/unique_violations.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/text.hpp"

namespace velmora::db {
namespace {

struct Mapped {
  // Kept as a pointer, so the code must outlive the registry; the message is copied.
  const ErrorCode* code;
  std::string message;
};

struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, Mapped, std::less<>> by_text;
};

Registry& registry() {
  static Registry r;
  return r;
}

// SQLite's text: "UNIQUE constraint failed: t.a, t.b".
std::string failure_text(const UniqueViolation& row) {
  std::string text = "UNIQUE constraint failed: ";
  std::string_view rest = row.columns;
  while (!rest.empty()) {
    // For table t and "a, b" the first pass adds "t.a", the second trims " b" and adds "t.b".
    auto comma = rest.find(',');
    text += std::string(row.table) + "." + std::string(trim_white_space(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text += ", ";
    rest.remove_prefix(comma + 1);
  }
  return text;
}

}  // namespace

void register_unique_violations(std::span<const UniqueViolation> rows) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  for (const auto& row : rows) r.by_text[failure_text(row)] = Mapped{row.code, std::string(row.message)};
}

AppError map_unique_violation(AppError error) {
  if (!(error.code == errc::DB_RUNTIME_UNAVAILABLE)) return error;
  const std::string text = app_error_display(error);
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.by_text.find(text);
  if (it == r.by_text.end()) return error;
  return new_app_error(*it->second.code, it->second.message);
}

}  // namespace velmora::db
