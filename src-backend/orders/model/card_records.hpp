#pragma once

// The card terminal's approval and slip as the pages send them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/card_slip.hpp"
#include "base/json_codec.hpp"

namespace velmora::orders {

enum class PaymentProvider { RedsysTpvpc };
VELMORA_JSON_ENUM(PaymentProvider, (RedsysTpvpc, "redsys_tpvpc"))
// The text stored in `order_payments.provider`.
inline constexpr std::string_view kRedsysProviderText = "redsys_tpvpc";

struct PaymentTransaction {
  PaymentProvider provider = PaymentProvider::RedsysTpvpc;
  std::string reference;
  friend bool operator==(const PaymentTransaction&, const PaymentTransaction&) = default;
};
VELMORA_JSON_RECORD(PaymentTransaction, (), (provider, reference))

using velmora::CardOperation;
using velmora::CardSlip;

// The stored provider text: only "redsys_tpvpc"; else the unknown-variant text.
TextResult<PaymentProvider> parse_payment_provider(std::string_view text);

}  // namespace velmora::orders

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::orders::PaymentTransaction)
