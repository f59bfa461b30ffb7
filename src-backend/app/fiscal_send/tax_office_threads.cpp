#include "app/fiscal_send/tax_office_threads.hpp"

namespace velmora::app {

std::optional<ExchangeThreads::Place> ExchangeThreads::try_take() {
  std::size_t taken = taken_.load();
  do {
    if (taken >= limit_) return std::nullopt;
  } while (!taken_.compare_exchange_weak(taken, taken + 1));
  return Place(*this);
}

// Never destroyed: an exchange still waiting on its agency at the process's
// end holds its thread to the end.
boost::asio::thread_pool& fiscal_send_threads() {
  static auto* pool = new boost::asio::thread_pool(kFiscalSendThreads);
  return *pool;
}

ExchangeThreads& identity_check_threads() {
  static auto* threads = new ExchangeThreads(kIdentityCheckThreads);
  return *threads;
}

}  // namespace velmora::app
