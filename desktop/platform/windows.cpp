/*
 * Decodes the JSON text of a monitor list into Monitor values in list order, along with the one
 * flagged as main; text that does not decode comes back as a Failure carrying the decoder's own
 * message.
 */
#include "desktop/platform/windows.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/json_codec.hpp"

namespace velmora::desktop::platform {

namespace {

struct MonitorEntry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<bool> main;
};
VELMORA_JSON_RECORD(MonitorEntry, (), (x, y, width, height, main))

}  // namespace

TextResult<MonitorSeam> parse_monitor_seam(std::string_view text) {
  auto list = json::decode_text<std::vector<MonitorEntry>>(text);
  if (!list.ok()) return Failure{"monitor list is invalid: " + std::move(list).error()};
  MonitorSeam out;
  for (const auto& m : list.value()) {
    Monitor mon{m.x, m.y, m.width, m.height};
    out.monitors.push_back(mon);
    // An entry without the flag counts as not main. With several flagged the last one wins; with
    // none, `main` stays empty.
    if (m.main.value_or(false)) out.main = mon;
  }
  return out;
}

}  // namespace velmora::desktop::platform
