#include "gift_cards/gift_card_actions.hpp"

#include <map>
#include <unordered_set>

#include "gift_cards/gift_card_rules.hpp"
#include "tables/filter_compiler.hpp"

namespace velmora::gift_cards {
namespace {

namespace col = rows::gift_cards_col;

Result<std::map<std::string, GiftCardRecord, std::less<>>> records_by_number(crud::CrudContext& ctx,
                                                                              std::string_view today,
                                                                              const std::vector<std::string>& numbers) {
  VELMORA_ASSIGN_OR_RETURN(auto rows, load_gift_cards_by_numbers(ctx, numbers));
  VELMORA_ASSIGN_OR_RETURN(auto records, build_gift_card_payloads(ctx, today, std::move(rows)));
  std::map<std::string, GiftCardRecord, std::less<>> out;
  for (auto& record : records) {
    std::string number = record.row.card_number;
    out.emplace(std::move(number), std::move(record));
  }
  return out;
}

}  // namespace

Result<std::vector<gift_cards_Row>> create_gift_card_rows(GiftCardsContext& ctx, std::int64_t amount_cents,
                                                          const std::optional<std::string>& expires_at,
                                                          std::int64_t quantity) {
  std::vector<gift_cards_Row> out;
  for (std::int64_t i = 0; i < quantity; ++i) {
    VELMORA_ASSIGN_OR_RETURN(auto number, draw_unused_gift_card_number(ctx.crud, ctx.draw));
    rows::gift_cards_Changes card{};
    card.card_number = std::move(number);
    card.amount = amount_cents;
    card.status = "active";
    card.expires_at = expires_at;
    VELMORA_ASSIGN_OR_RETURN(auto row, rows::insert_gift_cards_row(ctx.crud, std::move(card)));
    out.push_back(std::move(row));
  }
  return out;
}

Result<GiftCardsMutationPayload> run_gift_cards_create(GiftCardsContext& ctx, const GiftCardCreateBody& body) {
  if (body.quantity < 1 || body.quantity > kGiftCardsMaxQuantity)
    return invalid_input("quantity must be between 1 and 100");
  VELMORA_ASSIGN_OR_RETURN(auto input, validate_gift_card_create_input(body.amount, body.expires_at.value));
  VELMORA_ASSIGN_OR_RETURN(auto today, format_store_local_today(ctx.crud, ctx.clock));
  VELMORA_ASSIGN_OR_RETURN(auto rows, create_gift_card_rows(ctx, input.amount_cents, input.expires_at, body.quantity));
  VELMORA_ASSIGN_OR_RETURN(auto records, build_gift_card_payloads(ctx.crud, today, std::move(rows)));
  return GiftCardsMutationPayload{collect_gift_card_payloads(records)};
}

Result<std::vector<GiftCardRecord>> cancel_gift_cards(GiftCardsContext& ctx, const std::vector<std::string>& numbers) {
  VELMORA_ASSIGN_OR_RETURN(auto today, format_store_local_today(ctx.crud, ctx.clock));
  VELMORA_ASSIGN_OR_RETURN(auto before, records_by_number(ctx.crud, today, numbers));
  for (const auto& number : numbers) {
    auto found = before.find(number);
    if (found == before.end()) return new_app_error(errc::GIFT_CARD_NOT_FOUND, "gift card does not exist");
    if (found->second.status != GiftCardStatusFilter::Active) return gift_card_status_error(found->second.status);
  }
  std::vector<std::vector<boost::json::value>> tuples;
  tuples.reserve(numbers.size());
  for (const auto& number : numbers) tuples.push_back({boost::json::value(number)});
  rows::gift_cards_Patch patch{};
  patch.status = "cancelled";
  VELMORA_TRY(rows::update_gift_cards_rows(ctx.crud, crud::filter::in({col::card_number}, std::move(tuples)),
                                           std::move(patch)));
  VELMORA_ASSIGN_OR_RETURN(auto after, records_by_number(ctx.crud, today, numbers));
  std::vector<GiftCardRecord> out;
  out.reserve(numbers.size());
  for (const auto& number : numbers) {
    auto found = after.find(number);
    if (found == after.end()) return gift_cards_db_unavailable("cancelled gift card was not found");
    out.push_back(std::move(found->second));
    after.erase(found);
  }
  return out;
}

Result<GiftCardsMutationPayload> run_gift_cards_cancel(GiftCardsContext& ctx, const GiftCardsCancelBody& body) {
  if (body.card_numbers.empty()) return invalid_input("card_numbers is required");
  std::vector<std::string> numbers;
  numbers.reserve(body.card_numbers.size());
  std::unordered_set<std::string> seen;
  for (const auto& raw : body.card_numbers) {
    std::string number = normalize_gift_card_number(raw);
    if (number.empty()) return invalid_input("card_numbers contains an empty value");
    if (!seen.insert(number).second) return invalid_input("card_numbers must be unique");
    numbers.push_back(std::move(number));
  }
  VELMORA_ASSIGN_OR_RETURN(auto records, cancel_gift_cards(ctx, numbers));
  return GiftCardsMutationPayload{collect_gift_card_payloads(records)};
}

Result<GiftCardValidatePayload> run_gift_card_validate(GiftCardsContext& ctx, const GiftCardValidateBody& body) {
  VELMORA_ASSIGN_OR_RETURN(auto today, format_store_local_today(ctx.crud, ctx.clock));
  VELMORA_ASSIGN_OR_RETURN(auto record, get_gift_card_payload(ctx.crud, today, normalize_gift_card_number(body.card_number)));
  GiftCardValidatePayload out;
  if (!record) {
    out.code.value = "GIFT_CARD_NOT_FOUND";
  } else if (record->status != GiftCardStatusFilter::Active) {
    out.code.value = std::string(gift_card_status_error(record->status).code.code);
  } else {
    out.valid = true;
    out.card.value = to_gift_card_payload(*record);
  }
  return out;
}

}  // namespace velmora::gift_cards
