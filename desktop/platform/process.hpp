#pragma once

// Child processes that end with the shell: each child leads its own process
// group (the "job": killing the group ends the child and what it started)
// and gets SIGKILL when the shell goes (PR_SET_PDEATHSIG). Children are
// forked by one long-lived thread, since the death signal follows the
// thread that forked, not the process.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmora::desktop::platform {

struct SpawnSpec {
  std::string program;
  std::vector<std::string> args;
  int stdout_fd = -1;  // duplicated into the child; -1: /dev/null
  int stderr_fd = -1;
};

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;  // write end of the child's standard input
};

// The child runs when this returns; the error is the system's text.
TextResult<Child> spawn_child(const SpawnSpec& spec);

enum class ChildState { Running, Exited, Failed };
struct ChildStatus {
  ChildState state = ChildState::Running;
  std::string text;  // "exit code: N" or "signal: N"; the error for Failed
  int exit_code = 0;
  int signal = 0;  // the signal that ended it, else 0
};
// Checks without waiting; reaps an ended child.
ChildStatus poll_child(pid_t pid);
// Kills the child's whole group and reaps the child; how it ended.
ChildStatus kill_child_group(pid_t pid);
// Waits, without reaping, until the child has ended; false when it is not
// (or no longer) this process's child.
bool wait_child_ended(pid_t pid);
// "exit code: N", or "signal: N (SIGNAME)".
std::string child_end_text(const ChildStatus& status);

}  // namespace velmora::desktop::platform
