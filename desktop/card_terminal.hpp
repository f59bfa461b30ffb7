#pragma once

// The card-terminal client: the four card commands turn into request lines
// for the bridge program velmora-pos-card-terminal, started at the first card
// operation and kept for the next ones. One exchange at a time; the bridge
// answers each request line with one outcome line.
//
// A charge whose request line reached the bridge is never reported failed or
// cancelled by the shell: a cancel then waits for the terminal's own answer,
// and an answer that does not come in time is "no_response" while the bridge
// is kept (retired) until its late answer, which goes to the shell log.
// Only the shell's exit ends it at once: it answers "cancelled".
//
// An answer the operation cannot have (a check answers "ready" or "failed",
// a charge or refund anything but "ready") is an unreadable answer.
//
// An operation cut short (the exit, a bridge that ends or answers nothing
// readable, a retired bridge ended) is logged with what is known of it:
// the operation, the page's amount and reference, the refunded transaction,
// the merchant code and terminal number, and the outcome the page got; a
// value holding a blank, "=" or a quote is quoted.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_codec.hpp"
#include "src-card-terminal/protocol_json.hpp"
#include "src-card-terminal/protocol_types.hpp"

namespace velmora::desktop {

struct DesktopRuntimeState;

using card_terminal::CardTerminalConfig;
using card_terminal::CardTerminalRequest;
using card_terminal::PaymentTransaction;
using card_terminal::TerminalOutcome;

// The credential entry of the configuration of the last "ready" check.
inline constexpr std::string_view kCardTerminalConfigEntry = "card-terminal-config";

// The configuration as the pages give it: tagged by `provider`, whose only
// value is the text "redsys_tpvpc" (the bridge also takes the index 0).
VELMORA_CARD_TAGGED_SET(ShellCardConfig, card_terminal::RedsysTpvpc)
VELMORA_JSON_TAGGED_NAMED(ShellCardConfig, "CardTerminalConfig", "CardTerminalConfig", "provider", "redsys_tpvpc")

// Arguments of card_terminal_charge / card_terminal_refund; `config` absent
// or null means the stored one.
struct CardTerminalChargePayload {
  std::optional<ShellCardConfig> config;
  std::string amount;
  std::string reference;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(CardTerminalChargePayload, (), (config, amount, reference))

struct CardTerminalRefundPayload {
  std::optional<ShellCardConfig> config;
  std::string amount;
  std::string reference;
  PaymentTransaction original;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(CardTerminalRefundPayload, (), (config, amount, reference, original))

// Lines of the bridge's output, filled by its reader thread.
struct AnswerChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool closed = false;
};

// One started bridge process; the last holder ends its process group.
struct BridgeProcess {
  std::mutex child_mutex;
  pid_t pid = -1;  // -1 once reaped or ended
  std::atomic<bool> cancel_requested{false};
  ~BridgeProcess();
  bool running();  // checks without waiting
};

struct CardTerminalBridge {
  std::shared_ptr<AnswerChannel> answers;
  std::shared_ptr<BridgeProcess> process;
  int input = -1;  // closing it tells the bridge to finish
};

// A bridge whose exchange timed out, kept until its late answer.
struct RetiredBridge {
  CardTerminalBridge bridge;
  std::string operation;  // its operation as the log names it
  bool check = false;     // a check, not a charge or refund
  std::mutex input_mutex;
  void close_input();
};

struct CardTerminalLimits {
  std::chrono::milliseconds answer{90000};
  std::chrono::milliseconds retired_wait{120000};
};
// VELMORA_DESKTOP_CARD_ANSWER_LIMIT_MS and _RETIRED_WAIT_MS (tests) shorten them.
CardTerminalLimits card_terminal_limits();

class CardTerminalClient {
 public:
  ~CardTerminalClient();
  // One exchange, starting the bridge when needed; every failure is an outcome.
  TerminalOutcome run(DesktopRuntimeState& state, const CardTerminalRequest& request);
  // Ends an exchange whose request line is not written yet; later ones wait
  // for the terminal's answer.
  void cancel();
  // Exit-time stop: never waits for a running exchange. It ends the
  // exchange's bridge (the exchange answers "cancelled"), and every later
  // exchange answers "cancelled" without starting one.
  void stop(int log_fd);
  // Ends the bridge kept for later operations, once no exchange runs.
  void end_kept_bridge();

  // Tests: runs after the exchange is registered, before its line is written.
  std::function<void()> before_write;

 private:
  void discard_running();
  void end_retired(int log_fd);
  void retire(int log_fd, std::string operation, bool check);

  std::mutex running_mutex_;
  std::optional<CardTerminalBridge> running_;
  std::mutex exchange_mutex_;
  std::shared_ptr<BridgeProcess> exchange_;
  std::string exchange_operation_;  // the exchange's operation as the log names it
  bool written_ = false;
  std::atomic<bool> stopping_{false};  // set under exchange_mutex_
  std::mutex retired_mutex_;
  std::shared_ptr<RetiredBridge> retired_;
};

CardTerminalClient& card_terminal_client(DesktopRuntimeState& state);

// Reads an answer line; the error is the reader's text.
TextResult<TerminalOutcome> read_terminal_outcome(std::string_view line);

}  // namespace velmora::desktop
