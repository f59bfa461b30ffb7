/*
 * Holds the shared decisions about gift cards: how a number is normalized, what today is at the
 * store, which status a card reports, and which input may create a card. The store-local date
 * comes first in a request's flow, since the status filters compare expiry dates with it as text.
 * Status rules are expressed as database filters, and the parser and the text function translate
 * between stored words and the enum. Input checks return the first failure they meet.
 */
#include "gift_cards/gift_card_rules.hpp"

#include <chrono>

#include "base/money.hpp"
#include "base/text.hpp"
#include "shop/settings_kv.hpp"
#include "tables/rows/gift_cards.hpp"

namespace velmora::gift_cards {
namespace {

namespace col = rows::gift_cards_col;
using boost::json::value;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four, two and two digits forming a real calendar date.
bool is_calendar_date(std::string_view text) {
  // The length is tested first, so the fixed indexes below stay within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(text[i])) return false;
  // Reads n digits from position at; the loop above has already proved them to be digits. In
  // "2025-03-05", number(5, 2) gives 3.
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const std::chrono::year_month_day day{std::chrono::year{number(0, 4)},
                                        std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                        std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  // Checks the month range and the month's length including leap years: 2024-02-29 passes,
  // 2025-02-30 and 2025-13-01 do not.
  return day.ok();
}

}  // namespace

std::string normalize_gift_card_number(std::string_view text) { return trim_uppercase(text); }

std::optional<std::string> normalize_optional_gift_card_number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string number = normalize_gift_card_number(*text);
  // Text of nothing but white space trims to empty and counts as no number, so a blank search box
  // does not become a search for an empty number.
  if (number.empty()) return std::nullopt;
  return number;
}

AppError gift_cards_db_unavailable(std::string detail) { return db_unavailable(std::move(detail)); }

Result<std::string> format_store_local_today(crud::CrudContext& ctx, const UtcClock& clock) {
  VELMORA_ASSIGN_OR_RETURN(auto zone, read_store_timezone(ctx, ctx.scope.location_name));
  auto zoned = to_store_zone(clock(), zone);
  // A setting that cannot be read has already returned its own error above; this one is for a zone
  // the conversion refuses.
  if (!zoned) return gift_cards_db_unavailable(std::move(zoned).error());
  return format_zoned(*zoned, "%Y-%m-%d");
}

TextResult<GiftCardStatusFilter> parse_gift_card_status(std::string_view text) {
  // The match is exact and case-sensitive, so a stored "Active" is refused.
  if (text == "active") return GiftCardStatusFilter::Active;
  if (text == "used") return GiftCardStatusFilter::Used;
  if (text == "expired") return GiftCardStatusFilter::Expired;
  if (text == "cancelled") return GiftCardStatusFilter::Cancelled;
  return Failure{"unknown variant `" + std::string(text) + "`, expected one of `active`, `used`, `expired`, `cancelled`"};
}

std::string_view gift_card_status_text(GiftCardStatusFilter status) {
  switch (status) {
    case GiftCardStatusFilter::Active: return "active";
    case GiftCardStatusFilter::Used: return "used";
    case GiftCardStatusFilter::Expired: return "expired";
    case GiftCardStatusFilter::Cancelled: return "cancelled";
  }
  return "active";
}

crud::FilterNode gift_card_status_filter(GiftCardStatusFilter status, std::string_view today) {
  namespace f = crud::filter;
  const value day(today);
  switch (status) {
    case GiftCardStatusFilter::Active:
      // A card without expiry needs its own branch, as a comparison with NULL is never true in
      // SQL. With today 2025-03-10, an expiry of 2025-03-10 still matches here and 2025-03-09
      // falls to the expired filter.
      return f::all({f::eq(col::status, value("active")),
                     f::any({f::is_null(col::expires_at), f::compare(col::expires_at, crud::CompareOp::Ge, day)})});
    case GiftCardStatusFilter::Expired:
      // A date in the past expires a card only while it is stored as active, so used and cancelled
      // cards keep their status whatever their date. The stored word "expired" counts even with a
      // future date.
      return f::any({f::eq(col::status, value("expired")),
                     f::all({f::eq(col::status, value("active")),
                             f::compare(col::expires_at, crud::CompareOp::Lt, day)})});
    case GiftCardStatusFilter::Used: return f::eq(col::status, value("used"));
    case GiftCardStatusFilter::Cancelled: return f::eq(col::status, value("cancelled"));
  }
  return f::any();
}

crud::FilterNode gift_card_search_filter(std::optional<GiftCardStatusFilter> status,
                                         const std::optional<std::string>& keyword, std::string_view today) {
  std::vector<crud::FilterNode> terms;
  if (status) terms.push_back(gift_card_status_filter(*status, today));
  if (auto number = normalize_optional_gift_card_number(keyword))
    terms.push_back(crud::filter::eq(col::card_number, value(*number)));
  return crud::filter::all(std::move(terms));
}

// The order of the checks fixes the message: readable, then canonical, then above zero, then
// within the money limit, and the expiry last.
Result<GiftCardCreateInput> validate_gift_card_create_input(std::string_view amount,
                                                           const std::optional<std::string>& expires_at) {
  auto cents = parse_decimal_cents(amount);
  if (!cents) return invalid_input("amount must be a finite number");
  // Formatting the parsed cents must give back the trimmed input. "12.5" parses to 1250 and
  // formats as "12.50", so it is refused, and so are "012.50" and "+12.50".
  if (trim_white_space(amount) != format_money_cents(*cents)) return invalid_input("amount must be a canonical decimal string");
  if (*cents < 1) return invalid_input("amount must be greater than zero");
  VELMORA_TRY(check_money_limit(*cents, MoneyKind::GiftCardAmount, "amount"));
  GiftCardCreateInput out{*cents, std::nullopt};
  if (expires_at) {
    std::string day(trim_white_space(*expires_at));
    // A blank expiry leaves the field empty, which means the card does not expire.
    if (!day.empty()) {
      if (!is_calendar_date(day)) return invalid_input("expires_at must use YYYY-MM-DD");
      out.expires_at = std::move(day);
    }
  }
  return out;
}

AppError gift_card_status_error(GiftCardStatusFilter status) {
  switch (status) {
    case GiftCardStatusFilter::Used: return new_app_error(errc::GIFT_CARD_USED, "GIFT_CARD_USED");
    case GiftCardStatusFilter::Expired: return new_app_error(errc::GIFT_CARD_EXPIRED, "GIFT_CARD_EXPIRED");
    case GiftCardStatusFilter::Cancelled: return new_app_error(errc::GIFT_CARD_CANCELLED, "GIFT_CARD_CANCELLED");
    case GiftCardStatusFilter::Active: break;
  }
  // Active is no reason to refuse a card, so a caller passing it gets a storage error instead of a
  // card error.
  return gift_cards_db_unavailable("an active card has no refusal");
}

}  // namespace velmora::gift_cards
