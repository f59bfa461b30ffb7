/*
 * Drives the log with a small size limit from two sides at once: a relay thread copying a pipe,
 * and the test writing its own lines. Once the relay has ended and the log is closed, the files
 * left on disk are read from oldest to newest. Their number, their sizes and the unbroken run of
 * the newest lines are then checked.
 */
#include "desktop/shell_log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The shell's lines and the backend's output, written while the shell runs,
// rotate the log by size: a bounded number of old files, each within the
// size, the newest lines kept whole and in order.
TEST(ShellLog, RotatesBySizeWhileWrittenKeepingTwoOldFiles) {
  constexpr std::uint64_t kRotate = 4096;
  testing::TempDir home;
  const std::string folder = home.path;
  // The file holds 4098 bytes, over the limit of 4096, so opening the log must rotate it and push
  // "older" on to the second old file.
  testing::write_file(folder + "/velmora-pos.log", std::string(kRotate + 1, 'x') + "\n");
  testing::write_file(folder + "/velmora-pos.previous.log", "older\n");
  auto log = open_shell_log(folder, kRotate);
  ASSERT_TRUE(log.ok()) << log.error();
  EXPECT_EQ(fs::file_size(folder + "/velmora-pos.log"), 0u) << "rotated at start";
  EXPECT_EQ(testing::read_file(folder + "/velmora-pos.previous.2.log"), "older\n");

  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  auto relay = relay_output_to_shell_log(output[0], log.value());
  ASSERT_TRUE(relay);
  // About 31000 bytes in all, against at most 12288 in three files, so several rotations happen
  // and the early lines are lost.
  constexpr int kLines = 400;
  for (int i = 0; i < kLines; ++i) {
    std::string line = "backend line " + std::to_string(i) + " " + std::string(60, 'b') + "\n";
    ASSERT_EQ(::write(output[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    if (i % 50 == 0) write_shell_log_warning(log.value(), "shell line " + std::to_string(i));
  }
  ::close(output[1]);
  // Called for its wait: the pipe's write end is closed, so the relay drains it and ends before
  // the log is closed.
  last_relayed_line(*relay, std::chrono::seconds(5));
  close_shell_log(log.value());

  std::vector<std::string> kept;
  for (const char* name : {"velmora-pos.previous.2.log", "velmora-pos.previous.log", "velmora-pos.log"}) {
    const std::string path = folder + "/" + name;
    ASSERT_TRUE(fs::exists(path)) << name;
    EXPECT_LE(fs::file_size(path), kRotate) << name;
    if (std::string_view(name) != "velmora-pos.log") {
      // A file is rotated when the next line does not fit, so it falls short by less than one
      // line, here at most 78 bytes.
      EXPECT_GT(fs::file_size(path), kRotate - 200) << name;
    }
    for (auto& line : lines_of(testing::read_file(path))) {
      // The shell's own lines are left out, as their place among the others depends on thread
      // timing.
      if (line.find("backend line ") == 0) kept.push_back(line);
    }
  }
  EXPECT_FALSE(fs::exists(folder + "/velmora-pos.previous.3.log"));
  ASSERT_FALSE(kept.empty());
  // The newest backend lines, whole, none missing between them.
  int first = kLines - static_cast<int>(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i], "backend line " + std::to_string(first + static_cast<int>(i)) + " " + std::string(60, 'b'));
  }
}

}  // namespace
}  // namespace velmora::desktop
