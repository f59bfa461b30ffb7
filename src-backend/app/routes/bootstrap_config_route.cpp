/*
 * Answers a terminal that shows only its API key with its configuration. The preparing step turns
 * the query and headers into a checked key and a reply version, and the read step takes both to
 * the database. There the key finds the terminal, and the terminal's shop context is opened to
 * build the answer. An error at one step ends the request before the next.
 */
#include "app/routes/bootstrap_config_route.hpp"

#include "app/pipeline/entry_checks.hpp"
#include "app/pipeline/plain_route.hpp"
#include "settings/bootstrap_config.hpp"

namespace velmora::app {
namespace {

struct BootstrapConfigInput {
  std::string api_key;
  std::string reply_version;
};

net::awaitable<Result<BootstrapConfigInput>> prepare_bootstrap_config(RouteRequest& request,
                                                                      settings::BootstrapConfigQuery query) {
  auto api_key = settings::normalize_bootstrap_api_key(query);
  if (!api_key) co_return std::move(api_key).error();
  // Stays empty when the header is absent, so bootstrap_reply_version can tell a missing header
  // from one with an empty value. The view borrows the request's own bytes and copies nothing.
  std::optional<std::string_view> header;
  if (auto it = request.http.find("X-Velmora-Client-Version"); it != request.http.end()) {
    header = std::string_view(it->value().data(), it->value().size());
  }
  auto version = settings::bootstrap_reply_version(header, request.state->app_version);
  if (!version) co_return std::move(version).error();
  co_return BootstrapConfigInput{std::move(*api_key), std::move(*version)};
}

Result<settings::TerminalBootstrapConfig> bootstrap_config(RouteCall& call, BootstrapConfigInput& in) {
  return read_terminal_bootstrap_config(call.conn, in.api_key, in.reply_version);
}

// The key in the query is the credential, hence Own. Other query names are ignored, not refused.
// The empty last member means this route adds no reply step of its own.
const PlainRoute<settings::BootstrapConfigQuery, BootstrapConfigInput, settings::TerminalBootstrapConfig>
    kBootstrapConfigRoute{{RouteBody::QueryOthersIgnored, RouteGate::Read, RouteCredentials::Own},
                          prepare_bootstrap_config,
                          bootstrap_config,
                          {}};

}  // namespace

Result<settings::TerminalBootstrapConfig> read_terminal_bootstrap_config(db::Connection& conn, const std::string& api_key,
                                                                         const std::string& app_version) {
  // A failed lookup returns here with its own error. What was found, or not, goes on to the next
  // check, which is handed the API_KEY_INVALID error to use.
  VELMORA_ASSIGN_OR_RETURN(auto found, find_active_terminal_by_api_key(conn, api_key));
  VELMORA_ASSIGN_OR_RETURN(
      auto row, check_terminal_active(std::move(found), new_app_error(errc::API_KEY_INVALID, "API Key 不存在或已失效")));
  // The shop context comes from the row just found, so the key alone decides whose data is read.
  // The lambda borrows row and the parameters, which outlive this call.
  return run_in_shop_context(conn, row.terminal, [&](crud::CrudContext& ctx) {
    return settings::terminal_bootstrap_config(ctx, row.terminal_name, row.device_uuid, api_key, app_version);
  });
}

Route bootstrap_config_route() {
  return {http::verb::get, "/api/bootstrap/config",
          [](RouteRequest& request) { return run_plain_route(request, kBootstrapConfigRoute); }};
}

}  // namespace velmora::app
