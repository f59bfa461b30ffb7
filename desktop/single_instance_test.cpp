// One shell per data folder: the first start listens, a second hands over,
// and a socket file left by a shell that died does not swallow a start.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "desktop/shell_test_support.hpp"
#include "desktop/single_instance.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;

// A missing file gives 0, so comparing the result with 0600 also proves that the socket file
// exists. The mask drops the file type bits and keeps the permissions.
mode_t socket_mode(const std::string& folder) {
  struct stat st {};
  if (::stat((folder + "/velmora-pos.sock").c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A socket file bound and closed without removal, as a killed shell leaves it.
void leave_stale_socket(const std::string& folder) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = folder + "/velmora-pos.sock";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // This socket is bound but never listens, and close leaves its file on disk, so a later connect
  // finds the path and is refused.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
}

TEST(SingleInstance, ASecondStartHandsOverAndTheFolderIsFreeAfterRelease) {
  testing::TempDir home;
  const InstanceClaim first = claim_single_instance(home.path);
  ASSERT_GE(first.listen_fd, 0);
  EXPECT_FALSE(first.handed_over);
  EXPECT_EQ(socket_mode(home.path), 0600);

  // Both claims run in one thread: the kernel completes this connect through the first socket's
  // backlog, before accept_second_start takes it below.
  const InstanceClaim second = claim_single_instance(home.path);
  EXPECT_TRUE(second.handed_over);
  EXPECT_EQ(second.listen_fd, -1);
  EXPECT_TRUE(accept_second_start(first.listen_fd));

  release_single_instance(first.listen_fd, home.path);
  EXPECT_FALSE(fs::exists(home.path + "/velmora-pos.sock"));
  // With the file gone the connect fails, so this claim has to listen again instead of handing
  // over.
  const InstanceClaim again = claim_single_instance(home.path);
  EXPECT_GE(again.listen_fd, 0);
  EXPECT_FALSE(again.handed_over);
  release_single_instance(again.listen_fd, home.path);
}

TEST(SingleInstance, AStaleSocketIsReplacedAndAnUnusableFolderNeitherListensNorHandsOver) {
  testing::TempDir home;
  leave_stale_socket(home.path);
  const InstanceClaim claim = claim_single_instance(home.path);
  EXPECT_FALSE(claim.handed_over);
  EXPECT_GE(claim.listen_fd, 0);
  EXPECT_EQ(socket_mode(home.path), 0600);
  release_single_instance(claim.listen_fd, home.path);

  // The 120 added characters alone exceed sun_path on Linux, so the claim returns before it makes
  // a socket.
  const std::string deep = home.path + "/" + std::string(120, 'd');
  const InstanceClaim too_long = claim_single_instance(deep);
  EXPECT_FALSE(too_long.handed_over);
  EXPECT_EQ(too_long.listen_fd, -1);
  // The folder was never created, so bind cannot make the socket file and the claim closes its
  // descriptor.
  const InstanceClaim missing = claim_single_instance(home.path + "/missing");
  EXPECT_FALSE(missing.handed_over);
  EXPECT_EQ(missing.listen_fd, -1);
}

}  // namespace
}  // namespace velmora::desktop
