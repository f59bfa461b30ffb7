/*
 * Fits the queue's receive to Asio's completion tokens: async_receive erases the handler's type,
 * so one Waiter serves callbacks and coroutines alike.
 */
#pragma once

// Waiting on a realtime queue from Asio: RealtimeQueue::async_receive.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <memory>

#include "database/realtime_registry.hpp"

namespace velmora::db {

struct RealtimeQueue::Waiter {
  boost::asio::any_completion_handler<void(SharedList)> handler;
};

template <class Token>
auto RealtimeQueue::async_receive(Token&& token) {
  return boost::asio::async_initiate<Token, void(SharedList)>(
      [this](boost::asio::any_completion_handler<void(SharedList)> handler) {
        initiate_receive(std::make_unique<Waiter>(Waiter{std::move(handler)}));
      },
      token);
}

}  // namespace velmora::db
