/*
 * Plain data records, each followed by a macro line that lists the members its JSON codec handles.
 * Some records also have a metadata function that adds member notes for the client contract. A
 * member therefore has to be kept in step in the struct, the macro list and any notes. The records
 * check no business rules themselves: ranges and formats given in the notes are not enforced here.
 */
#pragma once

// Request and reply records of the gift_cards/* actions and of the gift
// cards export, described once for decoding, encoding and the client contract.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "base/json_nullable.hpp"
#include "base/paging.hpp"

namespace velmora::gift_cards {

// The status a card reports, and the status a search filters on.
enum class GiftCardStatusFilter { Active, Used, Expired, Cancelled };
// The quoted names are what requests and replies carry; a text outside the list is refused when a
// body is decoded. Renaming one changes the contract with clients, while renaming the enumerator
// does not.
VELMORA_JSON_ENUM(GiftCardStatusFilter, (Active, "active"), (Used, "used"), (Expired, "expired"),
                  (Cancelled, "cancelled"))

enum class GiftCardSortBy { CreatedAt, UpdatedAt, CardNumber, Amount, Status, UsedAt, ExpiresAt };
// A sort key is picked from this closed list, so a request cannot name a column that is not here.
VELMORA_JSON_ENUM(GiftCardSortBy, (CreatedAt, "created_at"), (UpdatedAt, "updated_at"), (CardNumber, "card_number"),
                  (Amount, "amount"), (Status, "status"), (UsedAt, "used_at"), (ExpiresAt, "expires_at"))

// ---- bodies ------------------------------------------------------------

struct GiftCardCreateBody {
  // Kept as text, while replies use a cents type: "12.50" stands for 1250 cents.
  std::string amount;
  json::Nullable<std::string> expires_at;
  // The default of 0 lies outside the documented range of 1 to 100, so a quantity that was never
  // set does not pass for a real one.
  std::int64_t quantity = 0;
};
VELMORA_JSON_RECORD(GiftCardCreateBody, (), (amount, expires_at, quantity))
inline json::RecordMeta velmora_json_record_meta(const GiftCardCreateBody*) {
  // The array is static because the returned metadata refers to it after the function has ended.
  // The pointer parameter only selects the overload by type and is never read.
  static constexpr json::MemberMeta m[] = {
      {.member = "amount", .doc = "Value of each card, two decimals (\"12.50\")."},
      {.member = "expires_at", .doc = "Last valid day \"YYYY-MM-DD\"; null or blank: the cards never expire."},
      {.member = "quantity", .doc = "Cards to make, 1 to 100."}};
  return {.members = m};
}

struct GiftCardsCancelBody {
  std::vector<std::string> card_numbers;
};
VELMORA_JSON_RECORD(GiftCardsCancelBody, (), (card_numbers))

struct GiftCardValidateBody {
  std::string card_number;
};
VELMORA_JSON_RECORD(GiftCardValidateBody, (), (card_number))

struct GiftCardPrintBody {
  std::string card_number;
  // The terminal whose print settings and receipt printer are used. The job may still run on
  // another terminal, the one that drives that printer.
  std::string target_terminal_id;
  // When false, the voucher leaves out the amount and still shows the number and barcode.
  bool show_amount = false;
};
VELMORA_JSON_RECORD(GiftCardPrintBody, (), (card_number, target_terminal_id, show_amount))

struct GiftCardsSearchBody {
  std::int64_t page = 1;
  std::int64_t page_size = 20;
  std::optional<std::string> keyword;
  // No value means no filter on status, so cards of every status are listed.
  std::optional<GiftCardStatusFilter> status;
  GiftCardSortBy sort_by = GiftCardSortBy::CreatedAt;
  SortOrder sort_order = SortOrder::Desc;
};
VELMORA_JSON_RECORD(GiftCardsSearchBody, (), (page, page_size, keyword, status, sort_by, sort_order))
inline json::RecordMeta velmora_json_record_meta(const GiftCardsSearchBody*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "keyword", .doc = "A whole card number (any case, blanks around it); blank: no number filter."}};
  return {.members = m};
}

// Body of the export route; not part of the action contract.
struct GiftCardsExportBody {
  // The same filters and sort as the search body, without the page members, since the export takes
  // all matching rows.
  std::optional<std::string> keyword;
  std::optional<GiftCardStatusFilter> status;
  GiftCardSortBy sort_by = GiftCardSortBy::CreatedAt;
  SortOrder sort_order = SortOrder::Desc;
};
// The order here is also the order of the array form: ["qwert12345","used","amount","asc"] fills
// keyword, status, sort_by and sort_order. Moving a member changes what such a body means.
VELMORA_JSON_RECORD(GiftCardsExportBody, (), (keyword, status, sort_by, sort_order))

// ---- replies -----------------------------------------------------------

// A linked document: its own order_id and the short form of its number.
struct GiftCardOrderPayload {
  // Needed beside the id, because an order is looked up by location and id together.
  std::string location_name;
  std::int64_t order_group_id = 0;
  std::string order_group_number;
  // Compares member by member, so a member added later is included without a change here.
  friend bool operator==(const GiftCardOrderPayload&, const GiftCardOrderPayload&) = default;
};
VELMORA_JSON_RECORD(GiftCardOrderPayload, (), (location_name, order_group_id, order_group_number))

struct GiftCardPayload {
  std::string tax_id;
  std::string store_type;
  std::string card_number;
  Cents amount;
  // The reported status, which can differ from the stored one: a row stored as active with the
  // last day 2025-03-01 is reported as expired from the following day.
  GiftCardStatusFilter status = GiftCardStatusFilter::Active;
  std::optional<std::string> used_at;
  std::optional<std::string> expires_at;
  // Filled from the card's link to the document that issued it; used_order below comes from the
  // separate link to the sale that used it. A card can have either, both or neither.
  std::optional<GiftCardOrderPayload> source_order;
  std::string created_at;
  std::string updated_at;
  std::optional<GiftCardOrderPayload> used_order;
};
VELMORA_JSON_RECORD(GiftCardPayload, (),
                    (tax_id, store_type, card_number, amount, status, used_at, expires_at, source_order, created_at,
                     updated_at, used_order))
inline json::RecordMeta velmora_json_record_meta(const GiftCardPayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "status", .doc = "Against the store-local date: an active card past its expires_at is \"expired\"."},
      {.member = "source_order", .doc = "The document that issued the card; null for a card created on its own."},
      {.member = "used_order", .doc = "The sale that used the card."}};
  return {.members = m};
}

// One counter for each value of GiftCardStatusFilter beside the total, so a new status needs a
// member here and in the macro list.
struct GiftCardsSummaryPayload {
  std::int64_t total = 0;
  std::int64_t active = 0;
  std::int64_t used = 0;
  std::int64_t cancelled = 0;
  std::int64_t expired = 0;
  friend bool operator==(const GiftCardsSummaryPayload&, const GiftCardsSummaryPayload&) = default;
};
VELMORA_JSON_RECORD(GiftCardsSummaryPayload, (), (total, active, used, cancelled, expired))

struct GiftCardsListPayload {
  std::vector<GiftCardPayload> items;
  PaginationPayload pagination;
  GiftCardsSummaryPayload summary;
};
VELMORA_JSON_RECORD(GiftCardsListPayload, (), (items, pagination, summary))

struct GiftCardsMutationPayload {
  std::vector<GiftCardPayload> items;
};
VELMORA_JSON_RECORD(GiftCardsMutationPayload, (), (items))

// valid with the card, or not valid with the refusal code.
struct GiftCardValidatePayload {
  bool valid = false;
  // Present only when valid is true, with code present only when it is false. The client type
  // below describes exactly these two shapes, so setting both or neither would break it.
  json::Omittable<GiftCardPayload> card;
  json::Omittable<std::string> code;
};
VELMORA_JSON_RECORD(GiftCardValidatePayload, (), (valid, card, code))
inline json::RecordMeta velmora_json_record_meta(const GiftCardValidatePayload*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "code",
       .doc = "\"GIFT_CARD_NOT_FOUND\", \"GIFT_CARD_USED\", \"GIFT_CARD_EXPIRED\" or \"GIFT_CARD_CANCELLED\"."}};
  // Written by hand as a union, because the struct alone cannot tie card and code to the value of
  // valid. It repeats the member names and the code texts, so it must be changed together with the
  // struct and the note above.
  return {.members = m,
          .ts_body = "{ valid: true, card: GiftCardPayload, } | { valid: false, \n/**\n *\"GIFT_CARD_NOT_FOUND\", "
                     "\"GIFT_CARD_USED\", \"GIFT_CARD_EXPIRED\" or \"GIFT_CARD_CANCELLED\".\n */\ncode: string, }"};
}

}  // namespace velmora::gift_cards

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardCreateBody)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardsCancelBody)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardValidateBody)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardPrintBody)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardsSearchBody)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardsExportBody)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardOrderPayload)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardPayload)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardsSummaryPayload)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardsListPayload)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardsMutationPayload)
VELMORA_JSON_COMPILED(velmora::gift_cards::GiftCardValidatePayload)
