#pragma once

// Who hears of committed writes: per-terminal subscribers with bounded queues
// of invalidated operation lists, and the publishing scopes.

#include <boost/asio/any_io_executor.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/terminal_context.hpp"

namespace velmora::db {

enum class PublishScope : std::uint8_t { StoreExceptOrigin = 0, Store = 1, All = 2 };

struct PublishOrigin {
  PublishScope scope = PublishScope::StoreExceptOrigin;
  TerminalContext terminal;
};

using OperationList = std::vector<std::string>;

// A list as published, shared by every queue it goes to; the text its
// receivers send for it is made once, by the first that asks.
class PublishedList {
 public:
  using MakeText = std::string (*)(const OperationList&);
  explicit PublishedList(OperationList operations) : operations_(std::move(operations)) {}
  const OperationList& operations() const { return operations_; }
  // make(operations()), made on the first call and kept.
  const std::string& text(MakeText make) const {
    std::call_once(made_, [&] { text_ = make(operations_); });
    return text_;
  }

 private:
  OperationList operations_;
  mutable std::once_flag made_;
  mutable std::string text_;
};

using SharedList = std::shared_ptr<const PublishedList>;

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
  bool send_published(SharedList list);
  // The next list, or none when the queue is closed and empty.
  std::optional<OperationList> try_receive();
  // Waits for the next list; null when the queue is closed. Defined with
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
  std::deque<SharedList> lists_;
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
  // Publications reach the queues on the publishing thread.
  RealtimeRegistry();
  // Publications reach the queues on `lane` (a loop of one thread), one
  // after another in the order they were published, each to the subscribers registered when it was
  // published; the publishing thread only picks those. The channels'
  // sockets run there too (lane()).
  explicit RealtimeRegistry(boost::asio::any_io_executor lane);
  ~RealtimeRegistry();
  RealtimeRegistry(const RealtimeRegistry&) = delete;
  RealtimeRegistry& operator=(const RealtimeRegistry&) = delete;

  void register_subscriber(const std::string& key, RealtimeSubscriber subscriber);
  void remove_subscriber(const std::string& key);
  void publish(const PublishOrigin& origin, const OperationList& list);
  std::size_t size() const;
  const std::optional<boost::asio::any_io_executor>& lane() const { return lane_; }

 private:
  // The subscribers by key; shared with the publications still on their way.
  struct Subscribers;
  std::shared_ptr<Subscribers> subscribers_;
  std::optional<boost::asio::any_io_executor> lane_;
};

inline void register_realtime_subscriber(RealtimeRegistry& r, const std::string& key, RealtimeSubscriber s) {
  r.register_subscriber(key, std::move(s));
}
inline void remove_realtime_subscriber(RealtimeRegistry& r, const std::string& key) { r.remove_subscriber(key); }
inline void publish_realtime_changes(RealtimeRegistry& r, const PublishOrigin& origin, const OperationList& list) {
  r.publish(origin, list);
}

}  // namespace velmora::db
