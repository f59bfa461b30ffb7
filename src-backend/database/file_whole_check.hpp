#pragma once

// Whether a shop's `pos.db` reads whole, found on a connection that writes
// nothing in its folder: before a start opens the file to write where an
// unclean stop left its WAL (or the WAL's index) beside it. A writer's first
// open rebuilds that index, and its close would copy the WAL into the file.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace velmora::db {

// Whether `pos.db-wal` or `pos.db-shm` lies in `dir`.
bool wal_left_beside(const std::filesystem::path& dir);

// Every page of the file (its latest form, the WAL's frames read through a
// private index) read and checked: none when whole. Else the failure's text,
// and in `fault` what it found of the file when it is about the file
// (file_fault); a failure without `fault` may pass (a busy file).
TextResult<void> check_file_whole(const std::filesystem::path& dir, std::optional<std::string>* fault);

}  // namespace velmora::db
