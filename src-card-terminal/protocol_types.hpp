#pragma once

// Records of the bridge's line protocol: requests in, answers out. Their
// JSON forms come from the project's codec (see protocol_json.hpp).


#include <optional>
#include <type_traits>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "base/card_slip.hpp"
#include "base/json_codec.hpp"

namespace velmora::card_terminal {

// The one card-terminal provider, "redsys_tpvpc".
struct RedsysTpvpc {
  std::string merchant_code;
  std::string terminal;
  std::string signing_key;
  std::optional<std::string> port;
  std::optional<std::string> protocol_version;
};
VELMORA_JSON_RECORD(RedsysTpvpc, (), (merchant_code, terminal, signing_key, port, protocol_version))

// A closed set of records told apart by a tag member; converts from each
// alternative.
#define VELMORA_CARD_TAGGED_SET(Name, ...)                                                \
  struct Name {                                                                          \
    using Variant = std::variant<__VA_ARGS__>;                                           \
    Variant value;                                                                       \
    Name() = default;                                                                    \
    template <class T>                                                                   \
      requires(!std::is_same_v<std::decay_t<T>, Name> && std::is_constructible_v<Variant, T &&>) \
    Name(T&& alternative) : value(std::forward<T>(alternative)) {}                       \
  };

// Closed set of providers, tagged by `provider` (its text or its index);
// read and written by the codec of protocol_json.hpp.
VELMORA_CARD_TAGGED_SET(CardTerminalConfig, RedsysTpvpc)

// "redsys_tpvpc", also read as {"redsys_tpvpc":null} (or, buffered, {}).
enum class PaymentProvider { redsys_tpvpc };
VELMORA_JSON_ENUM(PaymentProvider, (redsys_tpvpc, "redsys_tpvpc"))

// Identity of one card payment.
struct PaymentTransaction {
  PaymentProvider provider = PaymentProvider::redsys_tpvpc;
  std::string reference;
};
VELMORA_JSON_RECORD(PaymentTransaction, (), (provider, reference))

struct Charge {
  CardTerminalConfig config;
  std::string amount;
  std::string reference;
};
VELMORA_JSON_RECORD(Charge, (), (config, amount, reference))

struct Refund {
  CardTerminalConfig config;
  std::string amount;
  std::string reference;
  PaymentTransaction original;
};
VELMORA_JSON_RECORD(Refund, (), (config, amount, reference, original))

struct Check {
  CardTerminalConfig config;
};
VELMORA_JSON_RECORD(Check, (), (config))

// Closed set of operations, tagged by `op`: "charge", "refund", "check".
VELMORA_CARD_TAGGED_SET(CardTerminalRequest, Charge, Refund, Check)
VELMORA_JSON_TAGGED(CardTerminalRequest, "op", "charge", "refund", "check")

using velmora::CardOperation;
using velmora::CardSlip;

struct Approved {
  PaymentTransaction transaction;
  CardSlip slip;
};
VELMORA_JSON_RECORD(Approved, (), (transaction, slip))

struct Declined {
  std::string message;
};
VELMORA_JSON_RECORD(Declined, (), (message))

struct Cancelled {};
VELMORA_JSON_RECORD(Cancelled, (), ())

struct NoResponse {};
VELMORA_JSON_RECORD(NoResponse, (), ())

struct Failed {
  std::string code;
};
VELMORA_JSON_RECORD(Failed, (), (code))

struct Ready {};
VELMORA_JSON_RECORD(Ready, (), ())

// Answer of one request, tagged by `outcome`.
VELMORA_CARD_TAGGED_SET(TerminalOutcome, Approved, Declined, Cancelled, NoResponse, Failed, Ready)
VELMORA_JSON_TAGGED(TerminalOutcome, "outcome", "approved", "declined", "cancelled", "no_response", "failed",
                    "ready")

// Failure codes of a "failed" answer.
namespace codes {
inline constexpr const char* kOperationFailed = "CARD_TERMINAL_OPERATION_FAILED";
inline constexpr const char* kNotConfigured = "CARD_TERMINAL_NOT_CONFIGURED";
inline constexpr const char* kLibraryUnavailable = "CARD_TERMINAL_LIBRARY_UNAVAILABLE";
inline constexpr const char* kPinpadNotFound = "CARD_TERMINAL_PINPAD_NOT_FOUND";
inline constexpr const char* kNetworkUnavailable = "CARD_TERMINAL_NETWORK_UNAVAILABLE";
inline constexpr const char* kCredentialsRejected = "CARD_TERMINAL_CREDENTIALS_REJECTED";
inline constexpr const char* kPinpadNotConfigured = "CARD_TERMINAL_PINPAD_NOT_CONFIGURED";
inline constexpr const char* kPortInvalid = "CARD_TERMINAL_PORT_INVALID";
inline constexpr const char* kProtocolVersionInvalid = "CARD_TERMINAL_PROTOCOL_VERSION_INVALID";
inline constexpr const char* kLibraryExpired = "CARD_TERMINAL_LIBRARY_EXPIRED";
inline constexpr const char* kStartFailed = "CARD_TERMINAL_START_FAILED";
inline constexpr const char* kRestartRequired = "CARD_TERMINAL_RESTART_REQUIRED";
}  // namespace codes

inline TerminalOutcome failed(std::string code) { return Failed{std::move(code)}; }

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// The provider configuration of any request.
inline const RedsysTpvpc& tpvpc_config(const CardTerminalRequest& request) {
  return std::visit(
      [](const auto& op) -> const RedsysTpvpc& { return std::get<RedsysTpvpc>(op.config.value); }, request.value);
}

}  // namespace velmora::card_terminal
