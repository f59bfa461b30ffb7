/*
 * Finds the calendar date on which a location's ticket numbers start over, or no date when its
 * cycle setting is empty. The stored period and the store's local date go to
 * resolve_ticket_number_period, and ticket_number_restart_date turns that result into the answer.
 */
#include "open_orders/ticket_number_restart.hpp"

#include "tables/rows/order_sequence.hpp"
#include "shop/settings_kv.hpp"
#include "open_orders/open_orders_settings.hpp"

namespace velmora::open_orders {

Result<std::chrono::year_month_day> store_local_today(crud::CrudContext& ctx, std::string_view location_name,
                                                      const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto zone, require_store_setting(ctx, location_name, kStoreTimezoneSettingKey));
  auto zoned = to_store_zone(clock(), zone);
  if (!zoned) return new_app_error(errc::RUNTIME_STATE_INVALID, std::move(zoned).error());
  // The wall clock decides the day, not UTC: 23:30 UTC on 9 March in a zone one hour ahead is
  // 00:30 on 10 March, so 10 March is returned.
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(zoned->local_wall())};
}

Result<std::optional<std::string>> read_ticket_number_restart_date(crud::CrudContext& ctx,
                                                                   std::string_view location_name,
                                                                   const UtcClock& clock) {
  // Without a cycle numbering never restarts; the store's date is not needed.
  VELMORA_ASSIGN_OR_RETURN(auto cycle_months, require_store_setting(ctx, location_name, "ticket_number_cycle_months"));
  if (cycle_months.empty()) return std::optional<std::string>{};
  VELMORA_ASSIGN_OR_RETURN(auto sequence,
                           rows::get_order_sequence_row(ctx, rows::order_sequence_Key{std::string(location_name)}));
  std::optional<std::string_view> stored_period;
  // A missing row and a row without a period both leave this empty. The view points into
  // `sequence`, which has to stay alive until the cycle is resolved.
  if (sequence && sequence->ticket_number_period) stored_period = *sequence->ticket_number_period;
  VELMORA_ASSIGN_OR_RETURN(auto today, store_local_today(ctx, location_name, clock));
  VELMORA_ASSIGN_OR_RETURN(auto cycle, resolve_ticket_number_period(ctx, location_name, stored_period, today));
  return ticket_number_restart_date(cycle);
}

}  // namespace velmora::open_orders
