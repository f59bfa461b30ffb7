/*
 * Tests the id kept in a file inside a shop folder: folder_id makes it at first use and returns
 * the same one afterwards, while read_folder_id gives an empty text when the folder holds no valid
 * id. The cases cover copies, damaged files and threads that ask at the same moment.
 */
#include "desktop/platform/folder_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

TEST(FolderIdentity, MadeOnceKeptInTheFolderAndCarriedByItsCopies) {
  testing::TempDir dir;
  const std::string shop = dir.path + "/tienda";
  fs::create_directories(shop);
  EXPECT_EQ(platform::read_folder_id(shop), "");
  auto id = platform::folder_id(shop);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(id.value().size(), 32u);
  EXPECT_EQ(platform::folder_id(shop).value(), id.value());
  EXPECT_EQ(testing::read_file(shop + "/velmora-pos-folder-id"), id.value() + "\n");
  // The id travels as a file, so a plain recursive copy shares it, whereas a new folder gets
  // another.
  fs::copy(shop, dir.path + "/copia", fs::copy_options::recursive);
  EXPECT_EQ(platform::folder_id(dir.path + "/copia").value(), id.value());
  fs::create_directories(dir.path + "/nueva");
  EXPECT_NE(platform::folder_id(dir.path + "/nueva").value(), id.value());
  EXPECT_FALSE(platform::folder_id(dir.path + "/no-existe").ok());
  // Nothing but the id file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(shop), fs::directory_iterator()), 1);
}

TEST(FolderIdentity, AFileThatHoldsNoIdIsReplaced) {
  testing::TempDir dir;
  // No text at all, too few digits, capital letters, and 33 digits instead of 32. Each later round
  // overwrites the valid id that the round before left.
  for (const char* text : {"", "abc\n", "0123456789abcdef0123456789ABCDEF\n", "0123456789abcdef0123456789abcdef0\n"}) {
    testing::write_file(dir.path + "/velmora-pos-folder-id", text);
    EXPECT_EQ(platform::read_folder_id(dir.path), "") << text;
    auto id = platform::folder_id(dir.path);
    ASSERT_TRUE(id.ok()) << text;
    EXPECT_EQ(testing::read_file(dir.path + "/velmora-pos-folder-id"), id.value() + "\n") << text;
  }
}

TEST(FolderIdentity, ConcurrentFirstUsesAgreeOnOneId) {
  testing::TempDir dir;
  // Each round needs a new folder, since the threads compete only while no id exists.
  for (int round = 0; round < 10; ++round) {
    const std::string shop = dir.path + "/" + std::to_string(round);
    fs::create_directories(shop);
    // Sized before the threads start: each writes its own element, so no lock is needed, but the
    // vector must not grow meanwhile.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = platform::folder_id(shop).value(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u) << round;
    // Agreement among the threads isn't enough; the file must hold the same id for later readers.
    EXPECT_EQ(platform::read_folder_id(shop), seen[0]) << round;
  }
}

}  // namespace
}  // namespace velmora::desktop
