#pragma once

// A listener's time and connection limits and its answer before the service.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/http/http_types.hpp"

namespace velmora::app {

// Answers a bodiless request on the connection's own task, before the
// service, when it can: the bytes of the whole answer made for that
// keep-alive choice (see serialized_reply), or null for the service to answer.
using FastAnswer = const std::string* (*)(const HttpRequest& request, bool keep_alive);

// Time and connection limits of a listener.
struct ServerLimits {
  // From accepting a connection, or from the first byte of a later request,
  // to the end of the request headers.
  std::chrono::milliseconds header_timeout{10'000};
  // Between the end of an answer, once its last bytes have left the socket
  // for the peer, and the first byte of the next request.
  std::chrono::milliseconds idle_timeout{60'000};
  // From the same start to the end of the body, whatever its route takes;
  // also the longest any body may go without a byte.
  std::chrono::milliseconds request_timeout{30'000};
  // Bytes a second. A body that keeps bringing at least this many has,
  // beyond that whole-request limit, the time its bytes so far take at this
  // rate (what it declares earns nothing), so a steady upload ends whole
  // within `body_time_cap`. A reply whose peer, its kernel answering, has
  // taken at least this many a second on average since its request was
  // whole is not cut by `reply_stall_timeout` (a reader that takes its reply
  // in bursts); at the cap only what it took beyond its first full receive
  // window and as much again counts (`full_window_age`).
  std::uint64_t body_floor_rate = 2048;
  // The longest any request may take from its start to the end of its body,
  // however steadily the body comes.
  std::chrono::milliseconds body_time_cap{3'600'000};
  // The longest a reply, or its last bytes in the socket once answered, may
  // wait for the peer to take any of its bytes, unless the peer keeps the
  // floor rate on average as above; the connection ends then, what the
  // kernel still holds for the peer dropped. A peer that keeps taking bytes
  // is never cut. A peer whose kernel no longer answers gets no allowance.
  std::chrono::milliseconds reply_stall_timeout{30'000};
  // Open connections. A new one at the cap closes, first, one at rest: one
  // answered with its body unread, then the one idle the longest since its
  // answer (a till's, one whose requests have shown the credentials their
  // routes need, only once idle for `resting_age`, and after those without).
  // Else, among the connections without credentials: the one that has
  // waited on its peer the longest: a slow head (or one whose peer has sent
  // nothing for `quiet_head_age`, or is still sending it that long after it began), a body or reply whose peer
  // has sent or taken no byte for `fresh_request_age`, or none since its
  // last for `quiet_transfer_age` (`full_window_age`); then a fresh head; a
  // body or reply whose peer is moving bytes. Then a till's idle lately; then one without
  // credentials waiting on the server (a body its route is not reading, one
  // not read from since its accept); then a till's at work, in the same
  // order (connection_room.hpp). A terminal's credentials keep that rank
  // for `terminal_share_percent` of the cap; beyond it, its connections
  // that give way first count as without.
  // Upgraded connections are never closed for it and do not count (the
  // /ws channels have bounds of their own); a new connection is closed
  // unserved only when the HTTP connections fill the cap and all are busy. While only a
  // connection waiting on the server or a till's not at rest could give way,
  // or none could, a newcomer waits up to `newcomer_wait` for room, each on
  // its own (64 at once at most) while the listener accepts the next ones.
  std::size_t max_connections = 256;
  // Newcomers waiting for room at the cap in the listener's line at most;
  // beyond it they wait in the kernel's backlog. A newcomer whose peer has
  // sent nothing for `quiet_head_age` (its wait in the backlog counted)
  // gives way in the line, as it would once admitted, so a flood of
  // connections that send nothing holding more than the table, the line and
  // the backlog together still leaves the backlog room for a till's.
  // Set from the descriptor limit (server::newcomer_line_for).
  std::size_t newcomer_line = 64;
  // How long a newcomer waits at the cap for a place to come back before a
  // connection is closed for it or it is refused; and how long after a
  // place came back the places still count as coming back.
  std::chrono::milliseconds newcomer_wait{50};
  // The share of `max_connections`, in percent, that one terminal's
  // credentials hold above connections without credentials (at least one).
  std::uint32_t terminal_share_percent = 10;
  // A kept-alive connection whose requests have shown credentials is still
  // between a till's requests for this long after its answer; past it, it
  // gives way at the cap before every connection at work.
  std::chrono::milliseconds resting_age{10'000};
  // A request whose head began less than this ago is not a slow one at the
  // cap, nor a transfer whose peer has not moved yet.
  std::chrono::milliseconds fresh_request_age{1'000};
  // Unless its peer has sent no byte of it for this long (or none since it
  // connected, its wait in the kernel's backlog counted): a till's head
  // comes in one flight, or a few a round trip apart, on a link of 100 ms.
  // A fresh head begun less than this ago is not closed for a newcomer even
  // past its wait. A head without credentials still coming this long after
  // it began (its last byte that late, while its bytes wait unread) is no
  // till's, whatever its pieces and pace, unless a lost segment of it is
  // being sent again: at the cap it gives way to a newcomer at once, oldest
  // first, in the table as in the listener's line. A head whose whole
  // X-Terminal-ID and X-API-Key lines so far are the last credentials that
  // held for that terminal (wire::KnownKeys) is a till's of it, within its
  // share, whatever its pauses.
  std::chrono::milliseconds quiet_head_age{300};
  // A body or reply whose peer sent or acknowledged a byte less than this
  // ago is moving: at the cap it goes after every connection still without
  // a whole request head. A peer reading steadily acknowledges far more
  // often, however busy the machine it reads on.
  std::chrono::milliseconds quiet_transfer_age{1'000};
  // The same for a reply whose peer's receive window is full while the peer
  // answers the kernel's probes: its kernel makes room for more only once
  // its reader has taken a share of its buffer, which for a steady reader
  // at 8 KiB/s takes some 25 s at first and some 8 s after. A peer that
  // takes nothing ranks moving that long after its last byte, at the cap
  // and in the reply budget; the stall limit ends it. A reader whose window keeps reopening at the floor rate
  // on average (`body_floor_rate`) moves however long it waits between.
  std::chrono::milliseconds full_window_age{30'000};
  // Reply bytes built in memory that the listener holds at once, each
  // counted from when it is built until its write ends, and the builds of
  // large replies before they start (wire::ReplyBudget): past it, replies
  // that do not move are closed, those of the terminal holding the most
  // first; one that moves never is. Far above what replies to tills hold;
  // replies read from files are not counted.
  std::uint64_t reply_budget_bytes = std::uint64_t{256} << 20;
  // How long a large reply's build waits for room in that budget before its
  // own terminal's quiet replies give way too; at twice it, it is refused
  // (ReplyBudget::reserve).
  std::chrono::milliseconds reply_build_wait{30'000};
  // Large replies (ReplyWriter::kStoredFrom and more) of the action
  // reads and exports are written to files of their own as they are built and sent from
  // them, out of that budget: at most this many bytes of them at once
  // (past it, those that do not move give way as in the budget), each
  // leaving at least the floor free where it is written; past either, a
  // reply stays in memory.
  std::uint64_t reply_spool_bytes = std::uint64_t{2} << 30;
  std::uint64_t reply_spool_free_floor_bytes = std::uint64_t{1} << 30;
  // The send buffer asked of the kernel for each connection (SO_SNDBUF; the
  // kernel doubles it for its own book-keeping): what it may hold for one
  // peer, so what the peers make the host hold stays within the cap times
  // this. Any close that finds bytes still held drops them, and a
  // connection whose reply is still leaving stays in the table until it
  // has left.
  std::uint64_t send_buffer_bytes = std::uint64_t{96} << 10;
  // A connection whose request showed credentials that passed, and whose
  // reply then had to wait for its peer and moved, asks this much instead
  // from then on (never less than send_buffer_bytes), as long as
  // the listener's raised buffers together stay within
  // raised_send_total_bytes (asked beyond send_buffer_bytes, which the
  // kernel doubles too); the rest keep send_buffer_bytes. 1,000 connections
  // at the fixed size and this total, raised to the full, stay within
  // 256 MiB of socket memory.
  std::uint64_t credentialed_send_buffer_bytes = std::uint64_t{2} << 20;
  std::uint64_t raised_send_total_bytes = std::uint64_t{12} << 20;
};

}  // namespace velmora::app
