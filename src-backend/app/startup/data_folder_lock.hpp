#pragma once

// One backend at a time on a data folder: an exclusive flock on the folder
// itself (created first when missing), taken at the start before anything in
// it is opened and held for the life of the process (its descriptors are
// never closed and no child inherits them). The lock file `backend.lock` in
// it is locked too, for older builds that lock only that file, and holds the
// holder's pid while it runs (emptied as it ends); deleting, freezing or
// replacing that file lets no second backend in.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

inline constexpr std::string_view kDataFolderLockName = "backend.lock";
// The start of the line a start that waits for another backend says at once.
inline constexpr std::string_view kDataFolderWaitingLine = "waiting for another backend on data folder ";

enum class DataFolderLock { Taken, HeldByAnother, Unavailable, MovedAway };
struct DataFolderLockOutcome {
  DataFolderLock kind = DataFolderLock::Unavailable;
  // Not taken: why. Taken: what could not be done with the lock file (the
  // folder's lock holds without it), empty when nothing.
  std::string text;
  // Taken: the folders this call made, the data folder first, then each
  // parent it made; empty when the data folder was there.
  std::vector<std::filesystem::path> made;
  // Taken: the held descriptors of the folder and its lock file (-1: none).
  int folder = -1;
  int lock_file = -1;
};

// Waits up to `wait` for another process still ending on the folder; at the
// first refusal `waiting` gets, once, the line saying so (the folder and,
// where known, " (pid N)" of the holder). A folder that cannot be created,
// opened or locked (a file system without locks) is Unavailable. A folder
// removed while waiting is opened again at its path (made again when
// missing); one moved away while waiting (it still has a name elsewhere)
// is, once its holder let it go, followed by the folder at its path only
// when that holds a shop (`pos.db` or `db-crypto-source.json`), otherwise
// MovedAway.
DataFolderLockOutcome lock_data_folder(const std::filesystem::path& data_path, std::chrono::milliseconds wait,
                                       const std::function<void(std::string_view)>& waiting = {});

// Empties the pid in the lock file last taken by lock_data_folder, its lock
// still held; for the process's end.
void clear_data_folder_pid();

// For a start refused before it served, on a data folder `held` made: removes
// the lock file it made there and the folders it made, each only while it is
// still the one made and holds nothing else. A folder that was there is left.
void remove_made_data_folder(const DataFolderLockOutcome& held);

}  // namespace velmora::app
