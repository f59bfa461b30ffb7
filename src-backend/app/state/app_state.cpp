/*
 * Hands the state's database gates to the database layer's own shutdown and returns its result.
 */
#include "app/state/app_state.hpp"

namespace velmora::app {

boost::asio::awaitable<Result<void>> close_database_access(AppState& state) {
  auto closed = co_await db::close_database_access(state.database);
  co_return closed;
}

}  // namespace velmora::app
