#pragma once

// The one road of every action request: client version (checked by the
// route before the body is read, app/pipeline/operation_router.hpp), body, gate, the
// entry transaction on the blocking pool (credentials, the shop context,
// role access, operation id, body decoding, handler, derived outputs,
// journal), reply and after-commit hand-over.

#include <boost/beast/http/fields.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "app/pipeline/action_handlers.hpp"
#include "app/http/router.hpp"
#include "database/sqlite.hpp"

namespace velmora::app {

inline constexpr std::size_t kMaxActionBody = 2'097'152;

// The body bytes, or INVALID_BODY "请求内容无效" when longer than 2 MiB.
Result<std::string> read_request_body(std::string body);

struct FreshOutcome {
  boost::json::value output;
  std::vector<AfterCommitEffect> effects;
  TerminalContext origin;
  std::optional<std::string> output_text;  // the output as reply text, when written so
};
struct ReplayedOutcome {
  std::optional<boost::json::value> answer;
};
using EntryOutcome = std::variant<FreshOutcome, ReplayedOutcome>;

// The entry transaction of one action on a connection; touched tables of a
// fresh run are added to `tables_read`.
Result<EntryOutcome> run_action_entry(db::Connection& conn, const AppState& app, const OperationSpec& spec,
                                      const boost::beast::http::fields& headers, std::string_view body,
                                      std::set<std::string>& tables_read);

// The route handler of an action; never fails (every failure is the error
// reply). Its route checks the client version before the body is read.
net::awaitable<Reply> run_operation_request(RouteRequest& request, const OperationSpec& spec);

}  // namespace velmora::app
