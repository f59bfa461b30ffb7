// The ports lock: every holder in one network namespace excludes the others,
// while a process in a namespace of its own (its own ports) is not held up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backend_process.hpp"
#include "ports_lock_path.hpp"

namespace velmora::testing {
namespace {

// Runs `body` in a child process (ended by SIGALRM after 10 s); its exit status.
template <typename Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr int kNoNamespace = 3;

TEST(PortsLock, ExcludesWithinItsNetworkNamespaceOnly) {
  PortsLock held;
  const int same_namespace = in_child([] {
    const int fd = ::open(ports_lock_path().c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1;
  });
  EXPECT_EQ(same_namespace, 0) << "a second holder in the same namespace got the lock";

  const int own_namespace = in_child([] {
    if (!enter_private_network()) return kNoNamespace;
    PortsLock mine;
    return 0;
  });
  if (own_namespace == kNoNamespace) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(own_namespace, 0) << "a holder in its own network namespace waited for this one (status "
                              << own_namespace << ")";
}

}  // namespace
}  // namespace velmora::testing
