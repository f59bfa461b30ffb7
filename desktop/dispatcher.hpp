#pragma once

// The pages' command dispatcher: the ACL decides each call, the shell's 25
// commands run as tasks (two inline), and every call answers once: resolved
// with an envelope, rejected with a text, or (plugin commands) granted.

#include <boost/json/value.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_codec.hpp"
#include "desktop/acl.hpp"
#include "desktop/envelope.hpp"
#include "desktop/runtime_state.hpp"

namespace velmora::desktop {

struct ShellCall {
  std::string window;
  std::string origin;
  std::string command;
  boost::json::value args;             // the argument object (null when none)
  std::optional<std::string> raw;      // raw bytes of the call (write_generated_file)
  std::map<std::string, std::string> headers;
};

struct CallOutcome {
  enum class Kind { Resolve, Reject, Granted };
  Kind kind = Kind::Resolve;
  boost::json::value envelope;  // Resolve
  std::string text;             // Reject: the text; Granted: the command name
  GrantScope scope = GrantScope::None;

  static CallOutcome resolve(const Envelope& e) { return {Kind::Resolve, envelope_value(e), {}, GrantScope::None}; }
  static CallOutcome reject(std::string t) { return {Kind::Reject, nullptr, std::move(t), GrantScope::None}; }
};

using CallReply = std::function<void(CallOutcome)>;
using CommandBody = CallOutcome (*)(DesktopRuntimeState&, const ShellCall&);

struct ShellCommand {
  std::string_view name;
  bool inline_run;
  CommandBody body;
};

// The 25 commands, in the order of the command table.
std::span<const ShellCommand> shell_commands();

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Reads the argument `key` of the call as T; the error is the argument
// error that rejects the call. `source` Tree reads it as the parsed value it
// is (array forms that run long, enumeration objects; base/json_reader.hpp).
template <class T>
TextResult<T> command_arg(const ShellCall& call, std::string_view key, json::Source source = json::Source::Text) {
  const boost::json::value* v = nullptr;
  if (call.args.is_object()) v = call.args.get_object().if_contains(key);
  auto prefix = [&] { return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: "; };
  if (!v) {
    if constexpr (is_optional<T>::value) return T{};
    return Failure{prefix() + "command " + call.command + " missing required key " + std::string(key)};
  }
  auto r = json::decode_text<T>(json::write_ordered(*v), source);
  if (!r.ok()) return Failure{prefix() + std::move(r).error()};
  return std::move(r).value();
}

class Dispatcher {
 public:
  explicit Dispatcher(DesktopRuntimeState& state) : state_(state) {}
  ~Dispatcher();

  // Answers through `reply` exactly once, on this thread or a task's.
  void dispatch(ShellCall call, CallReply reply);
  // Waits until no task runs.
  void wait_idle();

 private:
  void run_task(std::function<void()> task);

  DesktopRuntimeState& state_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  // Task threads: an idle one takes the next task; without one a new thread
  // starts, so a long command never holds up another. Idle threads end
  // after a while.
  std::condition_variable work_;
  std::vector<std::function<void()>> queue_;
  int idle_threads_ = 0;
  int threads_ = 0;
  bool stopping_ = false;
};

// Commands of the other modules (declared here, defined beside their Parts).
CallOutcome startup_get_state(DesktopRuntimeState&, const ShellCall&);
CallOutcome startup_start_host(DesktopRuntimeState&, const ShellCall&);
CallOutcome get_desktop_shell_config(DesktopRuntimeState&, const ShellCall&);
CallOutcome check_for_app_update(DesktopRuntimeState&, const ShellCall&);
CallOutcome install_app_update(DesktopRuntimeState&, const ShellCall&);
CallOutcome card_terminal_check(DesktopRuntimeState&, const ShellCall&);
CallOutcome card_terminal_charge(DesktopRuntimeState&, const ShellCall&);
CallOutcome card_terminal_refund(DesktopRuntimeState&, const ShellCall&);
CallOutcome card_terminal_cancel(DesktopRuntimeState&, const ShellCall&);
CallOutcome open_customer_display(DesktopRuntimeState&, const ShellCall&);
CallOutcome close_customer_display(DesktopRuntimeState&, const ShellCall&);
CallOutcome get_customer_display_snapshot(DesktopRuntimeState&, const ShellCall&);
CallOutcome publish_customer_display_snapshot(DesktopRuntimeState&, const ShellCall&);
CallOutcome select_fiscal_certificate(DesktopRuntimeState&, const ShellCall&);
CallOutcome import_fiscal_certificate(DesktopRuntimeState&, const ShellCall&);

// The backend's start-up state as a command relays it (startup_commands.cpp):
// once it reads the folder as a shop in service (login) or a new one being
// set up (needs_init), the shell keeps the folder's secrets from then on
// (the started secret stored, the older password moved, the folder's id
// made at the store's next use); at login, the start's pending passwords
// settled. A refused or partial folder gets nothing.
void note_startup_state(DesktopRuntimeState& state, const Envelope& e);
// BACKEND_NOT_READY while the folder is not in service, after one read of
// the backend's state; none once it is.
std::optional<Envelope> folder_not_in_service(DesktopRuntimeState& state);
// The start's choice among its pending passwords, asked of the backend and
// applied to the store (certificate_import.cpp); kept for a later try when
// it has not chosen yet.
void settle_started_pending_passwords(DesktopRuntimeState& state);
CallOutcome write_generated_file(DesktopRuntimeState&, const ShellCall&);
CallOutcome download_generated_file(DesktopRuntimeState&, const ShellCall&);
CallOutcome resolve_sub_terminal_connection(DesktopRuntimeState&, const ShellCall&);
CallOutcome diagnose_sub_terminal_connection(DesktopRuntimeState&, const ShellCall&);
CallOutcome activate_sub_terminal(DesktopRuntimeState&, const ShellCall&);
CallOutcome list_customer_display_usb_vfd_ports(DesktopRuntimeState&, const ShellCall&);
CallOutcome publish_customer_display_usb_vfd_lines(DesktopRuntimeState&, const ShellCall&);
CallOutcome list_device_printers(DesktopRuntimeState&, const ShellCall&);
CallOutcome execute_device_print(DesktopRuntimeState&, const ShellCall&);
CallOutcome execute_device_html_print(DesktopRuntimeState&, const ShellCall&);

}  // namespace velmora::desktop
