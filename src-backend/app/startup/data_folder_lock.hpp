#pragma once

// One backend at a time on a data folder: an exclusive lock on a file in it,
// taken at the start and held for the life of the process (its descriptor is
// never closed and no child inherits it).

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::app {

inline constexpr std::string_view kDataFolderLockName = "backend.lock";

enum class DataFolderLock { Taken, HeldByAnother, Unavailable };
struct DataFolderLockOutcome {
  DataFolderLock kind = DataFolderLock::Unavailable;
  std::string text;  // why, when not taken
};

// Waits up to `wait` for another process still ending on the folder; a
// folder that is missing or refuses the file is Unavailable.
DataFolderLockOutcome lock_data_folder(const std::filesystem::path& data_path, std::chrono::milliseconds wait);

}  // namespace velmora::app
