/*
 * Defines the structs that clients requests are decoded into and replies are encoded from, each
 * paired with a macro that lists the members that travel. Replies that return a client derive from
 * clients_Row, so the stored columns and the added members form one record. An optional member
 * records whether the caller sent it, and updates need a second optional to tell null from absent.
 * Some records also have a velmora_json_record_meta overload, chosen by pointer type, which adds
 * documentation or optional marks. Changing a member therefore means changing the struct, its
 * macro list and any metadata that names it.
 */
#pragma once

// Request and reply records of the clients/* actions and of the clients
// export, described once for decoding, encoding and the client contract.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_codec.hpp"
#include "base/paging.hpp"
#include "tables/rows/clients.hpp"

namespace velmora::rows {
// clients_Row travels as it is stored: the eighteen columns in table order.
[[maybe_unused]] inline json::RecordInfo velmora_json_record_info(const clients_Row*) {
  // The pointer only selects the overload and is never read. The function sits in the row type's
  // own namespace, where argument-dependent lookup finds it.
  return {"clients_Row", "clients_Row"};
}
}  // namespace velmora::rows

namespace velmora::clients {

using rows::clients_Row;

// The list and the export share these sort keys, so a key added here is accepted by both requests.
enum class ClientSortBy { Phone, ClientName, Balance, TotalSpent, TotalOrders, VisitCount, LastVisitAt, CreatedAt, UpdatedAt };
// Each enumerator is paired with its wire text by name, so reordering the enum does not change
// what callers send.
VELMORA_JSON_ENUM(ClientSortBy, (Phone, "phone"), (ClientName, "client_name"), (Balance, "balance"),
                  (TotalSpent, "total_spent"), (TotalOrders, "total_orders"), (VisitCount, "visit_count"),
                  (LastVisitAt, "last_visit_at"), (CreatedAt, "created_at"), (UpdatedAt, "updated_at"))

enum class ClientSuggestField { Phone, ClientTaxId, ClientName };
VELMORA_JSON_ENUM(ClientSuggestField, (Phone, "phone"), (ClientTaxId, "client_tax_id"), (ClientName, "client_name"))

// ---- writes ------------------------------------------------------------

struct ClientsCreateInput {
  // Absent and empty are different values here: a text sent as "" gives an optional that holds an
  // empty string.
  std::optional<std::string> phone;
  std::optional<std::string> client_tax_id;
  std::optional<std::string> client_name;
  std::optional<std::string> email;
  std::optional<std::string> client_city;
  std::optional<std::string> client_address;
  std::optional<std::string> client_postal_code;
  std::optional<std::string> description;
};
// The empty parentheses are the place for base records; ClientsCreateOutput names clients_Row
// there.
VELMORA_JSON_RECORD(ClientsCreateInput, (),
                    (phone, client_tax_id, client_name, email, client_city, client_address, client_postal_code,
                     description))
inline json::RecordMeta velmora_json_record_meta(const ClientsCreateInput*) { return {.ts_all_optional = true}; }

// Each client member: absent (keep), null (clear) or a text.
using ClearableText = std::optional<std::optional<std::string>>;

// Test the outer optional first. With client_id 7, phone null and no email, phone holds an outer
// value whose inner one is empty (clear it), while email holds no outer value (keep it).
struct ClientsUpdateInput {
  std::int64_t client_id = 0;
  ClearableText phone;
  ClearableText client_tax_id;
  ClearableText client_name;
  ClearableText email;
  ClearableText client_city;
  ClearableText client_address;
  ClearableText client_postal_code;
  ClearableText description;
};
VELMORA_JSON_RECORD(ClientsUpdateInput, (),
                    (client_id, phone, client_tax_id, client_name, email, client_city, client_address,
                     client_postal_code, description))

struct ClientsCreateOutput : clients_Row {
  bool reused = false;
};
VELMORA_JSON_RECORD(ClientsCreateOutput, (clients_Row), (reused))
inline json::RecordMeta velmora_json_record_meta(const ClientsCreateOutput*) {
  // Static, so the array still exists when the members of the returned metadata are read.
  static constexpr json::MemberMeta m[] = {
      {.member = "reused", .doc = "The phone already belonged to this client, which is returned unchanged."}};
  return {.members = m};
}

struct ClientsDeleteInput {
  std::int64_t client_id = 0;
};
// Several inputs here share the name "Input"; the second name is what tells them apart.
VELMORA_JSON_RECORD_NAMED(ClientsDeleteInput, "Input", "ClientsDeleteInput", (), (client_id))

struct ClientsDeleteOutput {
  bool deleted = false;
};
VELMORA_JSON_RECORD(ClientsDeleteOutput, (), (deleted))

struct ClientsTopUpInput {
  std::int64_t client_id = 0;
  // Amounts are carried as text, so they never pass through a floating-point JSON number.
  std::string amount;
  // For example, with a balance of 10.00 a top-up of 5.00 leaves 15.00. The same request sent
  // again still says 10.00, no longer matches, and is refused.
  std::string balance_amount;
};
VELMORA_JSON_RECORD_NAMED(ClientsTopUpInput, "Input", "ClientsTopUpInput", (), (client_id, amount, balance_amount))
inline json::RecordMeta velmora_json_record_meta(const ClientsTopUpInput*) {
  static constexpr json::MemberMeta m[] = {
      {.member = "balance_amount",
       .doc = "The client's balance as the cashier saw it when the top-up opened (U45): another one is refused "
              "(`CONFLICT`),\nso a top-up sent again after its answer was lost adds nothing."}};
  return {.members = m};
}

// ---- reads -------------------------------------------------------------

struct ClientWithDue : clients_Row {
  std::string amount_due;  // a sum in 128 bits, as text
};
VELMORA_JSON_RECORD(ClientWithDue, (clients_Row), (amount_due))

struct ClientsLookupInput {
  // The record itself accepts none, one or several of the three, because each is optional.
  std::optional<std::int64_t> client_id;
  std::optional<std::string> phone;
  std::optional<std::string> client_tax_id;
};
VELMORA_JSON_RECORD_NAMED(ClientsLookupInput, "Input", "ClientsLookupInput", (), (client_id, phone, client_tax_id))
inline json::RecordMeta velmora_json_record_meta(const ClientsLookupInput*) { return {.ts_all_optional = true}; }

struct ClientsListInput {
  // A page left out is an empty optional, not page 0.
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;
  std::optional<std::string> keyword;
  std::optional<ClientSortBy> sort_by;
  std::optional<SortOrder> sort_order;
};
VELMORA_JSON_RECORD_NAMED(ClientsListInput, "Input", "ClientsListInput", (),
                          (page, page_size, keyword, sort_by, sort_order))
inline json::RecordMeta velmora_json_record_meta(const ClientsListInput*) {
  // Only a member with something to document needs an entry; ts_all_optional covers the others.
  static constexpr json::MemberMeta m[] = {
      {.member = "keyword", .ts_optional = true, .doc = "The start of a name word, the phone or the tax id."}};
  return {.members = m, .ts_all_optional = true};
}

struct ClientsSummary {
  std::int64_t total = 0;
  // SQLite integers have 64 bits, so a sum over many rows could pass what one of them holds. Text
  // also avoids the 2^53 limit up to which a JavaScript number is exact.
  std::string total_spent;  // a sum in 128 bits, as text
};
VELMORA_JSON_RECORD(ClientsSummary, (), (total, total_spent))

struct ClientsListOutput {
  // Items are ClientWithDue rather than plain rows, so each client brings its own amount_due.
  std::vector<ClientWithDue> items;
  PaginationPayload pagination;
  ClientsSummary summary;
};
VELMORA_JSON_RECORD(ClientsListOutput, (), (items, pagination, summary))

struct ClientsSuggestInput {
  ClientSuggestField field = ClientSuggestField::Phone;
  std::string prefix;
};
VELMORA_JSON_RECORD_NAMED(ClientsSuggestInput, "Input", "ClientsSuggestInput", (), (field, prefix))

// Query string of GET /api/clients/export.
struct ClientsExportQuery {
  // Unlike ClientsListInput this has no page or page_size, as the workbook is not split into
  // pages. The phone and tax id narrow the keyword's result further, so a client must meet each
  // filter given.
  std::optional<std::string> phone;
  std::optional<std::string> client_tax_id;
  std::optional<std::string> keyword;
  std::optional<ClientSortBy> sort_by;
  std::optional<SortOrder> sort_order;
};
VELMORA_JSON_RECORD(ClientsExportQuery, (), (phone, client_tax_id, keyword, sort_by, sort_order))

}  // namespace velmora::clients

// Codecs compiled once, in this library.
VELMORA_JSON_COMPILED(velmora::clients::ClientWithDue)
VELMORA_JSON_COMPILED(velmora::clients::ClientsCreateInput)
VELMORA_JSON_COMPILED(velmora::clients::ClientsCreateOutput)
VELMORA_JSON_COMPILED(velmora::clients::ClientsDeleteInput)
VELMORA_JSON_COMPILED(velmora::clients::ClientsDeleteOutput)
VELMORA_JSON_COMPILED(velmora::clients::ClientsListInput)
VELMORA_JSON_COMPILED(velmora::clients::ClientsListOutput)
VELMORA_JSON_COMPILED(velmora::clients::ClientsLookupInput)
VELMORA_JSON_COMPILED(velmora::clients::ClientsSuggestInput)
VELMORA_JSON_COMPILED(velmora::clients::ClientsTopUpInput)
VELMORA_JSON_COMPILED(velmora::clients::ClientsUpdateInput)
VELMORA_JSON_COMPILED(velmora::rows::clients_Row)
