// The customer display window and its snapshot.
#include "desktop/customer_display.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <vector>

#include "desktop/dispatcher.hpp"

namespace velmora::desktop {

inline constexpr std::string_view kSnapshotEvent = "desktop://customer-display/snapshot";

namespace {

// A copy whose objects, at every depth, hold their members in ascending
// key order (bytes compared).
boost::json::value with_sorted_members(const boost::json::value& v) {
  if (const auto* a = v.if_array()) {
    boost::json::array out;
    out.reserve(a->size());
    for (const auto& e : *a) out.push_back(with_sorted_members(e));
    return out;
  }
  const auto* o = v.if_object();
  if (!o) return v;
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(o->size());
  for (const auto& m : *o) members.push_back(&m);
  std::sort(members.begin(), members.end(), [](const auto* x, const auto* y) { return x->key() < y->key(); });
  boost::json::object out;
  out.reserve(members.size());
  for (const auto* m : members) out.emplace(m->key(), with_sorted_members(m->value()));
  return out;
}

}  // namespace

Result<platform::Monitor, Envelope> choose_customer_display_monitor(platform::WindowHost& host) {
  if (!host.window_exists(kMainWindow))
    return Failure{coded_error("CUSTOMER_DISPLAY_MAIN_WINDOW_MISSING", "main window is unavailable", 500)};
  auto list = host.monitors();
  if (!list.ok()) return Failure{coded_error("CUSTOMER_DISPLAY_MONITOR_READ_FAILED", list.error(), 500)};
  const auto& ms = list.value();
  if (ms.size() < 2)
    return Failure{coded_error("CUSTOMER_DISPLAY_MONITOR_MISSING", "secondary monitor is unavailable", 409)};
  auto current = host.main_window_monitor();
  if (!current.ok()) return Failure{coded_error("CUSTOMER_DISPLAY_MONITOR_READ_FAILED", current.error(), 500)};
  if (!current.value()) return ms[1];
  const auto& c = *current.value();
  for (const auto& m : ms)
    if (m.width != c.width || m.height != c.height || m.x != c.x || m.y != c.y) return m;
  return ms[1];
}

CallOutcome open_customer_display(DesktopRuntimeState& state, const ShellCall&) {
  auto& host = *state.windows;
  if (host.window_exists(kCustomerDisplayWindow)) {
    auto shown = host.show(kCustomerDisplayWindow);
    if (!shown.ok()) return CallOutcome::resolve(command_failed_error(shown.error(), 500));
    return CallOutcome::resolve(ok_envelope(true));
  }
  auto monitor = choose_customer_display_monitor(host);
  if (!monitor.ok()) return CallOutcome::resolve(monitor.error());
  auto built = host.create_customer_display(monitor.value());
  if (!built.ok()) return CallOutcome::resolve(command_failed_error(built.error(), 500));
  auto full = host.set_fullscreen(kCustomerDisplayWindow);
  if (!full.ok()) return CallOutcome::resolve(command_failed_error(full.error(), 500));
  return CallOutcome::resolve(ok_envelope(true));
}

CallOutcome close_customer_display(DesktopRuntimeState& state, const ShellCall&) {
  {
    std::lock_guard lock(state.snapshot_mutex);
    state.customer_display_snapshot.reset();
  }
  if (state.windows->window_exists(kCustomerDisplayWindow)) {
    auto closed = state.windows->close(kCustomerDisplayWindow);
    if (!closed.ok()) return CallOutcome::resolve(command_failed_error(closed.error(), 500));
  }
  return CallOutcome::resolve(ok_envelope(true));
}

CallOutcome publish_customer_display_snapshot(DesktopRuntimeState& state, const ShellCall& call) {
  auto payload = command_arg<boost::json::value>(call, "payload");
  if (!payload.ok()) return CallOutcome::reject(std::move(payload).error());
  // Stored as parsed, and sent as stored: members in ascending key order.
  boost::json::value snapshot = with_sorted_members(payload.value());
  {
    std::lock_guard lock(state.snapshot_mutex);
    state.customer_display_snapshot = snapshot;
  }
  if (!state.windows->window_exists(kCustomerDisplayWindow))
    return CallOutcome::resolve(
        coded_error("CUSTOMER_DISPLAY_WINDOW_MISSING", "customer display window is not open", 409));
  auto sent = state.windows->emit(kSnapshotEvent, snapshot);
  if (!sent.ok()) return CallOutcome::resolve(command_failed_error(sent.error(), 500));
  return CallOutcome::resolve(ok_envelope(true));
}

CallOutcome get_customer_display_snapshot(DesktopRuntimeState& state, const ShellCall&) {
  boost::json::value copy = nullptr;
  {
    std::lock_guard lock(state.snapshot_mutex);
    if (state.customer_display_snapshot) copy = *state.customer_display_snapshot;
  }
  return CallOutcome::resolve(ok_envelope(std::move(copy)));
}

}  // namespace velmora::desktop
