/*
 * Maps a provider's text to its enum value through the shared enum parser.
 */
#include "orders/model/card_records.hpp"

#include "orders/model/order_enums.hpp"

namespace velmora::orders {

TextResult<PaymentProvider> parse_payment_provider(std::string_view text) {
  return parse_enum_text<PaymentProvider>(text);
}

}  // namespace velmora::orders
