/*
 * Runs the shell from a stream of JSON lines. Each input line becomes a ShellCall for the
 * Dispatcher, whose callback writes the outcome under the caller's id, while HeadlessWindows
 * stands in for the windows and writes emitted events to the same LineOut. Answers are matched by
 * id, not by position. When the input ends, open work is told to stop, the dispatcher drains, and
 * only then is the runtime state shut down.
 */
#include "desktop/headless.hpp"

#include <boost/json/object.hpp>

#include <mutex>
#include <set>
#include <string>

#include "desktop/acl.hpp"
#include "desktop/application_context.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/minisign.hpp"
#include "desktop/platform/paths.hpp"
#include "desktop/shell_log.hpp"

namespace velmora::desktop {

namespace {

// Serialises before taking the lock, then writes and flushes under it, so answers and events from
// different threads never mix within a line and a reader on a pipe gets each one at once.
class LineOut {
 public:
  explicit LineOut(std::ostream& out) : out_(out) {}
  void write(const boost::json::value& v) {
    std::string line = json::write_ordered(v);
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
};

// Windows without a display: the main window exists, monitors come from
// VELMORA_DESKTOP_MONITORS, the chooser answers VELMORA_DESKTOP_DIALOG_PATH.
class HeadlessWindows final : public platform::WindowHost {
 public:
  HeadlessWindows(LineOut& out, const std::string& main_label) : out_(out) { open_.insert(main_label); }

  bool window_exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return open_.count(std::string(label)) > 0;
  }
  TextResult<std::vector<platform::Monitor>> monitors() override {
    auto seam = seam_monitors();
    if (!seam.ok()) return Failure{std::move(seam).error()};
    return seam.value().monitors;
  }
  TextResult<std::optional<platform::Monitor>> main_window_monitor() override {
    auto seam = seam_monitors();
    if (!seam.ok()) return Failure{std::move(seam).error()};
    return seam.value().main;
  }
  TextResult<void> create_customer_display(const platform::Monitor& m) override {
    std::lock_guard lock(mutex_);
    // The set holds the open labels, so a failed insert means the display is already open; close
    // erases the label and makes a new create possible.
    if (!open_.insert(std::string(kCustomerDisplayWindow)).second)
      return Failure{std::string("a window with label `customer_display` already exists")};
    placed_ = m;
    return {};
  }
  // There is nothing to draw, so showing and fullscreen succeed without checking the label.
  TextResult<void> show(std::string_view) override { return {}; }
  TextResult<void> set_fullscreen(std::string_view) override { return {}; }
  TextResult<void> close(std::string_view label) override {
    std::lock_guard lock(mutex_);
    open_.erase(std::string(label));
    return {};
  }
  TextResult<void> emit(std::string_view event, const boost::json::value& payload) override {
    boost::json::object o;
    o["event"] = event;
    o["payload"] = payload;
    out_.write(o);
    return {};
  }
  std::optional<std::string> choose_certificate_file() override {
    std::string p = platform::env_text("VELMORA_DESKTOP_DIALOG_PATH");
    if (p.empty()) return std::nullopt;
    return p;
  }

 private:
  // The variable is read again on each call. Without it there is one 1920x1080 main monitor, and
  // so no second screen for a customer display.
  TextResult<platform::MonitorSeam> seam_monitors() {
    std::string text = platform::env_text("VELMORA_DESKTOP_MONITORS");
    if (text.empty()) text = R"([{"x":0,"y":0,"width":1920,"height":1080,"main":true}])";
    return platform::parse_monitor_seam(text);
  }

  LineOut& out_;
  std::mutex mutex_;
  std::set<std::string> open_;
  std::optional<platform::Monitor> placed_;
};

// A missing member and one of another type both give an empty string, so a malformed field does
// not stop the line from being dispatched.
std::string text_member(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

int run_command_lines(const ApplicationContext& context, std::istream& in, std::ostream& out) {
  auto data = platform::shell_data_folder();
  if (!data.ok()) {
    std::fprintf(stderr, "velmora-pos-desktop: %s\n", data.error().c_str());
    return 1;
  }
  auto log = open_shell_log(data.value());
  if (!log.ok()) {
    std::fprintf(stderr, "velmora-pos-desktop: shell log cannot be opened: %s\n", log.error().c_str());
    return 1;
  }
  LineOut lines(out);
  HeadlessWindows windows(lines, context.main_window().label);
  // The state receives a pointer to windows, which itself refers to lines; both are declared
  // earlier so that they outlive it.
  auto state = create_desktop_runtime_state(context, std::string(kLocalOrigin), log.value(), &windows);
  // Start-up messages go to standard error.
  tell_keyring_waits(*state, [](bool waiting) {
    if (waiting) std::fprintf(stderr, "velmora-pos-desktop: %s\n", std::string(kKeyringWaitText).c_str());
  });
  {
    Dispatcher dispatcher(*state);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto parsed = json::decode_text<boost::json::value>(line);
      if (!parsed.ok() || !parsed.value().is_object()) {
        boost::json::object o;
        o["id"] = nullptr;
        o["reject"] = "invalid call line: " + (parsed.ok() ? std::string("not an object") : parsed.error());
        lines.write(o);
        continue;
      }
      const auto& o = parsed.value().get_object();
      // The id may be any JSON value and is echoed as it came, or as null when absent.
      boost::json::value id = o.contains("id") ? o.at("id") : boost::json::value(nullptr);
      ShellCall call;
      call.window = text_member(o, "window");
      call.origin = text_member(o, "origin");
      call.command = text_member(o, "command");
      if (auto* a = o.if_contains("args")) call.args = *a;
      if (auto* raw = o.if_contains("raw_base64"); raw && raw->is_string()) {
        auto bytes = base64_decode(raw->get_string());
        call.raw = bytes.ok() ? bytes.value() : std::string();
      }
      if (auto* h = o.if_contains("headers"); h && h->is_object())
        for (const auto& [k, v] : h->get_object())
          if (v.is_string()) call.headers[std::string(k)] = std::string(v.get_string());
      // The id is captured by value because the answer may come after this iteration has ended;
      // lines outlives the dispatcher, so a reference is enough.
      dispatcher.dispatch(std::move(call), [&lines, id](CallOutcome outcome) {
        boost::json::object answer;
        answer["id"] = id;
        switch (outcome.kind) {
          case CallOutcome::Kind::Resolve: answer["resolve"] = std::move(outcome.envelope); break;
          case CallOutcome::Kind::Reject: answer["reject"] = outcome.text; break;
          case CallOutcome::Kind::Granted: answer["granted"] = outcome.text; break;
        }
        lines.write(answer);
      });
    }
    // These two calls must come before wait_idle: a charge on a silent bridge would otherwise keep
    // the dispatcher busy. The block then destroys the dispatcher before the state is shut down.
    stop_card_terminal_at_exit(*state);
    end_keyring_waits_at_exit(*state);
    dispatcher.wait_idle();
  }
  shutdown_desktop_runtime(*state);
  return 0;
}

}  // namespace velmora::desktop
