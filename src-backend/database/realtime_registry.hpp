#pragma once

// Who hears of committed writes: per-terminal subscribers with bounded queues
// of invalidated operation lists, and the publishing scopes.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/terminal_context.hpp"

namespace velmora::db {

enum class PublishScope : std::uint8_t { StoreExceptOrigin = 0, Store = 1, All = 2 };

struct PublishOrigin {
  PublishScope scope = PublishScope::StoreExceptOrigin;
  TerminalContext terminal;
};

using OperationList = std::vector<std::string>;

// Bounded per-subscriber queue of invalidation lists. When full, a new list
// is merged into the newest pending one; a receiver that stays behind for
// too long is cut off: further sends fail, the lists already pending are
// still received, then none.
class RealtimeQueue {
 public:
  static constexpr std::size_t max_pending_lists = 32;
  static constexpr std::size_t max_merges_behind = 256;

  RealtimeQueue();
  ~RealtimeQueue();

  // False when the receiving end is gone or was cut off.
  bool send(const OperationList& list);
  // The next list, or none when the queue is closed and empty.
  std::optional<OperationList> try_receive();
  // Waits for the next list; none when the queue is closed. Defined with
  // the Asio side in database/realtime_registry_receive.hpp.
  template <class Token>
  auto async_receive(Token&& token);
  // Receiving side: ends the queue (further sends fail).
  void close_receiver();
  // Sending side: ends the queue (waiting receivers get none).
  void close_sender();
  bool receiver_closed() const;
  // True once a send found the receiver too far behind.
  bool cut_off() const;
  std::size_t pending() const;

 private:
  // The waiting receiver's completion handler (realtime_registry_receive.hpp).
  struct Waiter;
  void initiate_receive(std::unique_ptr<Waiter> receiver);

  mutable std::mutex mutex_;
  std::deque<OperationList> lists_;
  std::size_t merges_behind_ = 0;
  bool receiver_closed_ = false;
  bool sender_closed_ = false;
  bool cut_off_ = false;
  std::unique_ptr<Waiter> waiter_;
};

// A connected terminal's entry; dropping it ends its queue.
struct RealtimeSubscriber {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::shared_ptr<RealtimeQueue> sender;

  RealtimeSubscriber() = default;
  RealtimeSubscriber(const TerminalContext& terminal, std::shared_ptr<RealtimeQueue> queue);
  RealtimeSubscriber(RealtimeSubscriber&&) = default;
  RealtimeSubscriber& operator=(RealtimeSubscriber&&);
  RealtimeSubscriber(const RealtimeSubscriber&) = delete;
  RealtimeSubscriber& operator=(const RealtimeSubscriber&) = delete;
  ~RealtimeSubscriber();
};

class RealtimeRegistry {
 public:
  void register_subscriber(const std::string& key, RealtimeSubscriber subscriber);
  void remove_subscriber(const std::string& key);
  void publish(const PublishOrigin& origin, const OperationList& list);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, RealtimeSubscriber> subscribers_;
};

inline void register_realtime_subscriber(RealtimeRegistry& r, const std::string& key, RealtimeSubscriber s) {
  r.register_subscriber(key, std::move(s));
}
inline void remove_realtime_subscriber(RealtimeRegistry& r, const std::string& key) { r.remove_subscriber(key); }
inline void publish_realtime_changes(RealtimeRegistry& r, const PublishOrigin& origin, const OperationList& list) {
  r.publish(origin, list);
}

}  // namespace velmora::db
