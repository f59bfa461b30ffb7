#include "app/startup/data_folder_lock.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Run as root, the takers run as this user, for whom a file's mode holds.
constexpr uid_t kTakerUser = 65534;

bool as_root() { return ::geteuid() == 0; }

void become_taker_user() {
  if (!as_root()) return;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kTakerUser) != 0 || ::setuid(kTakerUser) != 0) std::_Exit(120);
}

// Sets or clears the immutable flag; false where the file system or the user cannot.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

struct Scratch {
  fs::path root;
  Scratch() {
    char name[] = "/tmp/velmora-folder-lock-XXXXXX";
    root = ::mkdtemp(name);
  }
  ~Scratch() {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_symlink()) set_immutable(it->path(), false);
    }
    fs::remove_all(root, ec);
  }
  // Everything in it belongs to the takers' user.
  void hand_over() const {
    if (!as_root()) return;
    ASSERT_EQ(::chown(root.c_str(), kTakerUser, kTakerUser), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kTakerUser, kTakerUser), 0) << entry.path();
    }
  }
};

// A process of its own that takes the folder and holds it until killed.
class Holder {
 public:
  explicit Holder(const fs::path& data) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      become_taker_user();
      const char kind = static_cast<char>(lock_data_folder(data, milliseconds(0)).kind);
      if (::write(ends[1], &kind, 1) != 1) std::_Exit(121);
      for (;;) ::pause();
    }
    ::close(ends[1]);
    pollfd ready{ends[0], POLLIN, 0};
    char kind = -1;
    if (pid_ > 0 && ::poll(&ready, 1, 30'000) == 1 && ::read(ends[0], &kind, 1) == 1) kind_ = kind;
    ::close(ends[0]);
  }
  ~Holder() { end(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  int kind() const { return kind_; }
  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int kind_ = -1;
};

struct Taking {
  int kind = -1;
  std::string said;  // the waiting lines, each ended by a newline
};

// A taker's status when it took a folder that is not the one at its path.
constexpr int kTakenElsewhere = 16;

// What one more taker meets, in a process of its own as the holder's user;
// `meanwhile` runs here once it said that it waits.
Taking take_in_child(const fs::path& data, milliseconds wait, const std::function<void()>& meanwhile = {}) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    become_taker_user();
    const auto outcome = lock_data_folder(data, wait, [&](std::string_view line) {
      const std::string text = std::string(line) + "\n";
      if (::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(121);
    });
    struct stat at_path {}, held {};
    const bool elsewhere = outcome.kind == DataFolderLock::Taken &&
                           !(::stat(data.c_str(), &at_path) == 0 && ::fstat(outcome.folder, &held) == 0 &&
                             at_path.st_dev == held.st_dev && at_path.st_ino == held.st_ino);
    std::_Exit(elsewhere ? kTakenElsewhere : static_cast<int>(outcome.kind));
  }
  ::close(ends[1]);
  Taking taking;
  bool ran = !meanwhile;
  char buffer[512];
  for (ssize_t got; pid > 0 && (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    taking.said.append(buffer, got);
    if (!ran && taking.said.find('\n') != std::string::npos) {
      ran = true;
      meanwhile();
    }
  }
  ::close(ends[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) taking.kind = WEXITSTATUS(status);
  return taking;
}

constexpr int kTaken = static_cast<int>(DataFolderLock::Taken);
constexpr int kHeld = static_cast<int>(DataFolderLock::HeldByAnother);
constexpr int kMovedAway = static_cast<int>(DataFolderLock::MovedAway);

struct FolderCase {
  const char* name;
  // Where the holder takes the folder, below the scratch root ("shop" exists).
  const char* holder_folder;
  // Where the second taker names it.
  const char* taker_folder;
  // What happens to the folder while the holder runs; a reason to skip when it cannot be done.
  std::string (*change)(const fs::path& folder);
};

fs::path lock_file(const fs::path& folder) { return folder / kDataFolderLockName; }

const FolderCase kCases[] = {
    {"LockFileWhole", "shop", "shop", [](const fs::path&) { return std::string(); }},
    {"LockFileDeleted", "shop", "shop",
     [](const fs::path& folder) {
       fs::remove(lock_file(folder));
       return std::string();
     }},
    {"LockFileReadOnly", "shop", "shop",
     [](const fs::path& folder) {
       fs::permissions(lock_file(folder), fs::perms::owner_read);
       return std::string();
     }},
    {"LockFileImmutable", "shop", "shop",
     [](const fs::path& folder) {
       const bool set = set_immutable(lock_file(folder), true);
       return set ? std::string() : std::string("cannot set the immutable flag here");
     }},
    {"LockFileReplacedByADirectory", "shop", "shop",
     [](const fs::path& folder) {
       fs::remove(lock_file(folder));
       fs::create_directory(lock_file(folder));
       return std::string();
     }},
    {"LockFileReplacedByAnotherFile", "shop", "shop",
     [](const fs::path& folder) {
       std::ofstream(folder / "fresh.lock") << "";
       fs::rename(folder / "fresh.lock", lock_file(folder));
       return std::string();
     }},
    {"FolderAbsentAtTheFirstStart", "new/shop", "new/shop", [](const fs::path&) { return std::string(); }},
    {"FolderNamedThroughASymlink", "shop", "link", [](const fs::path&) { return std::string(); }},
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataFolderLockCase : public ::testing::TestWithParam<FolderCase> {};

// Whatever happens to the lock file or however the folder is named, a second
// taker is kept out while the first holds the folder, and takes it after.
TEST_P(DataFolderLockCase, ASecondTakerIsKeptOutWhileTheFirstHoldsTheFolder) {
  const FolderCase& c = GetParam();
  Scratch scratch;
  fs::create_directory(scratch.root / "shop");
  fs::create_directory(scratch.root / "new");
  fs::create_directory_symlink(scratch.root / "shop", scratch.root / "link");
  scratch.hand_over();
  const fs::path held = scratch.root / c.holder_folder;
  const fs::path named = scratch.root / c.taker_folder;
  Holder holder(held);
  ASSERT_EQ(holder.kind(), kTaken);
  EXPECT_TRUE(fs::is_directory(held));
  EXPECT_EQ(file_text(lock_file(held)), std::to_string(holder.pid()) + "\n");
  if (const std::string skip = c.change(held); !skip.empty()) GTEST_SKIP() << skip;
  const Taking kept_out = take_in_child(named, milliseconds(200));
  EXPECT_EQ(kept_out.kind, kHeld);
  // Said once, at once, naming the holder found in the kernel's lock table.
  EXPECT_EQ(kept_out.said, std::string(kDataFolderWaitingLine) + named.string() + " (pid " +
                               std::to_string(holder.pid()) + ")\n");
  holder.end();
  const Taking after = take_in_child(named, milliseconds(200));
  EXPECT_EQ(after.kind, kTaken);
  EXPECT_EQ(after.said, "");
}

INSTANTIATE_TEST_SUITE_P(Forms, DataFolderLockCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// An older build locks only the lock file: it keeps a newer one out too.
TEST(DataFolderLock, AnOlderBuildHoldingOnlyTheLockFileKeepsTheFolder) {
  Scratch scratch;
  const fs::path folder = scratch.root / "shop";
  fs::create_directory(folder);
  const int held = ::open(lock_file(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  scratch.hand_over();
  const Taking kept_out = take_in_child(folder, milliseconds(200));
  EXPECT_EQ(kept_out.kind, kHeld);
  EXPECT_EQ(kept_out.said,
            std::string(kDataFolderWaitingLine) + folder.string() + " (pid " + std::to_string(::getpid()) + ")\n");
  ::close(held);
  EXPECT_EQ(take_in_child(folder, milliseconds(200)).kind, kTaken);
}

// A start refused before serving removes the folders it made while they hold
// nothing else: its lock file goes, anything another put there stays.
TEST(DataFolderLock, ARefusedStartRemovesOnlyTheFoldersItMadeAndTheirLockFile) {
  struct Case {
    const char* name;
    const char* folder;  // below the scratch root, where "shop" exists
    const char* other;   // a file another puts in it meanwhile, or nullptr
    const char* left;    // the first path left, or nullptr when none
  };
  const Case cases[] = {
      {"made with its parent", "new/shop", nullptr, nullptr},
      {"made, another's file put in it", "new/shop", "note.txt", "new/shop/note.txt"},
      {"there before", "shop", nullptr, "shop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    fs::create_directory(scratch.root / "shop");
    const fs::path folder = scratch.root / c.folder;
    const int status = [&] {
      const pid_t pid = ::fork();
      if (pid == 0) {
        const auto held = lock_data_folder(folder, milliseconds(0));
        if (held.kind != DataFolderLock::Taken) std::_Exit(120);
        if (c.other) std::ofstream(folder / c.other) << "x";
        remove_made_data_folder(held);
        std::_Exit(0);
      }
      int ended = 0;
      ::waitpid(pid, &ended, 0);
      return ended;
    }();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(fs::exists(scratch.root / "new"), c.left && std::string(c.left).starts_with("new"));
    if (c.left) {
      EXPECT_TRUE(fs::exists(scratch.root / c.left));
    }
    if (c.other) {
      EXPECT_FALSE(fs::exists(lock_file(folder)));
    }
  }
}

// A folder removed by the start that made it (refused) while another start
// waited for it: the waiting one holds the folder at the path, made again,
// not the removed one.
TEST(DataFolderLock, AFolderRemovedWhileAnotherWaitedIsMadeAgainAndHeld) {
  Scratch scratch;
  const fs::path folder = scratch.root / "new" / "shop";
  int go[2], ready[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t maker = ::fork();
  if (maker == 0) {
    const auto held = lock_data_folder(folder, milliseconds(0));
    char byte = held.kind == DataFolderLock::Taken ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) std::_Exit(121);
    remove_made_data_folder(held);
    std::_Exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const pid_t waiter = ::fork();
  if (waiter == 0) {
    const auto held = lock_data_folder(folder, milliseconds(10'000));
    struct stat at_path {}, kept {};
    const bool same = ::stat(folder.c_str(), &at_path) == 0 && ::fstat(held.folder, &kept) == 0 &&
                      at_path.st_ino == kept.st_ino && at_path.st_dev == kept.st_dev;
    std::_Exit(held.kind == DataFolderLock::Taken && held.text.empty() && same ? 0 : 1);
  }
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ::waitpid(maker, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::waitpid(waiter, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int end : {go[0], go[1], ready[0], ready[1]}) ::close(end);
}

// A shop moved aside while a start waited for it (to put a backup in its
// place): the start holds what it then finds at the path only when that is
// a shop; otherwise it is refused and makes nothing there, so a copy put
// back later is never nested in a folder of its own.
TEST(DataFolderLock, AShopMovedAwayWhileAnotherWaitedIsNeverReplacedByANewFolder) {
  enum class AtPath { Nothing, EmptyFolder, File, Shop, KeySourceOnly };
  struct Case {
    const char* name;
    AtPath put;
    bool holder_ends;  // the holder ends after the move, or keeps the moved shop
    int kind;
  };
  const Case cases[] = {
      {"nothing put back", AtPath::Nothing, true, kMovedAway},
      {"an empty folder put back", AtPath::EmptyFolder, true, kMovedAway},
      {"a file put back", AtPath::File, true, kMovedAway},
      {"a shop copied back", AtPath::Shop, true, kTaken},
      {"a shop's key source put back", AtPath::KeySourceOnly, true, kTaken},
      {"nothing put back, the moved shop still held", AtPath::Nothing, false, kHeld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const fs::path shop = scratch.root / "shop";
    const fs::path away = scratch.root / "shop-away";
    fs::create_directory(shop);
    std::ofstream(shop / "pos.db") << "database";
    scratch.hand_over();
    Holder holder(shop);
    ASSERT_EQ(holder.kind(), kTaken);
    const Taking taking = take_in_child(shop, milliseconds(c.holder_ends ? 10'000 : 300), [&] {
      fs::rename(shop, away);
      if (c.put == AtPath::EmptyFolder) fs::create_directory(shop);
      if (c.put == AtPath::File) std::ofstream(shop) << "x";
      if (c.put == AtPath::Shop) fs::copy(away, shop);
      if (c.put == AtPath::KeySourceOnly) {
        fs::create_directory(shop);
        std::ofstream(shop / "db-crypto-source.json") << "{}";
      }
      scratch.hand_over();
      if (c.holder_ends) holder.end();
    });
    EXPECT_EQ(taking.kind, c.kind);
    EXPECT_EQ(file_text(away / "pos.db"), "database");
    EXPECT_FALSE(fs::exists(away / "shop"));
    if (c.put == AtPath::Nothing) {
      EXPECT_FALSE(fs::exists(shop));
    }
    if (c.put == AtPath::EmptyFolder) {
      EXPECT_TRUE(fs::is_empty(shop));
    }
    if (c.put == AtPath::Shop) {
      EXPECT_FALSE(fs::exists(shop / "shop-away"));
    }
  }
}

// A folder that cannot be made or opened is not taken, and says why.
TEST(DataFolderLock, AFolderThatCannotBeOneIsUnavailable) {
  Scratch scratch;
  std::ofstream(scratch.root / "file") << "x";
  fs::create_symlink(scratch.root / "nowhere", scratch.root / "dangling");
  for (const char* name : {"file", "file/shop", "dangling"}) {
    SCOPED_TRACE(name);
    const auto outcome = lock_data_folder(scratch.root / name, milliseconds(0));
    EXPECT_EQ(outcome.kind, DataFolderLock::Unavailable);
    EXPECT_NE(outcome.text.find((scratch.root / name).string()), std::string::npos) << outcome.text;
  }
}

}  // namespace
}  // namespace velmora::app

