#pragma once

// Waiting on a realtime queue from Asio: RealtimeQueue::async_receive.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <memory>
#include <optional>

#include "database/realtime_registry.hpp"

namespace velmora::db {

struct RealtimeQueue::Waiter {
  boost::asio::any_completion_handler<void(std::optional<OperationList>)> handler;
};

template <class Token>
auto RealtimeQueue::async_receive(Token&& token) {
  return boost::asio::async_initiate<Token, void(std::optional<OperationList>)>(
      [this](boost::asio::any_completion_handler<void(std::optional<OperationList>)> handler) {
        initiate_receive(std::make_unique<Waiter>(Waiter{std::move(handler)}));
      },
      token);
}

}  // namespace velmora::db
