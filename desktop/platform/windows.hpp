#pragma once

// What the commands need of the window system: windows by label, monitors,
// the customer display window, events to every page and the file chooser.
// The GTK window and the headless line mode each provide one.

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmora::desktop::platform {

struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowHost {
  virtual ~WindowHost() = default;
  virtual bool window_exists(std::string_view label) = 0;
  virtual TextResult<std::vector<Monitor>> monitors() = 0;
  // The monitor holding the main window; none when the system names none.
  virtual TextResult<std::optional<Monitor>> main_window_monitor() = 0;
  // Borderless, not resizable, full screen on the monitor, showing
  // customer-display/index.html.
  virtual TextResult<void> create_customer_display(const Monitor& monitor) = 0;
  virtual TextResult<void> show(std::string_view label) = 0;
  virtual TextResult<void> set_fullscreen(std::string_view label) = 0;
  virtual TextResult<void> close(std::string_view label) = 0;
  virtual TextResult<void> emit(std::string_view event, const boost::json::value& payload) = 0;
  // The PFX/P12 chooser; none when closed without a choice.
  virtual std::optional<std::string> choose_certificate_file() = 0;
};

// Monitors of VELMORA_DESKTOP_MONITORS: a JSON list of {x, y, width,
// height, main?}; the entry with "main": true holds the main window.
struct MonitorSeam {
  std::vector<Monitor> monitors;
  std::optional<Monitor> main;
};
TextResult<MonitorSeam> parse_monitor_seam(std::string_view text);

}  // namespace velmora::desktop::platform
