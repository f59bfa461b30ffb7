#pragma once

// One shell per data folder: the first start listens on a 0600 socket
// there; a second start asks it to bring its main window forward and ends.

#include <string>

namespace velmora::desktop {

struct InstanceClaim {
  int listen_fd = -1;        // the first start's socket; -1 otherwise
  bool handed_over = false;  // a running shell took the start over
};

// Hands over to a shell listening in the folder, or listens there (a stale
// socket file is replaced); neither when the socket cannot be made.
InstanceClaim claim_single_instance(const std::string& data_folder);

// Takes the request of a second start waiting on the readable socket.
bool accept_second_start(int listen_fd);

// Closes the socket and removes its file.
void release_single_instance(int listen_fd, const std::string& data_folder);

// The line a second start prints before it ends.
std::string handed_over_line(const std::string& data_folder);

}  // namespace velmora::desktop
