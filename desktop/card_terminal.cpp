/*
 * Runs card terminal operations for the page through a helper process, the bridge, which takes one
 * JSON line per request on its standard input and answers with lines on its output. A command
 * picks the given or stored configuration and calls `run`, which handles one operation at a time,
 * starts or reuses the bridge, writes the request and waits for the answer that a reader thread
 * queues in an `AnswerChannel`. `cancel` and `stop` reach a running exchange through
 * `exchange_mutex_` alone, since `run` holds `running_mutex_` throughout. A bridge that misses the
 * limit is retired: it may still finish, and its late answer goes to the log.
 */
#include "desktop/card_terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/log.hpp"
#include "base/text.hpp"
#include "desktop/dispatcher.hpp"
#include "desktop/platform/paths.hpp"
#include "desktop/platform/process.hpp"
#include "desktop/runtime_state.hpp"
#include "desktop/shell_log.hpp"

namespace velmora::desktop {

namespace ct = card_terminal;

namespace {

// The line is built whole so that a single fwrite carries it: stdio locks the stream per call, so
// output from another thread cannot split it.
void error_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The -1 makes a second close do nothing. Without it a repeated call could close an unrelated
// descriptor that has since got the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe may take part of the data: of 300 bytes, a first write of 200 leaves `off` at 200 and the
// next call sends the last 100. False means at least the last byte was not accepted.
bool write_all(int fd, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// The variable is read as whole milliseconds, so "1500" gives 1.5 s; an empty text keeps the
// fallback.
std::chrono::milliseconds env_ms(const char* name, std::chrono::milliseconds fallback) {
  const std::string v = platform::env_text(name);
  if (v.empty()) return fallback;
  return std::chrono::milliseconds(std::atoll(v.c_str()));
}

// Lines of the bridge's output until it ends or a line is not UTF-8.
void read_answers(int fd, std::shared_ptr<AnswerChannel> channel) {
  // Holds what has been read but not yet ended by a line feed. After a read of "ab\ncd", "ab" is
  // queued and the erase below leaves "cd" for the next read to complete. A tail without a line
  // feed when the output ends is dropped.
  std::string pending;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    bool bad = false;
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!is_valid_utf8(line)) {
        bad = true;
        break;
      }
      // Locked per line, and never across the blocking read, so a waiting `next_line` can take a
      // line as soon as it is queued.
      std::lock_guard lock(channel->mutex);
      channel->lines.push_back(std::move(line));
      channel->changed.notify_all();
    }
    if (bad) break;
    pending.erase(0, start);
  }
  ::close(fd);
  // Set after the last line is queued, on every way out of the loop. A waiter without a limit
  // depends on it to wake when the bridge ends without answering.
  std::lock_guard lock(channel->mutex);
  channel->closed = true;
  channel->changed.notify_all();
}

enum class Wait { Line, Closed, TimedOut };

// The next line; `limit` empty waits until one comes or the output ends.
Wait next_line(AnswerChannel& channel, std::optional<std::chrono::milliseconds> limit, std::string& line) {
  std::unique_lock lock(channel.mutex);
  auto ready = [&] { return !channel.lines.empty() || channel.closed; };
  if (limit) {
    // The predicate is tested once more at the limit, so a line that is queued by then counts as
    // an answer and not as a time-out.
    if (!channel.changed.wait_for(lock, *limit, ready)) return Wait::TimedOut;
  } else {
    channel.changed.wait(lock, ready);
  }
  // Queued lines go first: `Closed` is returned when the channel is closed and nothing is left in
  // it, so an answer written just before the bridge ended is still delivered.
  if (channel.lines.empty()) return Wait::Closed;
  line = std::move(channel.lines.front());
  channel.lines.pop_front();
  return Wait::Line;
}

TextResult<CardTerminalBridge> start_bridge() {
  auto resources = platform::resource_folder();
  if (!resources.ok()) return Failure{std::move(resources).error()};
  const std::string program =
      (std::filesystem::path(resources.value()) / "card-terminal-runtime" / "velmora-pos-card-terminal").string();
  int out[2];
  // Close-on-exec keeps both ends out of the shell's other children. A copy of the write end in
  // one of them would hold the output open after the bridge ended, and the reader would not see
  // its end.
  if (::pipe2(out, O_CLOEXEC) != 0) return Failure{std::string(std::strerror(errno))};
  // The shell's own copy of the write end is closed right after the spawn, whether it worked or
  // not; while it stayed open, `read_answers` could not reach the end of the output.
  auto child = platform::spawn_child(platform::SpawnSpec{program, {}, out[1], -1});
  ::close(out[1]);
  if (!child.ok()) {
    ::close(out[0]);
    return Failure{program + ": " + std::move(child).error()};
  }
  CardTerminalBridge bridge;
  bridge.process = std::make_shared<BridgeProcess>();
  bridge.process->pid = child.value().pid;
  bridge.input = child.value().stdin_fd;
  bridge.answers = std::make_shared<AnswerChannel>();
  // The reader owns the read end and closes it. It shares the channel, so it can outlive the
  // `CardTerminalBridge` that started it.
  std::thread(read_answers, out[0], bridge.answers).detach();
  return bridge;
}

// May be called repeatedly for one process, as `stop` and `run` both do when an exit cuts an
// exchange short: the first call sets `pid` to -1 and later ones kill nothing. The mark set first
// keeps `run` from reusing the bridge.
void terminate_bridge(BridgeProcess& process) {
  process.cancel_requested = true;
  std::lock_guard lock(process.child_mutex);
  if (process.pid > 0) platform::kill_child_group(process.pid);
  process.pid = -1;
}

std::string outcome_name(const TerminalOutcome& o) {
  // Indexed by the alternative's position in the `TerminalOutcome` variant (3 is "no_response"),
  // so the two orders must change together.
  static constexpr const char* kNames[] = {"approved", "declined", "cancelled", "no_response", "failed", "ready"};
  return kNames[o.value.index()];
}

// A check is answered "ready" or "failed"; a charge or refund anything but "ready".
bool fits_operation(bool check, const TerminalOutcome& outcome) {
  if (std::holds_alternative<ct::Failed>(outcome.value)) return true;
  // Both sides must agree. Declined for a charge is false == false, which fits; Approved for a
  // check is true == false, which does not.
  return check == std::holds_alternative<ct::Ready>(outcome.value);
}

// Longest reason for an unreadable answer in the log.
constexpr std::size_t kReasonLogBytes = 256;

// A log value: escaped, cut at 64 bytes, and quoted (its quotes behind a
// backslash) when it holds a blank, "=" or a quote.
std::string log_value(std::string_view text) {
  // The cut comes before the quoting, so a closing quote is never cut off; the quoted value can be
  // longer than the cut for that reason. An escaped text a=b comes out as "a=b" with its quotes.
  std::string escaped = logging::escape_field_value(text, 64);
  if (escaped.find_first_of(" =\"") == std::string::npos) return escaped;
  std::string out = "\"";
  for (char c : escaped) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The shell-log line of an answer that came after the limit: the terminal's
// own transaction reference and amount when it carries them; no slip text.
// An answer the operation cannot have is "invalid".
std::string late_answer_line(std::string_view line, bool check) {
  auto o = read_terminal_outcome(line);
  // The order matters: `o.value()` is read once `o.ok()` holds, here and in every use of `fits`
  // below.
  const bool fits = o.ok() && fits_operation(check, o.value());
  std::string reference, amount;
  if (fits)
    if (const auto* a = std::get_if<ct::Approved>(&o.value().value)) {
      reference = a->transaction.reference;
      amount = a->slip.amount;
    }
  return "card terminal answer after time-out: outcome=" + (fits ? outcome_name(o.value()) : std::string("invalid")) +
         " reference=" + log_value(reference) + " amount=" + log_value(amount);
}

// What the log can match with the terminal's slip: the operation, the page's
// amount and reference (as log values), the refunded transaction and the
// terminal's merchant code and number; never the signing key.
std::string operation_line(const CardTerminalRequest& request) {
  // The text starts with "op=" and the operation, followed by a blank; `run` cuts it at that first
  // blank to name the operation in an error.
  const auto& config = ct::tpvpc_config(request);
  std::string out = std::visit(ct::Overloaded{
                                   [&](const ct::Charge& c) {
                                     return "op=charge amount=" + log_value(c.amount) + " reference=" +
                                            log_value(c.reference);
                                   },
                                   [&](const ct::Refund& r) {
                                     return "op=refund amount=" + log_value(r.amount) + " reference=" +
                                            log_value(r.reference) + " original=" + log_value(r.original.reference);
                                   },
                                   [](const ct::Check&) { return std::string("op=check"); },
                               },
                               request.value);
  return out + " merchant_code=" + log_value(config.merchant_code) + " terminal=" + log_value(config.terminal);
}

}  // namespace

// An answer line as read: the variants without members step over others.
struct AnswerCancelled {
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(AnswerCancelled, (), ())
struct AnswerNoResponse {
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(AnswerNoResponse, (), ())
struct AnswerReady {
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(AnswerReady, (), ())
VELMORA_CARD_TAGGED_SET(AnswerLine, ct::Approved, ct::Declined, AnswerCancelled, AnswerNoResponse, ct::Failed,
                        AnswerReady)
VELMORA_JSON_TAGGED(AnswerLine, "outcome", "approved", "declined", "cancelled", "no_response", "failed", "ready")

CardTerminalLimits card_terminal_limits() {
  CardTerminalLimits l;
  l.answer = env_ms("VELMORA_DESKTOP_CARD_ANSWER_LIMIT_MS", l.answer);
  l.retired_wait = env_ms("VELMORA_DESKTOP_CARD_RETIRED_WAIT_MS", l.retired_wait);
  return l;
}

BridgeProcess::~BridgeProcess() {
  // Reached when the last share of the process goes, so dropping a bridge that still runs ends its
  // process group too. After `terminate_bridge` or a seen exit `pid` is -1 and nothing is killed.
  if (pid > 0) platform::kill_child_group(pid);
}

bool BridgeProcess::running() {
  std::lock_guard lock(child_mutex);
  if (pid <= 0) return false;
  auto st = platform::poll_child(pid);
  if (st.state == platform::ChildState::Running) return true;
  // Cleared once the exit is seen, because the system may give the number to another process,
  // which a later group kill would then hit. A failed poll keeps `pid`, so the bridge can still be
  // killed.
  if (st.state == platform::ChildState::Exited) pid = -1;
  return false;
}

void RetiredBridge::close_input() {
  // The retiring thread, `end_retired` and the client's destructor may each close this input; the
  // lock and the -1 left by `close_fd` let just one of them do it.
  std::lock_guard lock(input_mutex);
  close_fd(bridge.input);
}

TextResult<TerminalOutcome> read_terminal_outcome(std::string_view line) {
  // Values are never quoted: the message goes to the log, the slip must not.
  json::Reader r(line);
  json::SecretScope unquoted(r, true);
  r.show_variant_texts(true);
  r.set_source(json::Source::Buffered);  // members of a line tagged by `outcome`
  AnswerLine read;
  // Text after the record makes the line unreadable as well, not just a bad record. That case may
  // leave the reader without an error, so a general one is set before it is displayed.
  if (!json::codec<AnswerLine>::read(r, read) || !r.end_document()) {
    if (!r.failed()) r.fail("invalid value");
    return Failure{json::display(r.error())};
  }
  // The three member-less answer types serve the reading alone and become their `ct` counterparts
  // here; the other alternatives are `ct` types already and are moved through.
  return std::visit(
      [](auto&& alternative) -> TerminalOutcome {
        using A = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<A, AnswerCancelled>) return ct::Cancelled{};
        else if constexpr (std::is_same_v<A, AnswerNoResponse>) return ct::NoResponse{};
        else if constexpr (std::is_same_v<A, AnswerReady>) return ct::Ready{};
        else return std::move(alternative);
      },
      std::move(read.value));
}

CardTerminalClient::~CardTerminalClient() {
  if (running_) close_fd(running_->input);
  // The retiring thread may still hold this bridge, hence the locked close; the running bridge has
  // no such second user of its input.
  if (retired_) retired_->close_input();
}

// Drops the client's share of the process. A caller that wants to terminate it afterwards must
// have taken its own share first, or the reset may already have destroyed it.
void CardTerminalClient::discard_running() {
  if (!running_) return;
  close_fd(running_->input);
  running_.reset();
}

void CardTerminalClient::retire(int log_fd, std::string operation, bool check) {
  auto retired = std::make_shared<RetiredBridge>();
  // Moves the whole bridge out, so the next `run` starts a new one while this one may still be
  // finishing with the terminal.
  retired->bridge = std::move(*running_);
  retired->operation = std::move(operation);
  retired->check = check;
  running_.reset();
  {
    std::lock_guard lock(retired_mutex_);
    // The slot is empty here, as `run` calls `end_retired` before each operation. The lock is for
    // `stop`, which reads the slot without `running_mutex_`.
    retired_ = retired;
  }
  // Waits for the late answer (or the bridge's end), then lets it finish.
  std::thread([retired, log_fd] {
    std::string line;
    // No limit applies: the wait ends with a line or with the end of the bridge's output, which a
    // kill by `end_retired` or `stop` also brings about.
    if (next_line(*retired->bridge.answers, std::nullopt, line) == Wait::Line)
      write_shell_log_warning(log_fd, late_answer_line(line, retired->check));
    retired->close_input();
  }).detach();
}

void CardTerminalClient::end_retired(int log_fd) {
  std::shared_ptr<RetiredBridge> retired;
  {
    std::lock_guard lock(retired_mutex_);
    // Taking the bridge out of the slot leaves it to one caller: either this one or `stop` ends it
    // and logs that, not both.
    retired = std::move(retired_);
  }
  if (!retired) return;
  const auto deadline = std::chrono::steady_clock::now() + card_terminal_limits().retired_wait;
  while (retired->bridge.process->running()) {
    // A `stop` that comes after the slot was emptied cannot find this bridge, so its interruption
    // is logged and its process ended here.
    if (stopping_) {
      write_shell_log_warning(log_fd,
                              "card terminal operation interrupted at exit: " + retired->operation + " outcome=no_response");
      terminate_bridge(*retired->bridge.process);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      write_shell_log_warning(log_fd, "card terminal bridge ended with an operation unfinished: " + retired->operation);
      terminate_bridge(*retired->bridge.process);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  retired->close_input();
}

TerminalOutcome CardTerminalClient::run(DesktopRuntimeState& state, const CardTerminalRequest& request) {
  // Held until the outcome is known, so a second operation waits its turn and `running_` changes
  // under this lock.
  std::lock_guard running_lock(running_mutex_);
  // Before anything new starts, the bridge of a timed-out operation gets `retired_wait` to end by
  // itself and is then killed, so two bridges do not work the terminal at once.
  end_retired(state.log_fd);
  if (stopping_) return ct::Cancelled{};
  // A bridge left by an earlier operation is reused while it runs and carries no cancel mark;
  // otherwise a new one is started below.
  if (running_ && (running_->process->cancel_requested || !running_->process->running())) discard_running();
  if (!running_) {
    auto started = start_bridge();
    if (!started.ok()) {
      error_line("card terminal helper failed to start: " + started.error());
      return ct::failed(ct::codes::kStartFailed);
    }
    running_ = std::move(started).value();
  }
  // An own share, so the process can still be terminated after `discard_running` has emptied
  // `running_`.
  std::shared_ptr<BridgeProcess> process = running_->process;
  std::string operation = operation_line(request);
  const bool check = std::holds_alternative<ct::Check>(request.value);
  {
    std::lock_guard lock(exchange_mutex_);
    exchange_ = process;
    exchange_operation_ = operation;
    written_ = false;
  }
  auto unregister = [&] {
    std::lock_guard lock(exchange_mutex_);
    exchange_.reset();
    written_ = false;
  };
  // Called with the exchange registered, `written_` false and `exchange_mutex_` free, so a cancel
  // made during it still takes effect.
  if (before_write) before_write();
  const std::string line = json::write_ordered(json::encode(request)) + "\n";
  {
    std::lock_guard lock(exchange_mutex_);
    // The point of no return. `cancel` and `stop` set their marks under the same lock, so either
    // the mark is seen here and nothing is sent, or `written_` is true first and a cancel no
    // longer has an effect.
    if (!process->cancel_requested && !stopping_) written_ = true;
  }
  if (!written_) {  // a cancel came first: nothing reached the terminal
    unregister();
    discard_running();
    terminate_bridge(*process);
    return ct::Cancelled{};
  }
  // The line feed is the last byte, so after a failed write the bridge has not received a whole
  // request line. That is why a failed start is answered and not "no_response".
  if (!write_all(running_->input, line)) {
    unregister();
    discard_running();
    terminate_bridge(*process);
    if (stopping_) return ct::Cancelled{};
    return ct::failed(ct::codes::kStartFailed);
  }
  std::string answer;
  const Wait waited = next_line(*running_->answers, card_terminal_limits().answer, answer);
  // From here on `cancel` and `stop` no longer find this exchange; a late cancel cannot mark a
  // bridge that is kept for the next operation.
  unregister();
  if (waited == Wait::TimedOut && !stopping_) {
    // The bridge is not killed at the limit, since the terminal may still complete the operation;
    // the page is told that no response came.
    retire(state.log_fd, std::move(operation), check);
    return ct::NoResponse{};
  }
  if (waited == Wait::Line) {
    auto outcome = read_terminal_outcome(answer);
    // The one way out after the write that keeps the bridge for the next operation. An "approved"
    // answer to a check fails the test and is logged as "outcome approved does not answer
    // op=check".
    if (outcome.ok() && fits_operation(check, outcome.value())) return std::move(outcome).value();
    // The reason goes to the log before the cut line, escaped and bounded.
    const std::string reason =
        "card terminal helper answered an invalid outcome: " +
        (outcome.ok() ? "outcome " + outcome_name(outcome.value()) + " does not answer " +
                            operation.substr(0, operation.find(' '))
                      : outcome.error());
    error_line(reason);
    write_shell_log_warning(state.log_fd, logging::escape_field_value(reason, kReasonLogBytes));
  }
  // Reached when the bridge closed its output, answered unusably or was ended by `stop`. Its state
  // is unknown by then, so it is not used again.
  discard_running();
  terminate_bridge(*process);
  // The exit-time stop ended the bridge: the exchange was cancelled.
  if (stopping_) return ct::Cancelled{};
  const char* cut = waited == Wait::Line ? "card terminal answer unreadable: "
                                         : "card terminal bridge ended during the operation: ";
  write_shell_log_warning(state.log_fd, cut + operation + " outcome=no_response");
  return ct::NoResponse{};
}

void CardTerminalClient::cancel() {
  std::lock_guard lock(exchange_mutex_);
  // Once the request may have reached the terminal a cancel is ignored, and the operation answers
  // with whatever the terminal decides.
  if (exchange_ && !written_) exchange_->cancel_requested = true;
}

void CardTerminalClient::stop(int log_fd) {
  {
    std::lock_guard lock(exchange_mutex_);
    // Set under `exchange_mutex_`, so a `run` that has not yet passed its write decision sees it
    // and sends nothing.
    stopping_ = true;
    if (exchange_) {
      if (written_)
        write_shell_log_warning(log_fd,
                                "card terminal operation interrupted at exit: " + exchange_operation_ + " outcome=cancelled");
      // The kill closes the bridge's output, which wakes the `run` waiting in `next_line`; it
      // finds `stopping_` set and answers cancelled.
      terminate_bridge(*exchange_);
    }
  }
  {
    std::shared_ptr<RetiredBridge> retired;
    {
      std::lock_guard lock(retired_mutex_);
      retired = std::move(retired_);
    }
    if (retired && retired->bridge.process->running()) {
      // The outcome is "no_response" here because that is what the page was already told when this
      // operation timed out.
      write_shell_log_warning(log_fd,
                              "card terminal operation interrupted at exit: " + retired->operation + " outcome=no_response");
      terminate_bridge(*retired->bridge.process);
    }
  }
  // Tried and not waited for: a `run` in progress holds this lock and cleans up its own bridge,
  // and waiting for it would hold up the exit.
  std::unique_lock running_lock(running_mutex_, std::try_to_lock);
  if (!running_lock.owns_lock() || !running_) return;
  CardTerminalBridge bridge = std::move(*running_);
  running_.reset();
  close_fd(bridge.input);
  // An idle bridge sees the end of its input and gets up to 20 × 50 ms = 1 s to leave by itself
  // before it is killed.
  for (int i = 0; i < 20 && bridge.process->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  terminate_bridge(*bridge.process);
}

void CardTerminalClient::end_kept_bridge() {
  // Waits for a running operation to finish, so it must not be called while this thread is inside
  // `run`.
  std::lock_guard lock(running_mutex_);
  if (!running_) return;
  std::shared_ptr<BridgeProcess> process = running_->process;
  discard_running();
  terminate_bridge(*process);
}

CardTerminalClient& card_terminal_client(DesktopRuntimeState& state) {
  std::call_once(state.card_terminal_once, [&] { state.card_terminal = std::make_shared<CardTerminalClient>(); });
  return *state.card_terminal;
}

// ---- commands ------------------------------------------------------------

namespace {

// The given configuration, else the stored one.
std::optional<CardTerminalConfig> config_or_stored(DesktopRuntimeState& state,
                                                   const std::optional<ShellCardConfig>& given) {
  if (given) return CardTerminalConfig{std::get<ct::RedsysTpvpc>(given->value)};
  if (!state.credentials) return std::nullopt;
  auto stored = state.credentials->read(kCardTerminalConfigEntry);
  // A failed read, an absent entry and a text that does not decode all give no configuration,
  // which the commands answer as not configured.
  if (!stored.ok() || !stored.value()) return std::nullopt;
  auto config = json::decode_text<ShellCardConfig>(*stored.value());
  if (!config.ok()) return std::nullopt;
  return CardTerminalConfig{std::get<ct::RedsysTpvpc>(config.value().value)};
}

// Page arguments are parsed values.
template <class T>
TextResult<T> card_arg(const ShellCall& call, std::string_view key) {
  return command_arg<T>(call, key, json::Source::Tree);
}

// Declined and failed outcomes resolve the call too; the page tells them apart by the outcome in
// the envelope.
CallOutcome answer(const TerminalOutcome& outcome) { return CallOutcome::resolve(ok_envelope(json::encode(outcome))); }

CallOutcome not_configured() { return answer(ct::failed(ct::codes::kNotConfigured)); }

// Stores a checked configuration for the charges and reads it back; the
// store's reason when it is not kept.
std::optional<std::string> keep_config(DesktopRuntimeState& state, const CardTerminalConfig& config) {
  if (!state.credentials) return std::string("no credential store");
  const std::string text = json::write_ordered(json::encode(config));
  auto stored = state.credentials->write(kCardTerminalConfigEntry, text);
  if (!stored.ok()) return stored.error();
  auto back = state.credentials->read(kCardTerminalConfigEntry);
  if (!back.ok()) return back.error();
  // Compared as text, so an entry that reads back changed in any byte counts as not kept.
  if (!back.value() || *back.value() != text) return std::string("it could not be read back from the credential store");
  return std::nullopt;
}

template <class F>
CallOutcome exchange(DesktopRuntimeState& state, const CardTerminalRequest& request, F&& after) {
  try {
    TerminalOutcome outcome = card_terminal_client(state).run(state, request);
    // Runs inside the try, so an exception from `after` also becomes a COMMAND_FAILED answer.
    after(outcome);
    return answer(outcome);
  } catch (const std::exception& e) {
    return CallOutcome::resolve(device_command_error("COMMAND_FAILED", "设备操作失败，请重试", 500, e.what()));
  }
}

}  // namespace

CallOutcome card_terminal_check(DesktopRuntimeState& state, const ShellCall& call) {
  auto given = card_arg<std::optional<ShellCardConfig>>(call, "config");
  if (!given.ok()) return CallOutcome::reject(std::move(given).error());
  auto config = config_or_stored(state, given.value());
  if (!config) return not_configured();
  std::optional<std::string> not_kept;
  CallOutcome out = exchange(state, ct::Check{*config}, [&](const TerminalOutcome& outcome) {
    // Stored only if the page gave the configuration and the terminal answered ready: a failed
    // check leaves the stored entry as it was, and a check of the stored one writes nothing.
    if (!given.value() || !std::holds_alternative<ct::Ready>(outcome.value)) return;
    not_kept = keep_config(state, *config);
  });
  if (!not_kept) return out;
  // The charges would not have this configuration: neither is its bridge kept.
  card_terminal_client(state).end_kept_bridge();
  const std::string text = "the card terminal configuration could not be kept: " + *not_kept;
  write_shell_log_warning(state.log_fd, logging::escape_field_value(text, kReasonLogBytes));
  // The page gets the full reason, while the log line above is escaped and cut.
  return CallOutcome::reject(text);
}

CallOutcome card_terminal_charge(DesktopRuntimeState& state, const ShellCall& call) {
  auto payload = card_arg<CardTerminalChargePayload>(call, "payload");
  if (!payload.ok()) return CallOutcome::reject(std::move(payload).error());
  auto& p = payload.value();
  // A configuration given with the payload serves this charge alone; it is not stored.
  auto config = config_or_stored(state, p.config);
  if (!config) return not_configured();
  return exchange(state, ct::Charge{*config, p.amount, p.reference}, [](const TerminalOutcome&) {});
}

CallOutcome card_terminal_refund(DesktopRuntimeState& state, const ShellCall& call) {
  auto payload = card_arg<CardTerminalRefundPayload>(call, "payload");
  if (!payload.ok()) return CallOutcome::reject(std::move(payload).error());
  auto& p = payload.value();
  auto config = config_or_stored(state, p.config);
  if (!config) return not_configured();
  // `original` carries the transaction being refunded, while `reference` belongs to the refund
  // itself.
  return exchange(state, ct::Refund{*config, p.amount, p.reference, p.original}, [](const TerminalOutcome&) {});
}

CallOutcome card_terminal_cancel(DesktopRuntimeState& state, const ShellCall&) {
  // Does not wait behind a running operation. It resolves whether or not there was something to
  // cancel; a cancelled charge reports that through its own call.
  card_terminal_client(state).cancel();
  return CallOutcome::resolve(ok_envelope(nullptr));
}

}  // namespace velmora::desktop
