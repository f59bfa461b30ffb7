#pragma once

// The journal of recorded writes: an operation id is checked before a
// recorded write runs and its answer stored in the same transaction, so a
// repeated request is answered from the journal. Answers are cleared after
// 7 days; the ids stay taken.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/state/background_loops.hpp"
#include "app/pipeline/entry_checks.hpp"
#include "database/db_gates.hpp"
#include "base/error.hpp"

namespace velmora::app {

struct AppState;

// Lower-case hyphenated form of a UUID given as 32 hex digits, 8-4-4-4-12,
// that form in braces, or after "urn:uuid:"; none otherwise.
std::optional<std::string> canonical_operation_id(std::string_view text);

struct NewOperation {
  std::string operation_id;  // canonical
};
struct ReplayWithAnswer {
  boost::json::value answer;
};
struct ReplayWithoutAnswer {};
using OperationIdCheck = std::variant<NewOperation, ReplayWithAnswer, ReplayWithoutAnswer>;

Result<OperationIdCheck> check_operation_id(db::Connection& conn, const TerminalContext& caller,
                                            const boost::beast::http::fields& headers, std::string_view action_id,
                                            std::string_view app_version);

Result<void> record_operation_answer(db::Connection& conn, const TerminalContext& caller,
                                     std::string_view operation_id, std::string_view action_id,
                                     const boost::json::value& output, std::string_view app_version);

inline constexpr std::int64_t kPruneBatchSize = 500;

// One pruning batch on a connection: clears answers older than 7 days,
// oldest first; the number of rows cleared.
Result<std::int64_t> prune_recorded_responses(db::Connection& conn);

// One batch under the write gate on the blocking pool, with change hooks and
// publication like every write.
boost::asio::awaitable<Result<std::int64_t>> run_recorded_answer_pruning_entry(db::DatabaseGates gates);

// The hourly clean-up loop: pruning batches until one clears less than a
// batch, at once when the database is in service, then every hour.
BackgroundLoop recorded_answer_cleanup_loop();

}  // namespace velmora::app
