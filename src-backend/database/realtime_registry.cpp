/*
 * Fans lists of changed operations out to the queues of the subscribers that should hear them.
 * Publishing picks the queues under the registry's mutex, then delivers after releasing it, at
 * once or on the lane; a failed send makes delivery take the mutex again and drop that subscriber.
 * A queue hands a list straight to a waiting receiver, or else stores or merges it. Where both
 * mutexes are held, the registry's is taken first and the queue's second.
 */
#include "database/realtime_registry.hpp"

#include "database/realtime_registry_receive.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <algorithm>
#include <set>
#include <unordered_map>

#include "base/log.hpp"

namespace velmora::db {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "velmora_pos_backend::runtime::realtime_websocket";

// Asks the executor not to run the handler inside this call: dropping a subscriber can lead here
// with the registry's mutex held, and a handler run in place that called the registry would
// deadlock.
void complete(asio::any_completion_handler<void(SharedList)> handler, SharedList value) {
  auto ex = asio::get_associated_executor(handler, asio::system_executor());
  asio::prefer(ex, asio::execution::blocking.never)
      .execute([h = std::move(handler), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
}

// The union of both lists, ordered.
SharedList merged(const PublishedList& pending, const PublishedList& list) {
  // The set removes duplicates, so repeated merging grows a list only by names it does not hold
  // yet.
  std::set<std::string> names(pending.operations().begin(), pending.operations().end());
  names.insert(list.operations().begin(), list.operations().end());
  return std::make_shared<const PublishedList>(OperationList(names.begin(), names.end()));
}

}  // namespace

RealtimeQueue::RealtimeQueue() = default;
RealtimeQueue::~RealtimeQueue() = default;

bool RealtimeQueue::send(const OperationList& list) {
  return send_published(std::make_shared<const PublishedList>(list));
}

bool RealtimeQueue::send_published(SharedList list) {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (receiver_closed_ || sender_closed_ || cut_off_) return false;
    // A receiver waits only while nothing is pending, so handing it the list directly cannot
    // overtake an older one.
    if (waiter_) {
      waiter = std::move(waiter_);
    } else if (lists_.size() < max_pending_lists) {
      lists_.push_back(std::move(list));
    } else if (++merges_behind_ > max_merges_behind) {
      cut_off_ = true;
      return false;
    } else {
      // Replaced by a new list, not changed in place: other queues may share the old one, and its
      // text may already be made.
      lists_.back() = merged(*lists_.back(), *list);
    }
  }
  if (waiter) complete(std::move(waiter->handler), std::move(list));
  return true;
}

// None means only that nothing is pending now, whether or not the queue is closed. The operations
// are copied because other queues may hold the same list.
std::optional<OperationList> RealtimeQueue::try_receive() {
  std::lock_guard lock(mutex_);
  if (lists_.empty()) return std::nullopt;
  OperationList list = lists_.front()->operations();
  lists_.pop_front();
  merges_behind_ = 0;
  return list;
}

// Pending lists come first, even after the sender closed or the queue was cut off; only an empty
// queue that can still be fed keeps the receiver waiting, and otherwise it gets null. There is one
// waiting slot, so a caller keeps one receive outstanding at a time.
void RealtimeQueue::initiate_receive(std::unique_ptr<Waiter> receiver) {
  SharedList ready;
  {
    std::lock_guard lock(mutex_);
    if (!lists_.empty()) {
      ready = std::move(lists_.front());
      lists_.pop_front();
      merges_behind_ = 0;
    } else if (!sender_closed_ && !receiver_closed_ && !cut_off_) {
      waiter_ = std::move(receiver);
      return;
    }
  }
  complete(std::move(receiver->handler), std::move(ready));
}

// Discards what is pending, unlike close_sender, which leaves it to be received. A second call
// finds no waiter and changes nothing.
void RealtimeQueue::close_receiver() {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    lists_.clear();
    waiter = std::move(waiter_);
  }
  if (waiter) complete(std::move(waiter->handler), nullptr);
}

void RealtimeQueue::close_sender() {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    waiter = std::move(waiter_);
  }
  if (waiter) complete(std::move(waiter->handler), nullptr);
}

bool RealtimeQueue::receiver_closed() const {
  std::lock_guard lock(mutex_);
  return receiver_closed_;
}

bool RealtimeQueue::cut_off() const {
  std::lock_guard lock(mutex_);
  return cut_off_;
}

std::size_t RealtimeQueue::pending() const {
  std::lock_guard lock(mutex_);
  return lists_.size();
}

RealtimeSubscriber::RealtimeSubscriber(const TerminalContext& terminal, std::shared_ptr<RealtimeQueue> queue)
    : tax_id(terminal.tax_id),
      store_type(terminal.store_type),
      location_name(terminal.location_name),
      terminal_id(terminal.terminal_id),
      sender(std::move(queue)) {}

RealtimeSubscriber& RealtimeSubscriber::operator=(RealtimeSubscriber&& other) {
  if (this != &other) {
    // The queue being replaced must be closed here: releasing the pointer alone would leave its
    // receiver waiting for lists that no longer come.
    if (sender) sender->close_sender();
    tax_id = std::move(other.tax_id);
    store_type = std::move(other.store_type);
    location_name = std::move(other.location_name);
    terminal_id = std::move(other.terminal_id);
    sender = std::move(other.sender);
  }
  return *this;
}

RealtimeSubscriber::~RealtimeSubscriber() {
  // A moved-from subscriber has a null sender, so moving an entry into the map does not end its
  // queue.
  if (sender) sender->close_sender();
}

namespace {

using SubscriberMap = std::unordered_map<std::string, RealtimeSubscriber>;
using Receivers = std::vector<std::shared_ptr<RealtimeQueue>>;

// A store is the pair of tax_id and store_type; location_name plays no part. Under
// StoreExceptOrigin, a change from terminal A reaches B of the same store but not A.
bool hears(const PublishOrigin& origin, const RealtimeSubscriber& sub) {
  if (origin.scope == PublishScope::All) return true;
  if (sub.tax_id != origin.terminal.tax_id || sub.store_type != origin.terminal.store_type) return false;
  return origin.scope != PublishScope::StoreExceptOrigin || sub.terminal_id != origin.terminal.terminal_id;
}

// Sends the list to each receiver; the ones gone or cut off leave the
// registry, and each cut off is logged when it happens: a subscriber that
// reads nothing more would otherwise be reported only once its socket times out.
void deliver(std::mutex& mutex, SubscriberMap& subscribers, const Receivers& receivers, const SharedList& list) {
  // Plain pointers are enough for identity: receivers keeps the queues alive, so no new queue can
  // reuse an address during the search.
  std::vector<const RealtimeQueue*> gone;
  for (const auto& queue : receivers) {
    if (!queue->send_published(list)) gone.push_back(queue.get());
  }
  if (gone.empty()) return;
  std::vector<std::string> cut_off_terminals;
  {
    std::lock_guard lock(mutex);
    // Searched by queue and not by key, since a key may have been registered again with a new
    // queue since the publication picked its receivers.
    for (auto at = subscribers.begin(); at != subscribers.end();) {
      const auto& sender = at->second.sender;
      if (!sender || std::find(gone.begin(), gone.end(), sender.get()) == gone.end()) {
        ++at;
        continue;
      }
      // Read before the erase, which destroys the entry. A queue that its receiver simply closed
      // is dropped without a warning.
      if (sender->cut_off()) cut_off_terminals.push_back(at->second.terminal_id);
      at = subscribers.erase(at);
    }
  }
  for (const auto& terminal_id : cut_off_terminals) {
    logging::warn(kTarget, "realtime subscriber dropped", {{"terminal_id", terminal_id}});
  }
}

}  // namespace

struct RealtimeRegistry::Subscribers {
  std::mutex mutex;
  SubscriberMap by_key;
};

RealtimeRegistry::RealtimeRegistry() : subscribers_(std::make_shared<Subscribers>()) {}

RealtimeRegistry::RealtimeRegistry(asio::any_io_executor lane)
    : subscribers_(std::make_shared<Subscribers>()), lane_(std::move(lane)) {}

RealtimeRegistry::~RealtimeRegistry() = default;

void RealtimeRegistry::register_subscriber(const std::string& key, RealtimeSubscriber subscriber) {
  std::lock_guard lock(subscribers_->mutex);
  // Registering a known key replaces its entry, and the move assignment closes the former queue.
  subscribers_->by_key.insert_or_assign(key, std::move(subscriber));
}

void RealtimeRegistry::remove_subscriber(const std::string& key) {
  std::lock_guard lock(subscribers_->mutex);
  // Erasing closes the queue through the subscriber's destructor; an unknown key is ignored.
  subscribers_->by_key.erase(key);
}

void RealtimeRegistry::publish(const PublishOrigin& origin, const OperationList& list) {
  if (list.empty()) return;
  Receivers receivers;
  {
    std::lock_guard lock(subscribers_->mutex);
    auto& by_key = subscribers_->by_key;
    receivers.reserve(by_key.size());
    for (auto at = by_key.begin(); at != by_key.end();) {
      if (!hears(origin, at->second)) {
        ++at;
      } else if (!at->second.sender) {
        // An entry without a queue can receive nothing, so it is dropped when a publication meets
        // it.
        at = by_key.erase(at);
      } else {
        receivers.push_back(at->second.sender);
        ++at;
      }
    }
  }
  if (receivers.empty()) return;
  // One shared list serves all the receivers, so its text is made once however many there are.
  auto shared = std::make_shared<const PublishedList>(list);
  if (!lane_) {
    deliver(subscribers_->mutex, subscribers_->by_key, receivers, shared);
    return;
  }
  // Captures the shared subscribers and not the registry, so a delivery still queued stays valid
  // after the registry is destroyed. A subscriber removed in the meantime has a closed queue, and
  // its send just fails.
  asio::post(*lane_, [subscribers = subscribers_, receivers = std::move(receivers), shared = std::move(shared)] {
    deliver(subscribers->mutex, subscribers->by_key, receivers, shared);
  });
}

// Still counts subscribers whose receiver has closed until a failed send or a removal drops them.
std::size_t RealtimeRegistry::size() const {
  std::lock_guard lock(subscribers_->mutex);
  return subscribers_->by_key.size();
}

}  // namespace velmora::db
