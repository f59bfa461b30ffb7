/*
 * Works out what a terminal is told before sign-in and lists the host's store locations. Three
 * helpers need no database: the version check, the reply version built on it, and the key
 * clean-up. The configuration read takes identity and location from the context's scope and adds
 * the stored language. The location read opens its own database entry and runs as a coroutine.
 */
#include "settings/bootstrap_config.hpp"

#include <charconv>
#include <cstdint>

#include "database/db_tasks.hpp"
#include "database/entry_transaction.hpp"
#include "base/text.hpp"
#include "shop/shop_context.hpp"
#include "preferences/preference_validation.hpp"
#include "settings/locations.hpp"

namespace velmora::settings {
namespace {

// Parsing into 64 bits sets the upper limit: 18446744073709551615 passes, one more makes
// from_chars report an error. It takes no sign or leading blank, and the end check refuses
// trailing text such as "3-beta".
bool is_version_part(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return false;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  return ec == std::errc() && end == part.data() + part.size();
}

}  // namespace

bool is_numeric_version_text(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  int parts = 0;
  while (true) {
    auto dot = text.find('.');
    if (!is_version_part(text.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 3;
}

Result<std::string> bootstrap_reply_version(std::optional<std::string_view> header, const std::string& host_version) {
  if (!header) return std::string(kUnversionedClientAppVersion);
  if (!is_numeric_version_text(*header)) {
    return new_app_error(errc::INVALID_INPUT, std::string(kClientVersionFormatMessage));
  }
  // The client's own number is checked for form and then dropped: header "9.9.9" with host "2.0.0"
  // answers "2.0.0".
  return host_version;
}

Result<std::string> normalize_bootstrap_api_key(const BootstrapConfigQuery& query) {
  // An absent key becomes empty text, so absent and blank keys share one refusal.
  std::string key = query.api_key.value ? trim_uppercase(*query.api_key.value) : std::string();
  if (key.empty()) return new_app_error(errc::INVALID_INPUT, "api_key is required");
  return key;
}

Result<TerminalBootstrapConfig> terminal_bootstrap_config(crud::CrudContext& ctx, std::string terminal_name,
                                                          std::optional<std::string> device_uuid,
                                                          std::string api_key, std::string app_version) {
  VELMORA_ASSIGN_OR_RETURN(auto language,
                           preferences::load_terminal_language(ctx, ctx.scope.location_name, ctx.scope.terminal_id));
  return TerminalBootstrapConfig{ctx.scope.tax_id,        ctx.scope.store_type, ctx.scope.location_name,
                                 ctx.scope.terminal_id,   std::move(terminal_name), std::move(api_key),
                                 std::move(app_version),  std::move(device_uuid),   language};
}

boost::asio::awaitable<Result<std::vector<std::string>>> read_store_location_names(db::DatabaseGates gates,
                                                                                   db::TerminalContext host) {
  // Named before the co_await: g++ 12 destroys an inline lambda there twice.
  auto body = [host = std::move(host)](db::Connection& conn) -> Result<std::vector<std::string>> {
    // The reference to host points into body's own capture, so body must outlive this call.
    return db::run_entry_transaction(conn, db::OperationKind::Read, [&host](db::Connection& c) -> Result<std::vector<std::string>> {
      return run_in_shop_context(c, host, [](crud::CrudContext& ctx) { return list_location_names(ctx); });
    });
  };
  co_return co_await db::run_special_read_entry<std::vector<std::string>>(std::move(gates), true, std::move(body));
}

}  // namespace velmora::settings
