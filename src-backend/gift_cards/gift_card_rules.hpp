#pragma once

// The rules every gift-card operation shares: card-number forms, the
// store-local date, reported statuses and their filters, the amount and
// expiry of new cards, and the feature's storage error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/store_time.hpp"
#include "gift_cards/gift_cards_records.hpp"
#include "tables/crud_context.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::gift_cards {

// Trimmed of Unicode white space, upper-cased with the full mapping.
std::string normalize_gift_card_number(std::string_view text);
// As above; none stays none and a blank result becomes none.
std::optional<std::string> normalize_optional_gift_card_number(const std::optional<std::string>& text);

// DB_RUNTIME_UNAVAILABLE with the text as logged detail.
AppError gift_cards_db_unavailable(std::string detail);

// Today at the context's store location, "%Y-%m-%d": RUNTIME_STATE_INVALID
// without a timezone setting, DB_RUNTIME_UNAVAILABLE for an unsupported zone.
Result<std::string> format_store_local_today(crud::CrudContext& ctx, const UtcClock& clock);

// "active", "used", "expired", "cancelled"; else an unknown-variant text.
TextResult<GiftCardStatusFilter> parse_gift_card_status(std::string_view text);
std::string_view gift_card_status_text(GiftCardStatusFilter status);

// The rows whose reported status on `today` is `status`; the four filters
// partition the table.
crud::FilterNode gift_card_status_filter(GiftCardStatusFilter status, std::string_view today);

// AND of the status filter and card_number = the keyword in normal form;
// each only when given (a blank keyword is none).
crud::FilterNode gift_card_search_filter(std::optional<GiftCardStatusFilter> status,
                                         const std::optional<std::string>& keyword, std::string_view today);

struct GiftCardCreateInput {
  std::int64_t amount_cents = 0;
  std::optional<std::string> expires_at;
};

// The amount as canonical decimal text above zero, and the expiry as a real
// "YYYY-MM-DD" date (blank: none); INVALID_INPUT otherwise.
Result<GiftCardCreateInput> validate_gift_card_create_input(std::string_view amount,
                                                           const std::optional<std::string>& expires_at);

// The error of a card that does not report active (GIFT_CARD_USED, ...).
AppError gift_card_status_error(GiftCardStatusFilter status);

}  // namespace velmora::gift_cards
