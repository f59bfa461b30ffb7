#include "database/realtime_registry.hpp"

#include "database/realtime_registry_receive.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <set>

#include "base/log.hpp"

namespace velmora::db {
namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "velmora_pos_backend::runtime::realtime_websocket";

void complete(asio::any_completion_handler<void(std::optional<OperationList>)> handler,
              std::optional<OperationList> value) {
  auto ex = asio::get_associated_executor(handler, asio::system_executor());
  asio::prefer(ex, asio::execution::blocking.never)
      .execute([h = std::move(handler), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
}

void merge_into(OperationList& target, const OperationList& list) {
  std::set<std::string> merged(target.begin(), target.end());
  merged.insert(list.begin(), list.end());
  target.assign(merged.begin(), merged.end());
}

}  // namespace

RealtimeQueue::RealtimeQueue() = default;
RealtimeQueue::~RealtimeQueue() = default;

bool RealtimeQueue::send(const OperationList& list) {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (receiver_closed_ || sender_closed_ || cut_off_) return false;
    if (waiter_) {
      waiter = std::move(waiter_);
    } else if (lists_.size() < max_pending_lists) {
      lists_.push_back(list);
    } else if (++merges_behind_ > max_merges_behind) {
      cut_off_ = true;
      return false;
    } else {
      merge_into(lists_.back(), list);
    }
  }
  if (waiter) complete(std::move(waiter->handler), list);
  return true;
}

std::optional<OperationList> RealtimeQueue::try_receive() {
  std::lock_guard lock(mutex_);
  if (lists_.empty()) return std::nullopt;
  OperationList list = std::move(lists_.front());
  lists_.pop_front();
  merges_behind_ = 0;
  return list;
}

void RealtimeQueue::initiate_receive(std::unique_ptr<Waiter> receiver) {
  std::optional<OperationList> ready;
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

void RealtimeQueue::close_receiver() {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    lists_.clear();
    waiter = std::move(waiter_);
  }
  if (waiter) complete(std::move(waiter->handler), std::nullopt);
}

void RealtimeQueue::close_sender() {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    waiter = std::move(waiter_);
  }
  if (waiter) complete(std::move(waiter->handler), std::nullopt);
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
  if (sender) sender->close_sender();
}

void RealtimeRegistry::register_subscriber(const std::string& key, RealtimeSubscriber subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.insert_or_assign(key, std::move(subscriber));
}

void RealtimeRegistry::remove_subscriber(const std::string& key) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(key);
}

void RealtimeRegistry::publish(const PublishOrigin& origin, const OperationList& list) {
  if (list.empty()) return;
  std::vector<std::string> cut_off_terminals;
  {
    std::lock_guard lock(mutex_);
    std::vector<std::string> gone;
    for (auto& [key, sub] : subscribers_) {
      if (origin.scope != PublishScope::All) {
        if (sub.tax_id != origin.terminal.tax_id || sub.store_type != origin.terminal.store_type) continue;
        if (origin.scope == PublishScope::StoreExceptOrigin && sub.terminal_id == origin.terminal.terminal_id) continue;
      }
      if (sub.sender && sub.sender->send(list)) continue;
      gone.push_back(key);
      if (sub.sender && sub.sender->cut_off()) cut_off_terminals.push_back(sub.terminal_id);
    }
    for (const auto& key : gone) subscribers_.erase(key);
  }
  // Logged when it happens: a subscriber that reads nothing more would
  // otherwise be reported only once its socket times out.
  for (const auto& terminal_id : cut_off_terminals) {
    logging::warn(kTarget, "realtime subscriber dropped", {{"terminal_id", terminal_id}});
  }
}

std::size_t RealtimeRegistry::size() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

}  // namespace velmora::db
