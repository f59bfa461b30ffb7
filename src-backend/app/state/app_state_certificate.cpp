/*
 * Keeps several candidate certificate passwords apart until the settings can tell which one fits.
 * The first function moves the held password and the pending ones into the candidate list and
 * wraps the start-up settings repair, so that the choice runs inside that transaction ahead of the
 * repair. The second reads the saved path and thumbprint, picks a candidate, records the choice
 * and empties the list. Both change the password and the list under the same exclusive lock.
 */
#include "app/state/app_state_certificate.hpp"

#include <openssl/crypto.h>

#include <mutex>
#include <system_error>

#include "app/state/app_state.hpp"
#include "base/text.hpp"
#include "fiscal/fiscal_certificate_import.hpp"
#include "shop/settings_kv.hpp"
#include "shop/shop_context.hpp"

namespace velmora::app {

namespace {

// The whole buffer: a moved-from short text keeps its bytes there.
void wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

void wipe(std::vector<std::string>& texts) {
  for (auto& text : texts) wipe(text);
  texts.clear();
}

}  // namespace

void hold_certificate_candidates(AppState& state, std::vector<std::string> pending) {
  std::error_code ec;
  // With an error code passed, a failed look-up answers false instead of throwing, so it counts as
  // no previous file.
  const bool previous = std::filesystem::exists(fiscal::previous_certificate_path(state.user_data_path), ec);
  if (pending.empty() && !previous) return;
  {
    std::unique_lock lock(state.fiscal_certificate_password_lock);
    state.fiscal_certificate_candidates.clear();
    // The held password takes index 0 and the pending ones follow: two pending passwords become 1
    // and 2, the numbering the recorded choice uses.
    state.fiscal_certificate_candidates.push_back(state.fiscal_certificate_password);
    wipe(state.fiscal_certificate_password);
    for (const auto& password : pending) state.fiscal_certificate_candidates.push_back(password);
  }
  wipe(pending);
  // Chosen inside the start-up transaction, before anything reads the settings.
  auto repair = std::move(state.startup_services.reconcile_settings);
  AppState* app = &state;
  state.startup_services.reconcile_settings = [app, repair](db::Connection& conn,
                                                            const db::TerminalContext& host) -> TextResult<void> {
    // A failed choice ends the step before the repair runs; without a repair the choice alone is
    // enough.
    auto settled = run_in_shop_context(
        conn, host, [app](crud::CrudContext& ctx) { return settle_held_certificate_password(*app, ctx); });
    if (!settled) return Failure{app_error_display(settled.error())};
    if (repair) return repair(conn, host);
    return {};
  };
}

Result<void> settle_held_certificate_password(AppState& state, crud::CrudContext& ctx) {
  // Held to the end, so a reader cannot see the password between its wipe and its new value.
  std::unique_lock lock(state.fiscal_certificate_password_lock);
  auto& candidates = state.fiscal_certificate_candidates;
  if (candidates.empty()) return {};
  // A failed read returns before anything changes: the candidates still wait and the held password
  // stays empty.
  VELMORA_ASSIGN_OR_RETURN(auto path, read_setting(ctx, global_setting_owner(), "fiscal_certificate_file_path"));
  VELMORA_ASSIGN_OR_RETURN(auto thumbprint,
                           read_setting(ctx, global_setting_owner(), "fiscal_certificate_thumbprint_sha1"));
  const auto chosen = fiscal::settle_certificate_in_force(path.value_or(std::string()),
                                                          thumbprint.value_or(std::string()), candidates,
                                                          state.user_data_path);
  // A certificate counts as named only with both a non-blank path and a thumbprint; a path of
  // spaces does not.
  state.fiscal_certificate_choice = {true, !trim_white_space(path.value_or(std::string())).empty() &&
                                               !thumbprint.value_or(std::string()).empty(),
                                     chosen};
  // The start-up line's own password when no candidate opens that file.
  wipe(state.fiscal_certificate_password);
  // Copied before the list is wiped; index 0 exists because an empty list returned above.
  state.fiscal_certificate_password = candidates[chosen.value_or(0)];
  wipe(candidates);
  return {};
}

}  // namespace velmora::app
