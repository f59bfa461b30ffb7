/*
 * Builds real trees under /tmp and compares the permission bits before and after the functions
 * run. One test tightens an existing tree with mixed modes and a link leading out of it; the other
 * creates new entries under the restricted umask.
 */
#include "base/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

struct TempTree {
  fs::path root;
  TempTree() {
    // mkdtemp writes the final name into this buffer, so it must be a writable array.
    char name[] = "/tmp/velmora-private-XXXXXX";
    root = ::mkdtemp(name);
  }
  ~TempTree() {
    std::error_code ec;
    // Owner rights are put back first, so that remove_all can enter the root whatever a test left
    // there.
    fs::permissions(root, fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }
};

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // lstat reads a link itself rather than its target, and the mask below drops the file type bits.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The mode is set after creation because the umask would cut one given at creation.
void make_file(const fs::path& path, unsigned mode) {
  std::ofstream(path) << "x";
  ::chmod(path.c_str(), mode);
}

TEST(PrivateFiles, ExistingTreeIsTightened) {
  TempTree t;
  const fs::path data = t.root / "data";
  fs::create_directories(data / "terminal-sessions");
  fs::create_directories(data / "backups" / "old");
  make_file(t.root / "outside.txt", 0644);
  struct Case {
    fs::path path;
    unsigned before;
    unsigned after;
  };
  const std::vector<Case> cases = {
      {data, 0755, 0700},
      {data / "terminal-sessions", 0777, 0700},
      {data / "backups" / "old", 0500, 0700},
      {data / "pos.db", 0644, 0600},
      {data / "pos.db-wal", 0664, 0600},
      {data / "pos.db-shm", 0666, 0600},
      {data / "db-crypto-source.json", 0644, 0600},
      {data / "terminal-sessions" / "a.json", 0640, 0600},
      {data / "backups" / "old" / "pos-v4-to-v5-1.db", 0755, 0600},
      {data / "read-only.json", 0400, 0400},
      {data / "already.json", 0600, 0600},
  };
  for (const auto& c : cases) {
    if (!fs::is_directory(c.path)) make_file(c.path, c.before);
  }
  // Folder modes come after all files exist: with 0500 on "old", an ordinary user could no longer
  // create the backup inside it.
  for (const auto& c : cases) {
    if (fs::is_directory(c.path)) ::chmod(c.path.c_str(), c.before);
  }
  fs::create_symlink(t.root / "outside.txt", data / "link");
  ::chmod((data / "backups").c_str(), 0755);

  EXPECT_TRUE(tighten_private_tree(data).empty());
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.after) << c.path;
  EXPECT_EQ(mode_of(data / "backups"), 0700u);
  EXPECT_EQ(mode_of(t.root / "outside.txt"), 0644u) << "a link's target is not changed";
  EXPECT_TRUE(tighten_private_tree(t.root / "missing").empty());
}

TEST(PrivateFiles, NewFilesAndFoldersAreTheOwnersAlone) {
  TempTree t;
  // A known, looser umask is set first, so the result must come from the call under test. The old
  // value is restored before the checks, since the umask belongs to the whole process.
  const mode_t before = ::umask(022);
  restrict_new_file_modes();
  fs::create_directories(t.root / "a" / "b");
  std::ofstream(t.root / "a" / "b" / "f") << "x";
  ::umask(before);
  EXPECT_EQ(mode_of(t.root / "a"), 0700u);
  EXPECT_EQ(mode_of(t.root / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(t.root / "a" / "b" / "f"), 0600u);
}

}  // namespace
}  // namespace velmora
