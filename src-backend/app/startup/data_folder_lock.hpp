#pragma once

// One backend at a time on a data folder: an exclusive flock on the folder
// itself (created first when missing), taken at the start before anything in
// it is opened and held for the life of the process (its descriptors are
// never closed and no child inherits them). The lock file `backend.lock` in
// it is locked too, for older builds that lock only that file, and holds the
// holder's pid; deleting, freezing or replacing that file lets no second
// backend in.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::app {

inline constexpr std::string_view kDataFolderLockName = "backend.lock";
// The start of the line a start that waits for another backend says at once.
inline constexpr std::string_view kDataFolderWaitingLine = "waiting for another backend on data folder ";

enum class DataFolderLock { Taken, HeldByAnother, Unavailable };
struct DataFolderLockOutcome {
  DataFolderLock kind = DataFolderLock::Unavailable;
  // Not taken: why. Taken: what could not be done with the lock file (the
  // folder's lock holds without it), empty when nothing.
  std::string text;
};

// Waits up to `wait` for another process still ending on the folder; at the
// first refusal `waiting` gets, once, the line saying so (the folder and,
// where known, " (pid N)" of the holder). A folder that cannot be created,
// opened or locked (a file system without locks) is Unavailable.
DataFolderLockOutcome lock_data_folder(const std::filesystem::path& data_path, std::chrono::milliseconds wait,
                                       const std::function<void(std::string_view)>& waiting = {});

}  // namespace velmora::app
