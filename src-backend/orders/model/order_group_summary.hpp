/*
 * Carries the state of one order group as a flat record without logic of its own. Derived figures
 * are stored beside the figures they come from, so whoever fills the record has to keep them in
 * agreement. The JSON macro lists the members, and the metadata function declared after it adds
 * their descriptions.
 */
#pragma once

// An order group as the pages receive it: status, payable, money settled and
// due, client and revision.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_codec.hpp"
#include "orders/model/order_enums.hpp"

namespace velmora::orders {

struct OrderGroupSummaryPayload {
  std::int64_t order_group_id = 0;
  std::int64_t revision_order_id = 0;
  std::uint64_t group_revision = 0;
  std::int64_t current_order_id = 0;
  std::optional<std::int64_t> invoice_order_id;
  std::uint64_t invoices_in_force = 0;
  OrderStatus order_status = OrderStatus::Completed;
  std::optional<std::string> cancelled_at;
  PaymentStatus payment_status = PaymentStatus::Unpaid;
  // Each client member is optional on its own, so the presence of one says nothing about the
  // others.
  std::optional<std::int64_t> client_id;
  std::optional<std::string> client_phone;
  std::optional<std::string> client_tax_id;
  std::optional<std::string> client_name;
  std::optional<std::string> client_address;
  std::optional<std::string> client_postal_code;
  std::optional<std::string> client_city;
  std::optional<std::string> client_email;
  Cents percent_discount_amount;
  Cents total_amount;
  Cents refunded_amount;
  Cents paid_cash_amount;
  Cents paid_card_amount;
  // Kept as text, unlike the amounts around it, so it has to be parsed before any arithmetic.
  std::string discount_percentage;
  Cents fixed_discount_amount;
  Cents gift_card_amount_used;
  Cents client_amount_used;
  Cents client_amount_returned;
  // Together with paid_amount this makes up total_amount: with a total of 2000 and 500 still due,
  // paid_amount is 1500.
  Cents amount_due;
  Cents paid_amount;
};
// A member added to the struct has to be added here too, or the JSON will not carry it.
VELMORA_JSON_RECORD(OrderGroupSummaryPayload, (),
                    (order_group_id, revision_order_id, group_revision, current_order_id, invoice_order_id,
                     invoices_in_force, order_status, cancelled_at, payment_status, client_id, client_phone,
                     client_tax_id, client_name, client_address, client_postal_code, client_city, client_email,
                     percent_discount_amount, total_amount, refunded_amount, paid_cash_amount, paid_card_amount,
                     discount_percentage, fixed_discount_amount, gift_card_amount_used, client_amount_used,
                     client_amount_returned, amount_due, paid_amount))

json::RecordMeta velmora_json_record_meta(const OrderGroupSummaryPayload*);

}  // namespace velmora::orders
