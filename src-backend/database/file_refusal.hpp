#pragma once

// Whether requests may take the database file: not before a start-up has
// found it whole and brought it into service (a folder read as new aside,
// which the initialisation sets up), nor while its schema is not the one
// this program serves (newer, or older and not yet migrated) or the last
// start-up refused it. Each task asks under its permit, before it takes a
// connection; the start-up changes it under exclusive access.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "database/sqlite.hpp"

namespace velmora::db {

inline constexpr std::string_view FILE_REFUSED_PREFIX = "database not in service: ";

class FileRefusal {
 public:
  // The refusal every task answers, or none.
  std::optional<AppError> refused() const;
  // A start-up put the file in service: the schema of the connections
  // opened since is not looked at.
  bool served() const { return standing_.load(std::memory_order_acquire) == Standing::served; }
  // No start-up has settled the file yet (none ran, or one runs).
  bool unchecked() const { return standing_.load(std::memory_order_acquire) == Standing::unchecked; }
  void refuse(AppError why);
  // A start-up brought the file into service.
  void serve();
  // The folder reads as new (no shop's file, or what a failed set-up left):
  // the initialisation may take it, the schema of each connection opened
  // since looked at.
  void lift();

 private:
  enum class Standing : std::uint8_t { unchecked, new_folder, served, refused };
  std::atomic<Standing> standing_{Standing::unchecked};
  mutable std::mutex mutex_;
  std::optional<AppError> why_;
};

// DB_RUNTIME_UNAVAILABLE whose message says why: "database not in service: "
// and `reason` (the start-up's reason code and message, or what the file
// holds); no detail, so the reply carries it.
AppError file_refused_error(std::string reason);

// What a task answers before a start-up has brought the file into service.
inline constexpr std::string_view NOT_YET_IN_SERVICE_TEXT =
    "the start-up has not yet brought pos.db into service; retry once a start has (/api/bootstrap/start)";
// The refusal of a task on `file` whose connections must find
// `served_schema_version` (none: the file is not guarded so): its own, or
// file_refused_error(NOT_YET_IN_SERVICE_TEXT) while no start-up settled it.
std::optional<AppError> task_refusal(const FileRefusal& file, bool guarded);

// A page failing its check met by a task while the file is in service: that
// task is refused so, its way out named; tasks that read good pages go on.
inline constexpr std::string_view DAMAGED_PAGE_TEXT =
    "pos.db is damaged: a page of it failed its check while the shop was serving; stop the backend and put back "
    "the last whole backup (pos.db with its db-crypto-source.json)";
// DB_RUNTIME_UNAVAILABLE with DAMAGED_PAGE_TEXT; its request line is left
// out of the log, which names the damage through DamagedPageLog.
AppError damaged_page_error();

// The lines naming a damaged page met while serving: the first at once,
// then at most one a minute, each with the count of meetings since the last
// line (the ones in between are counted, not written). Thread-safe.
class DamagedPageLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes INTERVAL{1};
  // Whether a line was written for this meeting; `failure` (SQLite's text)
  // is left out of the line when empty.
  bool met(std::string_view fault, std::string_view failure, Clock::time_point now = Clock::now());
  // Whether a damaged page was met since the process started.
  bool met_any() const { return met_any_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> met_any_{false};
  std::mutex mutex_;
  std::optional<Clock::time_point> last_line_;
  std::uint64_t unwritten_ = 0;
};
// The process's.
DamagedPageLog& damaged_page_log();

// Whether the failure `failure` met on `conn` (its statements, its schema's
// or statistics' load, its open) was about the file (file_fault): if so the
// connection is marked (closed, never pooled), the meeting counted in the
// process's DamagedPageLog, and the refusal is damaged_page_error. None for
// any other failure (a busy file, a full disk, memory really short).
std::optional<AppError> damage_met(Connection& conn, std::string_view failure);
// The same for a fault found on a connection already closed (its open's,
// open_encrypted_database): counted, and damaged_page_error.
AppError damage_met(std::string_view fault, std::string_view failure);

// "database schema version {version} is newer than supported target {target}".
std::string newer_schema_text(std::int64_t version, std::int64_t target);

// What a newly opened connection's file calls for: a refusal when it holds a
// schema other than `target`'s (an empty file, which the initialisation
// fills, holds none); an error when that cannot be read.
Result<std::optional<AppError>> opened_file_refusal(Connection& conn, std::int64_t target);

}  // namespace velmora::db
