/*
 * Refuses a start whose environment settings cannot be taken, and later logs the values in force
 * on one line. The check walks four lists of settings: the listener's, the channels', the log's,
 * and the table below for those read after the start. The log line is put together from the limits
 * in force of those same parts and a LaterSettings filled from the environment. Check and line
 * share no table, so a setting added to a list needs its own row in connection_settings_in_force
 * as well.
 */
#include "app/startup/backend_settings.hpp"

#include <array>
#include <span>
#include <utility>

#include "app/host_agent/host_agent.hpp"
#include "app/http/http_server.hpp"
#include "app/state/open_channels.hpp"
#include "base/environment_setting.hpp"
#include "base/log.hpp"
#include "database/wal_checkpoint.hpp"
#include "fiscal/tax_office_client.hpp"
#include "open_orders/garment_photos.hpp"

namespace velmora::app {
namespace {

constexpr std::string_view kTarget = "velmora_pos_backend";

// Read where they are used, after the start.
constexpr std::array kLaterSettings{db::kWalIdle, open_orders::kGarmentPhotoFreeSpace, fiscal::kTaxOfficeDeadline,
                                    kHostAgentSecond};

}  // namespace

// The span views an array of static storage, so it stays valid for the whole run.
std::span<const WholeSetting> later_settings() { return kLaterSettings; }

LaterSettings::LaterSettings()
    : wal_idle_checkpoint(db::kDefaultWalIdle),
      garment_photo_min_free_bytes(open_orders::kDefaultGarmentPhotoFreeSpace),
      fiscal_exchange_deadline(fiscal::kTaxOfficeExchangeDeadline),
      host_agent_second(HostAgentTiming{}.second) {}

LaterSettings LaterSettings::from_environment() {
  // Begins with the defaults and then overwrites all four members. A member added without its line
  // here would be logged with its default, whatever the environment says.
  LaterSettings later;
  later.wal_idle_checkpoint = db::wal_idle_from_environment();
  later.garment_photo_min_free_bytes = open_orders::garment_photo_free_space_floor();
  later.fiscal_exchange_deadline = fiscal::tax_office_exchange_deadline();
  later.host_agent_second = HostAgentTiming::from_environment().second;
  return later;
}

TextResult<void> check_backend_settings() {
  // The loop over a braced list compiles only while all four calls return the same type.
  for (auto settings : {server_settings(), channel_settings(), logging::log_settings(),
                        later_settings()}) {
    // The first list that fails ends the check, so with several bad settings the order of the
    // lists decides which one the start reports.
    VELMORA_TRY(check_whole_settings(settings));
  }
  return {};
}

ConnectionSettingFields connection_settings_in_force(const ServerLimits& http, const ChannelBounds& channels,
                                                     const logging::ConsoleLimits& log, const LaterSettings& later) {
  // Durations go in as bare counts, so the unit stands in the name: a wal_idle_checkpoint of two
  // seconds is logged as wal_idle_checkpoint_ms 2000. The array's size is fixed at 28 in the
  // header and must change together with the rows.
  return {{{"http_header_timeout_ms", http.header_timeout.count()},
          {"http_idle_timeout_ms", http.idle_timeout.count()},
          {"http_request_timeout_ms", http.request_timeout.count()},
          {"http_reply_stall_timeout_ms", http.reply_stall_timeout.count()},
          {"http_body_time_cap_ms", http.body_time_cap.count()},
          {"http_full_window_age_ms", http.full_window_age.count()},
          {"http_reply_build_wait_ms", http.reply_build_wait.count()},
          {"http_max_connections", http.max_connections},
          {"http_reply_budget_bytes", http.reply_budget_bytes},
          {"http_send_buffer_bytes", http.send_buffer_bytes},
          {"http_credentialed_send_buffer_bytes", http.credentialed_send_buffer_bytes},
          {"http_raised_send_total_bytes", http.raised_send_total_bytes},
          {"http_body_floor_rate", http.body_floor_rate},
          {"http_terminal_share_percent", http.terminal_share_percent},
          {"ws_per_terminal", channels.per_terminal},
          {"ws_max_channels", channels.most_open},
          {"ws_open_burst", channels.open_burst},
          {"ws_opens_per_minute", channels.opens_per_minute},
          {"ws_frames_per_second", channels.channel_sends.frames_per_second},
          {"ws_bytes_per_second", channels.channel_sends.bytes_per_second},
          {"log_queue_lines", log.queue_lines},
          {"log_rate_lines", log.rate.lines_per_kind},
          {"log_rate_bytes", log.rate.bytes_per_second},
          {"log_rate_credentialed_bytes", log.rate.credentialed_bytes_per_second},
          {"wal_idle_checkpoint_ms", later.wal_idle_checkpoint.count()},
          {"garment_photo_min_free_bytes", later.garment_photo_min_free_bytes},
          {"fiscal_exchange_deadline_ms", later.fiscal_exchange_deadline.count()},
          {"host_agent_second_ms", later.host_agent_second.count()}}};
}

void log_settings_in_force(const AppState& state) {
  const auto fields = connection_settings_in_force(configured_server_limits(), state.open_channels->bounds(),
                                                   logging::console_limits(), LaterSettings::from_environment());
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    logging::info(kTarget, "connection settings", {fields[I]...});
  }(std::make_index_sequence<std::tuple_size_v<ConnectionSettingFields>>());
}

}  // namespace velmora::app
