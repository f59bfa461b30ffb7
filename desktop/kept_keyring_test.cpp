#include "desktop/platform/kept_keyring.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

// A session's staging as kept_keyring_session.sh leaves it: the keyring
// folder behind a link in the runtime folder.
struct Staged {
  testing::TempDir dir;
  std::string staged = dir.path + "/run/kept-keyring.staged", link = dir.path + "/run/kept-keyring",
              folder = dir.path + "/tienda/keyring";
  Staged() {
    fs::create_directories(staged + "/keyrings");
    fs::create_directories(dir.path + "/tienda");
    testing::write_file(staged + "/password", "clave-de-la-sesion");
    testing::write_file(staged + "/keyrings/login.keyring", "llavero");
    fs::permissions(staged + "/password", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(staged + "/keyrings", fs::perms::owner_all);
    fs::create_directory_symlink(staged, link);
  }
};

TEST(KeptKeyringStaging, MovesIntoTheFolderWithItsModesAndTurnsTheLink) {
  Staged s;
  auto kept = platform::keep_staged_keyring_at(s.link, s.folder);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(fs::read_symlink(s.link), fs::path(s.folder));
  EXPECT_EQ(fs::status(s.folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(s.folder + "/keyrings").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(s.folder + "/password").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(testing::read_file(s.folder + "/password"), "clave-de-la-sesion");
  EXPECT_EQ(testing::read_file(s.link + "/keyrings/login.keyring"), "llavero");
  struct stat from{}, to{};
  ASSERT_EQ(::stat((s.staged + "/keyrings/login.keyring").c_str(), &from), 0);
  ASSERT_EQ(::stat((s.folder + "/keyrings/login.keyring").c_str(), &to), 0);
  EXPECT_EQ(from.st_mtim.tv_sec, to.st_mtim.tv_sec);
  EXPECT_EQ(from.st_mtim.tv_nsec, to.st_mtim.tv_nsec);
  // Once there, again is nothing to do.
  EXPECT_TRUE(platform::keep_staged_keyring_at(s.link, s.folder).ok());
}

// A move cut short before its rename left its copy beside the folder: the
// next move removes it, and nothing else of the folder's.
TEST(KeptKeyringStaging, ACopyAMoveCutShortLeftIsRemoved) {
  Staged s;
  const std::string shop = s.dir.path + "/tienda";
  fs::create_directories(shop + "/.keyring.Ab12Cd/keyrings");
  testing::write_file(shop + "/.keyring.Ab12Cd/password", "clave-de-otra-sesion");
  testing::write_file(shop + "/.keyring-notas", "del usuario");
  fs::create_directories(s.dir.path + "/otro");
  fs::create_directory_symlink(s.dir.path + "/otro", shop + "/.keyring.enlace");
  ASSERT_TRUE(platform::keep_staged_keyring_at(s.link, s.folder).ok());
  EXPECT_FALSE(fs::exists(shop + "/.keyring.Ab12Cd"));
  EXPECT_TRUE(fs::exists(shop + "/.keyring-notas"));
  EXPECT_TRUE(fs::is_symlink(shop + "/.keyring.enlace"));
  EXPECT_TRUE(fs::exists(s.dir.path + "/otro"));
  EXPECT_EQ(testing::read_file(s.folder + "/password"), "clave-de-la-sesion");
}

// A keyring/ that came meanwhile (put back from a backup) is never replaced:
// the daemon stays on the staged keyring and nothing is left beside it.
TEST(KeptKeyringStaging, AFolderAlreadyThereIsLeftAsItIs) {
  for (bool empty : {true, false}) {
    Staged s;
    fs::create_directories(s.folder);
    if (!empty) testing::write_file(s.folder + "/password", "la-del-respaldo");
    auto kept = platform::keep_staged_keyring_at(s.link, s.folder);
    ASSERT_FALSE(kept.ok()) << empty;
    EXPECT_NE(kept.error().find(s.folder), std::string::npos) << kept.error();
    EXPECT_EQ(kept.error().find("clave-de-la-sesion"), std::string::npos) << kept.error();
    EXPECT_EQ(fs::read_symlink(s.link), fs::path(s.staged)) << empty;
    EXPECT_EQ(testing::read_file(s.folder + "/password"), empty ? "" : "la-del-respaldo");
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(s.dir.path + "/tienda")) ++entries;
    EXPECT_EQ(entries, 1u) << empty;
    EXPECT_FALSE(fs::exists(s.link + ".next")) << empty;
  }
}

}  // namespace
}  // namespace velmora::desktop
