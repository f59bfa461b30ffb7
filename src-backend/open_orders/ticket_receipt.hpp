#pragma once

// The drop-off ticket on thermal paper: the client's copy and, when the
// terminal asks for it, the store copy titled "COPIA TIENDA".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "database/terminal_context.hpp"
#include "orders/model/order_enums.hpp"
#include "print/thermal_document.hpp"
#include "printing/print_targets.hpp"
#include "tables/crud_context.hpp"

namespace velmora::orders {

struct TicketReceiptLine {
  std::string name;
  std::vector<std::string> attributes;  // printable texts, in order
  std::string quantity;                 // canonical decimal texts
  Cents price;
  std::string line_discount_percentage;
  Cents line_total_amount;
  std::optional<std::string> notes;
  std::optional<std::string> delivered_quantity;  // only when above zero
  ItemUnit unit = ItemUnit::Piece;
};

// Deductions of the sale holding the ticket's money.
struct TicketReceiptDeductions {
  Cents discount;
  Cents gift_card;
  Cents client_balance;
};

// Home delivery; without an address the ticket says so alone.
struct TicketHomeDelivery {
  std::optional<std::string> address;
};

struct TicketReceiptData {
  std::string created_at;  // stored UTC timestamp text
  std::vector<TicketReceiptLine> lines;
  std::string piece_count;  // pieces still in the store
  WideCents total_amount;   // the ticket's money, which may pass 64 bits
  WideCents paid_amount;
  WideCents due_amount;
  std::optional<TicketReceiptDeductions> deductions;
  bool total_is_estimate = false;
  bool show_payment_rows = false;
  bool includes_returns = false;
  std::optional<std::string> client_name;
  std::optional<std::string> client_phone;
  std::optional<std::string> delivery_date;  // "YYYY-MM-DD" as stored
  std::optional<std::string> notes;
  std::optional<std::string> terms;  // none when ticket_terms is empty
  std::optional<TicketHomeDelivery> home_delivery;
  std::int64_t ticket_number = 0;
};

inline constexpr std::string_view kStoreCopyTitle = "COPIA TIENDA";

// One copy of the ticket; `entry_text` is the store-local intake time. A
// failure is the text of the paper size, a line amount or the layout.
TextResult<print::ThermalDocument> build_ticket_receipt_document(const TicketReceiptData& data,
                                                                 const printing::TerminalPrintSettings& settings,
                                                                 std::string_view entry_text,
                                                                 std::optional<std::string_view> copy_title);

// One job per copy, in copy order, for the receipt printer of `terminal_id`.
// Settings, printer and time-zone errors pass unchanged; an unreadable
// created_at is RUNTIME_STATE_INVALID; a copy that cannot be built is
// INVALID_INPUT with its text.
Result<std::vector<printing::ThermalPrintJob>> print_ticket_receipt(crud::CrudContext& ctx,
                                                                   const db::TerminalContext& request,
                                                                   std::string_view terminal_id,
                                                                   const TicketReceiptData& data);

}  // namespace velmora::orders
