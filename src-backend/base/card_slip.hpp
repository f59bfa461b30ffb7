/*
 * Holds a card slip as plain data and describes it to the JSON codec in three places: the names of
 * the enum values, the member list of the record, and doc texts for some members. They refer to
 * the struct's fields by name, so renaming or adding a field means changing them along with it.
 */
#pragma once

// The slip of an approved card operation: written by the card-terminal
// bridge, sent back by the pages with the receipts that print it.

#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"

namespace velmora {

enum class CardOperation { sale, refund };
VELMORA_JSON_ENUM(CardOperation, (sale, "sale"), (refund, "refund"))

// Members in written order.
struct CardSlip {
  CardOperation operation = CardOperation::sale;
  std::string amount;
  std::string merchant_code;
  std::string terminal_number;
  std::string order_number;
  // An optional tells a value that was not given from an empty text; the plain strings before it
  // cannot.
  std::optional<std::string> invoice;
  std::optional<std::string> card_brand;
  std::optional<std::string> card_label;
  std::optional<std::string> rate_type;
  std::optional<std::string> customer_pan;
  std::optional<std::string> merchant_pan;
  std::optional<std::string> cardholder;
  std::optional<std::string> expiry;
  std::optional<std::string> authorization_code;
  std::optional<std::string> aid;
  std::optional<std::string> transaction_number;
  std::optional<std::string> arc;
  std::optional<std::string> occurred_at;
  std::vector<std::string> literals;
  std::optional<std::string> verification_text;
  // The flags start false, so a slip built without setting them claims neither PIN verification
  // nor any relief from printing copies.
  bool pin_verified = false;
  bool customer_copy_only = false;
  bool receipt_optional = false;
  bool contactless = false;
};
// Lists the fields in the same order as the struct declares them; keep both in step when one is
// added or moved.
VELMORA_JSON_RECORD(CardSlip, (),
                    (operation, amount, merchant_code, terminal_number, order_number, invoice, card_brand, card_label,
                     rate_type, customer_pan, merchant_pan, cardholder, expiry, authorization_code, aid,
                     transaction_number, arc, occurred_at, literals, verification_text, pin_verified,
                     customer_copy_only, receipt_optional, contactless))

inline json::RecordMeta velmora_json_record_meta(const CardSlip*) {
  // The array is static, so it outlives the call that hands it out. Each entry names its member as
  // text, which must match the field's spelling.
  static constexpr json::MemberMeta m[] = {
      {.member = "invoice", .doc = "The merchant reference the operation was sent with."},
      {.member = "rate_type", .doc = "`CRED` or `DEB`."},
      {.member = "expiry", .doc = "Printed only for the card brands whose receipts require it."},
      {.member = "literals", .doc = "Texts every copy prints, in order."},
      {.member = "verification_text", .doc = "The text that replaces the signature box when the cardholder was verified."},
      {.member = "customer_copy_only", .doc = "The cardholder signed on the device: only the customer copy is required."},
      {.member = "receipt_optional", .doc = "No copy is required."}};
  return {.members = m};
}

}  // namespace velmora
