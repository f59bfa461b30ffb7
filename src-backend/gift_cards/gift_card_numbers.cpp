/*
 * Draws random gift card numbers, stores a new active card under one, reads cards back by number
 * and derives a card's state on a given day. Issuing draws the number before it writes the row, so
 * a failing random source stores nothing. The state comes from the row and the caller's date
 * alone, without a query.
 */
#include "gift_cards/gift_card_numbers.hpp"

#include <boost/json/value.hpp>

#include "base/secure_random.hpp"

namespace velmora::gift_cards {
namespace {

// One character of the alphabet from fresh bytes, rejecting the biased tail.
Result<char> draw_char(std::string_view alphabet) {
  // The largest multiple of the alphabet size that fits in 256, so that each character gets
  // equally many byte values. For 26 letters it is 256 - 22 = 234 and bytes 234 to 255 are drawn
  // again; for 10 digits it is 250. The alphabet must not be empty, as its size is the divisor.
  const unsigned limit = 256 - 256 % alphabet.size();
  for (;;) {
    auto byte = secure_random_bytes(1);
    if (!byte) return new_app_error(errc::RUNTIME_STATE_INVALID, "secure random source failed: " + byte.error());
    if ((*byte)[0] < limit) return alphabet[(*byte)[0] % alphabet.size()];
  }
}

}  // namespace

Result<std::string> generate_gift_card_number() {
  std::string out;
  for (int i = 0; i < 10; ++i) {
    VELMORA_ASSIGN_OR_RETURN(char c, draw_char(i < 5 ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ" : "0123456789"));
    out.push_back(c);
  }
  return out;
}

Result<std::string> issue_returned_gift_card(crud::CrudContext& ctx, std::int64_t amount_cents,
                                             std::string_view source_location_name, std::int64_t source_order_id) {
  VELMORA_ASSIGN_OR_RETURN(auto number, generate_gift_card_number());
  rows::gift_cards_Changes card{};
  // Copied rather than moved, because the number is still returned after the insert.
  card.card_number = number;
  card.amount = amount_cents;
  card.status = "active";
  card.source_order_location_name = std::optional<std::string>(std::string(source_location_name));
  card.source_order_id = std::optional<std::int64_t>(source_order_id);
  VELMORA_TRY(rows::insert_gift_cards_row(ctx, std::move(card)));
  return number;
}

Result<std::vector<rows::gift_cards_Row>> load_gift_cards_by_numbers(crud::CrudContext& ctx,
                                                                     const std::vector<std::string>& numbers) {
  if (numbers.empty()) return std::vector<rows::gift_cards_Row>{};
  std::vector<std::vector<boost::json::value>> tuples;
  for (const auto& n : numbers) tuples.push_back({boost::json::value(n)});
  crud::RowQuery query;
  query.filter = crud::filter::in({rows::gift_cards_col::card_number}, std::move(tuples));
  return rows::query_gift_cards_rows(ctx, query);
}

GiftCardState gift_card_state(const rows::gift_cards_Row& card, std::string_view today) {
  if (card.status == "used") return GiftCardState::Used;
  if (card.status == "cancelled") return GiftCardState::Cancelled;
  // The first ten characters are the date, and dates in year-month-day form sort as text. The
  // comparison is strict, so a card expiring on 2025-03-10 is still active on that day and expired
  // on 2025-03-11.
  if (card.expires_at && card.expires_at->substr(0, 10) < today) return GiftCardState::Expired;
  return GiftCardState::Active;
}

}  // namespace velmora::gift_cards
