/*
 * Keeps the verdict on whether tasks may use the database file, and turns damage and schema
 * mismatches into the errors they answer. A start-up sets the standing through refuse, serve or
 * lift; task_refusal reads it before a task goes on. Damage met later does not change that
 * standing: damage_met counts it in one process-wide log and refuses just the task that met it.
 */
#include "database/file_refusal.hpp"

#include "base/log.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"

namespace velmora::db {

std::optional<AppError> FileRefusal::refused() const {
  // Tasks on a file that is not refused leave here without taking the mutex. If serve or lift runs
  // between this check and the lock, why_ is already empty and the answer is none.
  if (standing_.load(std::memory_order_acquire) != Standing::refused) return std::nullopt;
  std::lock_guard lock(mutex_);
  return why_;
}

void FileRefusal::refuse(AppError why) {
  std::lock_guard lock(mutex_);
  why_ = std::move(why);
  // Stored after why_ and under the same lock, so a task that sees refused finds the reason in
  // place.
  standing_.store(Standing::refused, std::memory_order_release);
}

void FileRefusal::serve() {
  std::lock_guard lock(mutex_);
  why_.reset();
  standing_.store(Standing::served, std::memory_order_release);
}

void FileRefusal::lift() {
  std::lock_guard lock(mutex_);
  why_.reset();
  standing_.store(Standing::new_folder, std::memory_order_release);
}

AppError file_refused_error(std::string reason) {
  return AppError{errc::DB_RUNTIME_UNAVAILABLE, std::string(FILE_REFUSED_PREFIX) + reason, std::nullopt};
}

// A standing refusal comes first, guarded or not. A file lifted as a new folder passes here, since
// it is neither refused nor unchecked.
std::optional<AppError> task_refusal(const FileRefusal& file, bool guarded) {
  if (auto refused = file.refused()) return refused;
  if (guarded && file.unchecked()) return file_refused_error(std::string(NOT_YET_IN_SERVICE_TEXT));
  return std::nullopt;
}

AppError damaged_page_error() {
  AppError error{errc::DB_RUNTIME_UNAVAILABLE, std::string(DAMAGED_PAGE_TEXT), std::nullopt};
  error.logged_where_met = true;
  return error;
}

bool DamagedPageLog::met(std::string_view fault, std::string_view failure, Clock::time_point now) {
  // Set before the interval test, so a meeting that writes no line still shows in met_any.
  met_any_.store(true, std::memory_order_release);
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    ++unwritten_;
    // Meetings at 0 s, 1 ms, 30 s and 59.999 s write one line, met=1; the next at exactly 60 s
    // writes met=4, itself included.
    if (last_line_ && now - *last_line_ < INTERVAL) return false;
    last_line_ = now;
    count = unwritten_;
    unwritten_ = 0;
  }
  constexpr std::string_view target = "velmora_pos_backend::runtime::database";
  constexpr std::string_view text =
      "pos.db has a damaged page: the requests that read it are refused; stop the backend and put back the last "
      "whole backup";
  if (failure.empty()) {
    logging::error(target, text, {{"met", count}, {"fault", fault}});
  } else {
    logging::error(target, text, {{"met", count}, {"fault", fault}, {"error", failure}});
  }
  return true;
}

DamagedPageLog& damaged_page_log() {
  static DamagedPageLog log;
  return log;
}

AppError damage_met(std::string_view fault, std::string_view failure) {
  // A page failing its check leaves SQLite saying "out of memory": the
  // fault says what happened, SQLite's text would mislead.
  damaged_page_log().met(fault, fault == PAGE_FAILED_CHECK_TEXT ? std::string_view() : failure);
  return damaged_page_error();
}

std::optional<AppError> damage_met(Connection& conn, std::string_view failure) {
  auto fault = file_fault(conn, failure);
  // Any other failure leaves the connection unmarked and uncounted, and the caller keeps its own
  // error.
  if (!fault) return std::nullopt;
  mark_file_fault(conn);
  return damage_met(*fault, failure);
}

std::string newer_schema_text(std::int64_t version, std::int64_t target) {
  return "database schema version " + std::to_string(version) + " is newer than supported target " +
         std::to_string(target);
}

Result<std::optional<AppError>> opened_file_refusal(Connection& conn, std::int64_t target) {
  auto objects = schema_objects_exist(conn);
  if (!objects) return db_unavailable(std::move(objects).error());
  if (!*objects) return std::optional<AppError>{};
  // Asked before the version is read, so a missing table becomes a refusal naming it rather than a
  // failed query.
  auto table = query_int(conn, "SELECT EXISTS (SELECT 1 FROM sqlite_master "
                               "WHERE type = 'table' AND name = 'schema_version')");
  if (!table) return db_unavailable(std::move(table).error());
  if (*table == 0) return std::optional<AppError>{file_refused_error("database is missing schema_version")};
  auto version = read_schema_version(conn);
  if (!version) return db_unavailable(std::move(version).error());
  if (*version == target) return std::optional<AppError>{};
  if (*version > target) return std::optional<AppError>{file_refused_error(newer_schema_text(*version, target))};
  return std::optional<AppError>{file_refused_error("database schema version " + std::to_string(*version) +
                                                    " is older than target " + std::to_string(target) +
                                                    " until the start-up migrates it")};
}

}  // namespace velmora::db
