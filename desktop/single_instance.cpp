/*
 * Finds out by connecting to the folder's Unix socket whether a shell already listens there. A
 * connect that succeeds ends the claim as a hand-over; one that fails leads to removing the socket
 * file and listening on a new one. The listener's owner then passes its descriptor to
 * accept_second_start for each waiting start and to release_single_instance at the end.
 */
#include "desktop/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace velmora::desktop {
namespace {

std::string socket_path(const std::string& data_folder) { return data_folder + "/velmora-pos.sock"; }

}  // namespace

InstanceClaim claim_single_instance(const std::string& data_folder) {
  const std::string path = socket_path(data_folder);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its closing null byte must fit sun_path, 108 bytes on Linux: 107 characters pass,
  // 108 give neither a listener nor a hand-over.
  if (path.size() >= sizeof addr.sun_path) return {};
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c >= 0 && ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ssize_t n = ::write(c, "focus\n", 6);
    (void)n;
    ::close(c);
    return {-1, true};
  }
  if (c >= 0) ::close(c);
  ::unlink(path.c_str());
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind creates the file with the umask applied, so 0177 leaves group and others no access even
  // before the chmod. The umask belongs to the whole process and is put back right after.
  const mode_t old = ::umask(0177);
  const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  if (!bound || ::listen(s, 4) != 0) {
    if (s >= 0) ::close(s);
    return {};
  }
  ::chmod(path.c_str(), 0600);
  return {s, false};
}

bool accept_second_start(int listen_fd) {
  // The connection itself is the request, so it is closed without reading the line sent over it.
  int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return false;
  ::close(c);
  return true;
}

void release_single_instance(int listen_fd, const std::string& data_folder) {
  if (listen_fd < 0) return;
  ::close(listen_fd);
  ::unlink(socket_path(data_folder).c_str());
}

std::string handed_over_line(const std::string& data_folder) {
  return "velmora-pos-desktop: a shell is already running on " + data_folder +
         "; its window was brought forward and this start ends\n";
}

}  // namespace velmora::desktop
