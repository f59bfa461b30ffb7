/*
 * Gives a new document its store-local order_id and an invoice number made of series, class and
 * sequence. issue_invoice_number first moves the store's counter on through next_order_id, then
 * settles the class with invoice_class_code, and last takes one more than the highest sequence
 * found for that prefix in the queried stores. The number itself is not stored here, so it moves
 * on only once the caller has written the document.
 */
#include "orders/ledger/invoice_numbering.hpp"

#include <fmt/format.h>

#include "base/error_catalogue.hpp"
#include "base/text.hpp"
#include "orders/model/invoice_series.hpp"
#include "orders/reads/document_links.hpp"
#include "shop/settings_kv.hpp"
#include "tables/rows/order_sequence.hpp"
#include "tables/rows/store_locations.hpp"

namespace velmora::orders {
namespace {

constexpr std::int64_t kLastSequence = 9'999'999;
constexpr std::size_t kMaxNumberChars = 60;

// The row holds the last id given out, not the next free one: a counter at 7 becomes 8 and 8 is
// returned. A store with no row gets one that starts at 1.
Result<std::int64_t> next_order_id(crud::CrudContext& ctx, std::string_view location_name, const UtcClock& clock) {
  rows::order_sequence_Key key{std::string(location_name)};
  VELMORA_ASSIGN_OR_RETURN(auto sequence, rows::get_order_sequence_row(ctx, key));
  if (!sequence) {
    rows::order_sequence_Changes row;
    row.location_name = std::string(location_name);
    row.current_order_id = 1;
    VELMORA_TRY(rows::insert_order_sequence_row(ctx, std::move(row)));
    return std::int64_t{1};
  }
  std::int64_t next = 0;
  if (__builtin_add_overflow(sequence->current_order_id, 1, &next))
    return db_unavailable("order sequence exceeds the integer range");
  rows::order_sequence_Patch patch;
  patch.current_order_id = next;
  patch.updated_at = now_sql_seconds(clock);
  VELMORA_TRY(rows::update_order_sequence_row(ctx, key, std::move(patch)));
  return next;
}

}  // namespace

// A found source outranks the conversion flag, so a full document with both is R4 and not F3.
std::string_view invoice_class_code(InvoiceType type, bool source_found, bool conversion) {
  switch (type) {
    case InvoiceType::Simplified:
      return "F2";
    case InvoiceType::Full:
      if (source_found) return "R4";
      return conversion ? "F3" : "F1";
    case InvoiceType::Refund:
    case InvoiceType::Adjustment:
      return source_found ? "R1" : "R5";
  }
  return "F2";
}

Result<IssuedInvoiceNumber> issue_invoice_number(crud::CrudContext& ctx, std::string_view location_name,
                                                 InvoiceType type, std::optional<std::int64_t> source_order_id,
                                                 bool conversion, const UtcClock& clock,
                                                 crud::ReferenceChecks* store_checked) {
  // The counter is already written when a later step fails, so the id is given back only if the
  // caller rolls its transaction back.
  VELMORA_ASSIGN_OR_RETURN(std::int64_t order_id, next_order_id(ctx, location_name, clock));
  VELMORA_ASSIGN_OR_RETURN(std::string series, require_store_setting(ctx, location_name, "invoice_series"));
  std::optional<std::int64_t> source;
  if (type != InvoiceType::Simplified) source = source_order_id;
  VELMORA_ASSIGN_OR_RETURN(auto invoice, find_full_invoice_for_new_document(ctx, location_name, type, order_id, source));
  std::string prefix = fmt::format("{}-{}", series, invoice_class_code(type, invoice.has_value(), conversion));

  VELMORA_ASSIGN_OR_RETURN(auto stores, rows::query_store_locations_rows(ctx, crud::RowQuery{}));
  std::int64_t highest = 0;
  for (const auto& store : stores) {
    VELMORA_ASSIGN_OR_RETURN(std::int64_t issued, last_invoice_sequence(ctx, store.location_name, prefix));
    highest = std::max(highest, issued);
    if (store_checked && store.location_name == location_name) VELMORA_TRY(crud::vouch_for_row(*store_checked, store));
  }
  // This must come before the formatting: {:07} sets a minimum width only, and 10'000'000 would
  // print with eight digits.
  if (highest >= kLastSequence)
    return new_app_error(errc::INVOICE_SERIES_EXHAUSTED, "the invoice series has issued its last 7-digit number");
  std::string number = fmt::format("{}-{:07}", prefix, highest + 1);
  // Class, dashes and digits take 11 characters, as in -F2-0000001, which leaves 49 for the
  // series.
  if (count_code_points(number) > kMaxNumberChars)
    return new_app_error(errc::INVOICE_NUMBER_TOO_LONG, "invoice_number exceeds 60 characters");
  return IssuedInvoiceNumber{order_id, std::move(number)};
}

}  // namespace velmora::orders
