/*
 * Asks the kernel about a connected socket and arranges how its coming close behaves. Neither
 * function that sets the linger option closes the descriptor; that stays with the caller.
 */
#include "base/socket_unsent.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

namespace velmora {

int unsent_bytes(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

void drop_unsent_at_close(int fd) {
  if (unsent_bytes(fd) <= 0) return;
  // Linger switched on with a time of zero makes close discard the queue and send a reset.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

bool reset_if_connected_to_itself(int fd) {
  // Zeroed so that bytes the kernel leaves unwritten compare equal.
  sockaddr_storage local{}, peer{};
  socklen_t local_size = sizeof local, peer_size = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || local_size != peer_size ||
      std::memcmp(&local, &peer, local_size) != 0)
    return false;
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  return true;
}

}  // namespace velmora
