#include "app/http/socket_acked.hpp"

// The kernel's own record: its fields past the C library's copy of it.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace velmora::app::wire {
namespace {

// Window probes or retransmissions the peer has left unanswered in a row
// before it no longer counts as answering (one may be on its way back).
constexpr unsigned kUnansweredProbes = 2;

// The kernel's TCP states (tcpi_state) that tell the peer's end.
enum : std::uint8_t {
  kTimeWait = 6,
  kClosed = 7,
  kCloseWait = 8,
  kLastAck = 9,
  kClosing = 11,
};

template <class Field>
bool told(socklen_t size, std::size_t offset, const Field&) {
  return size >= offset + sizeof(Field);
}

bool loopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// An address's port and its bytes as the socket table's key holds them.
void key_of(const sockaddr_storage& a, __be16& port, __be32 (&address)[4]) {
  std::memset(address, 0, sizeof address);
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    port = v4.sin_port;
    address[0] = v4.sin_addr.s_addr;
    return;
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
  port = v6.sin6_port;
  std::memcpy(address, &v6.sin6_addr, sizeof address);
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<PeerTake> peer_take(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  if (!told(size, offsetof(tcp_info, tcpi_bytes_acked), info.tcpi_bytes_acked)) return std::nullopt;
  PeerTake take{info.tcpi_bytes_acked, false};
  take.answering = info.tcpi_probes <= kUnansweredProbes && info.tcpi_retransmits <= kUnansweredProbes;
  take.reset = info.tcpi_state == kClosed;
  take.peer_closed = info.tcpi_state == kCloseWait || info.tcpi_state == kLastAck || info.tcpi_state == kClosing ||
                     info.tcpi_state == kTimeWait;
  if (take.reset) return take;
  if (!told(size, offsetof(tcp_info, tcpi_snd_wnd), info.tcpi_snd_wnd)) return take;
  take.window_shut = info.tcpi_snd_wnd == 0;
  // Sent once, less what is acknowledged: in flight (the count of bytes
  // sent takes in every retransmission).
  const std::uint64_t sent = info.tcpi_bytes_sent - info.tcpi_bytes_retrans;
  take.in_flight = sent > info.tcpi_bytes_acked ? sent - info.tcpi_bytes_acked : 0;
  const auto unsent = static_cast<std::uint64_t>(info.tcpi_notsent_bytes);
  take.queued = take.in_flight + unsent;
  if (unsent == 0) return take;
  // Bytes in flight take their share of the window the peer last told: what
  // is left of it is the room for the bytes still to send.
  const std::uint64_t room = info.tcpi_snd_wnd > take.in_flight ? info.tcpi_snd_wnd - take.in_flight : 0;
  take.window_full = room < info.tcpi_snd_mss && info.tcpi_probes <= kUnansweredProbes;
  return take;
}

std::optional<bool> peer_socket_released(int fd) {
  sockaddr_storage own{}, peer{};
  socklen_t own_size = sizeof own, peer_size = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) return std::nullopt;
  if (own.ss_family != peer.ss_family || !loopback(peer)) return std::nullopt;
  // The peer's socket, looked up by its own ends: ours swapped.
  struct {
    nlmsghdr head;
    inet_diag_req_v2 ask;
  } request{};
  request.head.nlmsg_len = sizeof request;
  request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.head.nlmsg_flags = NLM_F_REQUEST;
  request.ask.sdiag_family = static_cast<__u8>(peer.ss_family);
  request.ask.sdiag_protocol = IPPROTO_TCP;
  request.ask.idiag_states = ~0u;
  key_of(peer, request.ask.id.idiag_sport, request.ask.id.idiag_src);
  key_of(own, request.ask.id.idiag_dport, request.ask.id.idiag_dst);
  request.ask.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.ask.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  Descriptor table{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (table.fd < 0) return std::nullopt;
  const timeval wait{0, 200'000};
  ::setsockopt(table.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(table.fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request))
    return std::nullopt;
  alignas(nlmsghdr) char answer[1024];
  const ssize_t n = ::recv(table.fd, answer, sizeof answer, 0);
  if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
  const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
  if (!NLMSG_OK(head, static_cast<unsigned>(n))) return std::nullopt;
  if (head->nlmsg_type == NLMSG_ERROR) {
    if (head->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::nullopt;
    // No such socket: its process closed it and the kernel let it go.
    const auto* error = reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(head));
    if (error->error == -ENOENT) return true;
    return std::nullopt;
  }
  if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY || head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;
  const auto* found = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(head));
  // An orphan (no file holds it) or past its process: time-wait.
  return found->idiag_inode == 0 || found->idiag_state == kTimeWait;
}

std::optional<PeerSent> peer_sent(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  if (!told(size, offsetof(tcp_info, tcpi_last_data_recv), info.tcpi_last_data_recv)) return std::nullopt;
  PeerSent sent{std::chrono::milliseconds(info.tcpi_last_data_recv)};
  if (told(size, offsetof(tcp_info, tcpi_rcv_ooopack), info.tcpi_rcv_ooopack)) {
    sent.past_gap = info.tcpi_rcv_ooopack > 0;
  }
  return sent;
}

}  // namespace velmora::app::wire
