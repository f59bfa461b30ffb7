#pragma once

// What a TCP socket's peer has taken and sent, read from the kernel.

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmora::app::wire {

// The peer's side of a connected TCP socket as its kernel last told.
struct PeerTake {
  // All bytes the peer has acknowledged since it connected.
  std::uint64_t acked = 0;
  // Bytes wait to be sent and what its receive window leaves for them, past
  // the bytes in flight, is too small for a segment, while it still answers
  // the kernel's window probes: its reader has yet to take bytes its kernel
  // holds (false when the kernel does not tell).
  bool window_full = false;
  // Of the bytes queued for it, those sent and not yet acknowledged (0 when
  // the kernel does not tell).
  std::uint64_t in_flight = 0;
  // All bytes the socket holds for it: in flight and yet to send (0 when
  // the kernel does not tell).
  std::uint64_t queued = 0;
  // Its receive window is shut: not even the end of the connection would
  // reach it now (false when the kernel does not tell).
  bool window_shut = false;
  // Its kernel answers: no run of window probes or retransmissions left
  // unanswered (true when the kernel does not tell).
  bool answering = true;
  // The connection is over: the peer reset it (or it ended otherwise); the
  // socket sends nothing more, whatever it still counts as queued.
  bool reset = false;
  // The peer has closed its sending side (its FIN came): once its window
  // is shut too, it reads nothing more.
  bool peer_closed = false;
};

// The peer of the connected TCP socket `fd`, from one TCP_INFO; nothing
// when the kernel does not tell.
std::optional<PeerTake> peer_take(int fd);

// For a peer on this host (a loopback address), whether its process has let
// its socket go: closed whole (the kernel keeps it orphaned, or no more), not
// only shut its sending side. Nothing when that cannot be told (another host,
// the kernel's socket table unanswered).
std::optional<bool> peer_socket_released(int fd);

// What the peer of a connected TCP socket has sent as its kernel last told.
struct PeerSent {
  // Since its last data byte came, or since the connection was made when none came.
  std::chrono::milliseconds quiet{0};
  // Since it connected, segments came past a gap: one sent before them was
  // lost on the way, to be sent again (false when the kernel does not tell).
  bool past_gap = false;
};

// The peer of `fd`, from one TCP_INFO; nothing when the kernel does not tell.
std::optional<PeerSent> peer_sent(int fd);

}  // namespace velmora::app::wire
