#include "app/http/socket_acked.hpp"

// The kernel's own record: its fields past the C library's copy of it.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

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

std::optional<PeerSent> peer_sent(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  if (!told(size, offsetof(tcp_info, tcpi_last_data_recv), info.tcpi_last_data_recv)) return std::nullopt;
  PeerSent sent{std::chrono::milliseconds(info.tcpi_last_data_recv)};
  if (told(size, offsetof(tcp_info, tcpi_data_segs_in), info.tcpi_data_segs_in) &&
      told(size, offsetof(tcp_info, tcpi_bytes_received), info.tcpi_bytes_received)) {
    sent.pieces = info.tcpi_data_segs_in;
    sent.bytes = info.tcpi_bytes_received;
  }
  if (told(size, offsetof(tcp_info, tcpi_rcv_ooopack), info.tcpi_rcv_ooopack)) {
    sent.past_gap = info.tcpi_rcv_ooopack > 0;
  }
  return sent;
}

}  // namespace velmora::app::wire
