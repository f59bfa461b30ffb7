/*
 * Decides whether a shell command may run, runs it and hands the outcome to the caller's reply.
 * The access check comes first: refusals answer at once, plugin grants may have a path or link
 * checked, and the rest are looked up in the command table. Inline commands run on the calling
 * thread; others are queued for detached threads that are added on demand and leave after 30 idle
 * seconds. One mutex guards the queue and its counters, and destruction waits for the tasks, then
 * the threads.
 */
#include "desktop/dispatcher.hpp"

#include <array>
#include <thread>

#include "desktop/platform/paths.hpp"

namespace velmora::desktop {

namespace {

// The flag is inline_run: true keeps the body on the thread that called dispatch, false sends it
// to a worker, where it may overlap with other commands.
constexpr std::array<ShellCommand, 25> kCommands = {{
    {"startup_get_state", false, startup_get_state},
    {"startup_start_host", false, startup_start_host},
    {"get_desktop_shell_config", false, get_desktop_shell_config},
    {"check_for_app_update", false, check_for_app_update},
    {"install_app_update", false, install_app_update},
    {"card_terminal_check", false, card_terminal_check},
    {"card_terminal_charge", false, card_terminal_charge},
    {"card_terminal_refund", false, card_terminal_refund},
    {"card_terminal_cancel", false, card_terminal_cancel},
    {"open_customer_display", false, open_customer_display},
    {"close_customer_display", false, close_customer_display},
    {"get_customer_display_snapshot", false, get_customer_display_snapshot},
    {"publish_customer_display_snapshot", false, publish_customer_display_snapshot},
    {"list_customer_display_usb_vfd_ports", false, list_customer_display_usb_vfd_ports},
    {"publish_customer_display_usb_vfd_lines", false, publish_customer_display_usb_vfd_lines},
    {"list_device_printers", false, list_device_printers},
    {"execute_device_print", false, execute_device_print},
    {"execute_device_html_print", false, execute_device_html_print},
    {"select_fiscal_certificate", true, select_fiscal_certificate},
    {"import_fiscal_certificate", false, import_fiscal_certificate},
    {"write_generated_file", true, write_generated_file},
    {"download_generated_file", false, download_generated_file},
    {"resolve_sub_terminal_connection", false, resolve_sub_terminal_connection},
    {"diagnose_sub_terminal_connection", false, diagnose_sub_terminal_connection},
    {"activate_sub_terminal", false, activate_sub_terminal},
}};

CallOutcome granted_plugin_call(const ShellCall& call, GrantScope scope) {
  std::string_view name = call.command;
  // 15 and 23 are the lengths of the two prefixes, with the bar included.
  if (name.substr(0, 15) == "plugin:updater|" || name.substr(0, 23) == "plugin:global-shortcut|")
    return CallOutcome::reject("Command " + call.command + " is not available on this platform");
  // A missing or non-string argument reads as empty text and then goes through the same scope
  // check as any other.
  auto arg_text = [&](std::string_view key) -> std::string {
    if (!call.args.is_object()) return {};
    auto* v = call.args.get_object().if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  if (scope == GrantScope::DownloadFiles) {
    auto dl = platform::downloads_folder();
    std::string path = arg_text("path");
    if (!dl.ok() || !download_scope_admits(dl.value(), path))
      return CallOutcome::reject("Not allowed to open path " + path);
  } else if (scope == GrantScope::ChatLinks) {
    std::string url = arg_text("url");
    if (!chat_link_scope_admits(url)) return CallOutcome::reject("Not allowed to open url " + url);
  }
  return {CallOutcome::Kind::Granted, nullptr, call.command, scope};
}

}  // namespace

std::span<const ShellCommand> shell_commands() { return kCommands; }

void Dispatcher::dispatch(ShellCall call, CallReply reply) {
  AclDecision d = decide_call(call.command, call.window, call.origin);
  if (d.verdict == AclVerdict::Refused) return reply(CallOutcome::reject(acl_refusal(call.command)));
  if (d.verdict == AclVerdict::Granted) return reply(granted_plugin_call(call, d.scope));
  const ShellCommand* cmd = nullptr;
  for (const auto& c : kCommands)
    if (c.name == call.command) cmd = &c;
  if (!cmd) return reply(CallOutcome::reject("command " + call.command + " not found"));
  if (cmd->inline_run) return reply(cmd->body(state_, call));
  // cmd points into the static table and outlives the task. The call and reply move into the task
  // because dispatch can return before it runs; the reply is then made from the worker thread.
  run_task([this, cmd, call = std::move(call), reply = std::move(reply)] { reply(cmd->body(state_, call)); });
}

void Dispatcher::run_task(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  // Counts queued and executing tasks alike: raised before queueing and lowered after the task has
  // run, so wait_idle cannot return between the two.
  ++running_;
  queue_.push_back(std::move(task));
  // A notified thread counts as idle until it gets the lock back. With one idle thread, a first
  // task makes the size 1 and wakes it; a second one arriving before it has woken makes the size 2
  // and starts a new thread.
  if (queue_.size() <= static_cast<std::size_t>(idle_threads_)) {
    work_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] {
    std::unique_lock l(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_threads_;
        const bool woke =
            work_.wait_for(l, std::chrono::seconds(30), [&] { return !queue_.empty() || stopping_; });
        --idle_threads_;
        if (!woke || queue_.empty()) {
          --threads_;
          idle_.notify_all();
          return;
        }
      }
      auto next = std::move(queue_.front());
      queue_.erase(queue_.begin());
      // The lock is released while the task runs, so other threads can work and the task itself
      // may queue more.
      l.unlock();
      next();
      l.lock();
      if (--running_ == 0) idle_.notify_all();
    }
  }).detach();
}

// The detached threads use this object's members, so it must outlive them all. stopping_ wakes the
// sleeping ones now instead of after their 30 s.
Dispatcher::~Dispatcher() {
  wait_idle();
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_.notify_all();
  idle_.wait(lock, [&] { return threads_ == 0; });
}

void Dispatcher::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace velmora::desktop
