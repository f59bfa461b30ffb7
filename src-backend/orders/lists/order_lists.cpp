/*
 * Keeps the two derived list tables in step with the orders and payments they are computed from. A
 * rebuild takes group keys, reads the documents and payments of those groups, computes the group
 * facts, builds the rows the lists ought to hold and writes just the differences to the stored
 * ones. Group rows are written before document rows, so that the reference checks of the documents
 * can rely on them. The rebuild of a whole store walks its documents in pages and hands the group
 * keys of each page to the same routine. The templates at the top move values between the row,
 * change and patch types by member name.
 */
#include "orders/lists/order_lists.hpp"

#include <chrono>
#include <map>
#include <set>
#include <type_traits>

#include <boost/json/serialize.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "base/money.hpp"
#include "base/store_time.hpp"
#include "orders/reads/order_document_facts.hpp"
#include "orders/reads/order_read_facts.hpp"
#include "orders/reads/orders_reads.hpp"
#include "tables/filter_compiler.hpp"
#include "tables/ordering.hpp"
#include "tables/row_routines.hpp"
#include "tables/statement_fragments.hpp"
#include "tables/rows/query_order_groups.hpp"

namespace velmora::orders {
namespace {

// Tells a plain member from an optional one while compiling; assign_field and
// encode_document_patch choose their branch by it.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// to = from where the member types differ only by optional wrapping (a
// Changes or Patch field from the row's field).
template <class To, class From>
void assign_field(To& to, const From& from) {
  if constexpr (std::is_same_v<To, From>) {
    to = from;
  } else if constexpr (is_optional<To>::value) {
    // In a patch a nullable column is an optional inside an optional. Building with std::in_place
    // makes the outer one present even when from is empty, so setting a column to null stays
    // distinct from leaving it alone. A pair of types that differs in any other way assigns
    // nothing.
    if constexpr (std::is_same_v<typename To::value_type, From>) to = To(std::in_place, from);
  }
}

// The position among From's described members of the one named `name`, or
// -1; found while compiling, so each member below instantiates one step.
template <class From>
constexpr int member_position(std::string_view name) {
  namespace bd = boost::describe;
  int found = -1, i = 0;
  boost::mp11::mp_for_each<bd::describe_members<From, bd::mod_public>>([&](auto m) {
    if (std::string_view(m.name) == name) found = i;
    ++i;
  });
  return found;
}

// Calls f(member of Left, its namesake of Right) for every member of Left
// that Right has.
template <class Left, class Right, class F>
void for_each_namesake(F&& f) {
  namespace bd = boost::describe;
  boost::mp11::mp_for_each<bd::describe_members<Left, bd::mod_public>>([&](auto left) {
    constexpr int i = member_position<Right>(decltype(left)::name);
    // A member without a namesake has position -1, which is no valid index for mp_at_c; the
    // constant condition drops that branch before it is compiled.
    if constexpr (i >= 0) f(left, boost::mp11::mp_at_c<bd::describe_members<Right, bd::mod_public>, i>{});
  });
}

// Every member of To set from the member of the same name in From.
template <class To, class From>
To copy_by_name(const From& from) {
  // Members of To that From lacks keep their default value.
  To to{};
  for_each_namesake<To, From>(
      [&](auto to_member, auto from_member) { assign_field(to.*to_member.pointer, from.*from_member.pointer); });
  return to;
}

// The patch of the members whose stored value differs from the wanted one.
template <class Patch, class Row>
Patch diff_by_name(const Row& stored, const Row& wanted) {
  // Starts with no column present. If only order_status differs, the patch holds order_status and
  // nothing else, and two equal rows give an empty patch.
  Patch patch{};
  for_each_namesake<Patch, Row>([&](auto p, auto r) {
    if (!(stored.*r.pointer == wanted.*r.pointer)) assign_field(patch.*p.pointer, wanted.*r.pointer);
  });
  return patch;
}

using GroupRow = rows::query_order_groups_Row;
using DocumentRow = rows::query_order_documents_Row;
using DocumentPatch = rows::query_order_documents_Patch;

Result<std::string> list_moment(std::string_view stored) {
  auto text = list_moment_text(stored);
  // An unreadable moment fails the rebuild, so no row is written with a text that the date filters
  // could not compare.
  if (!text) return db_unavailable("stored moment is not a timestamp: " + std::string(stored));
  return *text;
}

Result<std::optional<std::string>> optional_list_moment(const std::optional<std::string>& stored) {
  // A missing moment is a valid value and stays missing; only a text that is present can fail.
  if (!stored) return std::optional<std::string>{};
  VELMORA_ASSIGN_OR_RETURN(auto text, list_moment(*stored));
  return std::optional<std::string>(std::move(text));
}

// Amounts, client and statuses come from the facts of the group as a whole, while the display id,
// moment and invoice fields come from its summary row. The two can name different documents: a
// ticket turned into an invoice is displayed under the invoice's id.
Result<GroupRow> group_row_of(const OrderFactsContext& ctx, const GroupKey& key, const OrderGroupFacts& group) {
  VELMORA_ASSIGN_OR_RETURN(auto summary, build_order_group_summary_row(ctx, group));
  const auto& facts = summary.facts;
  GroupRow row;
  row.tax_id = key.tax_id;
  row.store_type = key.store_type;
  row.location_name = key.location_name;
  row.order_group_id = key.id;
  row.display_order_id = summary.row.order_id;
  VELMORA_ASSIGN_OR_RETURN(row.created_at, list_moment(summary.row.created_at));
  row.client_id = facts.client_id;
  row.order_status = std::string(enum_text(facts.order_status));
  row.total_amount = facts.total_amount;
  row.invoice_number = summary.row.invoice_number;
  row.invoice_type = summary.row.invoice_type;
  row.client_name = facts.client_name;
  // current_document is an index into ctx.documents, so the group must come from this same
  // context.
  row.cashier_worker_id = ctx.documents[group.current_document].cashier_worker_id;
  row.cash_amount = facts.paid_cash_amount;
  row.card_amount = facts.paid_card_amount;
  row.amount_due = facts.amount_due;
  row.payment_status = std::string(enum_text(facts.payment_status));
  row.gift_card_amount_used = facts.gift_card_amount_used;
  return row;
}

bool is_summary_source(const rows::orders_Row& doc) {
  // A full invoice made from a ticket has a source order and is neither refund nor adjustment, so
  // it is no source. Counting it would add the same sale twice: a ticket of 30.00 and its invoice
  // must sum to 30.00, not 60.00.
  return !doc.source_order_id || doc.invoice_type == "refund" || doc.invoice_type == "adjustment";
}

Result<DocumentRow> document_row_of(const rows::orders_Row& doc, const OrderDocumentFacts* facts) {
  DocumentRow row;
  row.tax_id = doc.tax_id;
  row.store_type = doc.store_type;
  row.location_name = doc.location_name;
  row.order_id = doc.order_id;
  row.order_group_id = doc.order_group_id;
  row.terminal_id = doc.terminal_id;
  VELMORA_ASSIGN_OR_RETURN(row.created_at, list_moment(doc.created_at));
  row.order_status = doc.order_status;
  row.total_amount = doc.total_amount;
  // facts is null for a document that is no summary source. Its row is still listed with its own
  // total_amount, but its counts and sums are zero.
  row.is_summary_source = facts != nullptr;
  row.sales_orders = facts ? facts->sales_orders : 0;
  row.refund_orders = facts ? facts->refund_orders : 0;
  row.net_orders = facts ? facts->net_orders : 0;
  if (facts) {
    // Cash is kept net of change: 20.00 received with 8.00 returned is stored as 12.00. The
    // difference is taken as a WideAmount and checked before it becomes cents.
    VELMORA_ASSIGN_OR_RETURN(std::int64_t cash, checked_cents_orders(WideAmount{facts->cash} - facts->change));
    row.cash_total = Cents{cash};
    row.card_total = Cents{facts->card};
    // This is the document's effect on the sums, which can differ from total_amount: an adjustment
    // of a 30.00 sale to 25.00 has a total_amount of 25.00 and a grand_total of -5.00.
    row.grand_total = facts->document.total_amount;
    VELMORA_ASSIGN_OR_RETURN(row.cancelled_at, optional_list_moment(doc.cancelled_at));
  } else {
    row.cash_total = row.card_total = row.grand_total = Cents{0};
  }
  return row;
}

std::vector<std::vector<boost::json::value>> key_tuples(const std::set<GroupKey>& keys) {
  std::vector<std::vector<boost::json::value>> tuples;
  // Tenant and store type are left out of the tuples because decode_group_keys has already limited
  // the keys to those of the context.
  for (const auto& k : keys) tuples.push_back({boost::json::value(k.location_name), boost::json::value(k.id)});
  return tuples;
}

Result<std::set<GroupKey>> decode_group_keys(const crud::CrudContext& ctx, const std::vector<crud::SqlRow>& keys) {
  // The set merges repeated keys, so a group named several times is rebuilt once.
  std::set<GroupKey> out;
  for (const auto& key : keys) {
    const std::string* texts[3] = {};
    const std::int64_t* id = nullptr;
    if (key.size() == 4) {
      for (std::size_t i = 0; i < 3; ++i) texts[i] = std::get_if<std::string>(&key[i]);
      id = std::get_if<std::int64_t>(&key[3]);
    }
    // A key with other than four values leaves the pointers null, and so does a value of the wrong
    // type, so both end here. One bad key fails the whole call before anything is written.
    if (!texts[0] || !texts[1] || !texts[2] || !id) return db_unavailable("order group key does not decode");
    // Another tenant's groups are that tenant's transaction's business.
    if (*texts[0] != ctx.scope.tax_id || *texts[1] != ctx.scope.store_type) continue;
    out.insert(GroupKey{*texts[0], *texts[1], *texts[2], *id});
  }
  return out;
}

}  // namespace

std::optional<std::string> list_moment_text(std::string_view stored) {
  auto at = parse_timestamp_text(stored);
  if (!at) return std::nullopt;
  // The fraction is dropped, not rounded: 10:00:00.999 becomes 10:00:00. Unlike a plain cast,
  // floor also goes to the earlier second for moments before 1970.
  return list_moment_of(std::chrono::floor<std::chrono::seconds>(*at));
}

std::string encode_document_patch(const DocumentPatch& patch) {
  std::string out = "{";
  namespace bd = boost::describe;
  boost::mp11::mp_for_each<bd::describe_members<DocumentPatch, bd::mod_public>>([&](auto member) {
    const auto& field = patch.*member.pointer;
    // Leaves only this member's step; the walk goes on with the next column.
    if (!field) return;
    // The opening brace is one character, so a longer text means that a member has been written
    // and a comma is due.
    if (out.size() > 1) out += ',';
    out += boost::json::serialize(boost::json::value(member.name));
    out += ':';
    using V = std::decay_t<decltype(*field)>;
    auto text = [](const auto& v) {
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Cents>) {
        // Money is written as decimal text, so 1200 cents appear as "12.00" in quotes.
        return boost::json::serialize(boost::json::value(format_money_cents(v)));
      } else {
        return boost::json::serialize(boost::json::value(v));
      }
    };
    if constexpr (is_optional<V>::value) {
      // The column is present in the patch but its new value is empty, which must read differently
      // from an absent column.
      out += *field ? text(**field) : "null";
    } else {
      out += text(*field);
    }
  });
  out += '}';
  return out;
}

// The limit is inclusive: 32 documents are still vouched for, 33 are not.
constexpr std::size_t kVouchedDocuments = 32;

// The facts of a document depend on its whole group, so each group is read in full even if a
// single document changed. List rows are added or updated here, never deleted.
Result<void> rebuild_order_groups(crud::CrudContext& ctx, const std::vector<crud::SqlRow>& keys) {
  const auto started = std::chrono::steady_clock::now();
  VELMORA_ASSIGN_OR_RETURN(auto group_keys, decode_group_keys(ctx, keys));
  if (group_keys.empty()) return {};
  const auto tuples = key_tuples(group_keys);

  namespace col = rows::orders_col;
  crud::RowQuery documents_query;
  documents_query.filter = crud::filter::in({col::location_name, col::order_group_id}, tuples);
  documents_query.sort = {crud::SortKey{col::order_group_id}};
  VELMORA_ASSIGN_OR_RETURN(auto documents, rows::query_orders_rows(ctx, documents_query));
  // Counted now because the documents are moved into the facts context below.
  const std::size_t m = documents.size();
  VELMORA_ASSIGN_OR_RETURN(auto payments, sum_and_count_payments_by_order(ctx, documents));
  std::uint64_t p = 0;
  for (const auto& [key, sums] : payments) p += sums.rows;
  VELMORA_ASSIGN_OR_RETURN(auto facts, build_order_facts_context(std::move(documents), payments));
  // The documents just read are the parents of the list rows written below.
  // The checks look their rows up one by one, so only a write's few
  // documents are vouched for; larger rebuilds probe each parent.
  crud::ReferenceChecks checked;
  const bool vouching = facts.documents.size() <= kVouchedDocuments;
  if (vouching) {
    for (const auto& doc : facts.documents) VELMORA_TRY(crud::vouch_for_row(checked, doc));
  }

  namespace gcol = rows::query_order_groups_col;
  namespace dcol = rows::query_order_documents_col;
  crud::RowQuery groups_query;
  groups_query.filter = crud::filter::in({gcol::location_name, gcol::order_group_id}, tuples);
  groups_query.sort = {crud::SortKey{gcol::order_group_id}};
  VELMORA_ASSIGN_OR_RETURN(auto stored_groups_list, rows::query_query_order_groups_rows(ctx, groups_query));
  crud::RowQuery docs_query;
  docs_query.filter = crud::filter::in({dcol::location_name, dcol::order_group_id}, tuples);
  docs_query.sort = {crud::SortKey{dcol::order_group_id}};
  VELMORA_ASSIGN_OR_RETURN(auto stored_docs_list, rows::query_query_order_documents_rows(ctx, docs_query));
  // Keyed by store and id, since the given keys may span several stores and an id alone could
  // occur in more than one of them.
  std::map<std::pair<std::string, std::int64_t>, GroupRow> stored_groups;
  for (auto& g : stored_groups_list) stored_groups.emplace(std::pair{g.location_name, g.order_group_id}, std::move(g));
  std::map<std::pair<std::string, std::int64_t>, DocumentRow> stored_docs;
  for (auto& d : stored_docs_list) stored_docs.emplace(std::pair{d.location_name, d.order_id}, std::move(d));

  for (const auto& [key, group] : facts.groups) {
    VELMORA_ASSIGN_OR_RETURN(auto wanted, group_row_of(facts, key, group));
    auto stored = stored_groups.find({key.location_name, key.id});
    if (stored == stored_groups.end()) {
      VELMORA_TRY(crud::add_record(ctx, copy_by_name<rows::query_order_groups_Changes>(wanted), &checked));
      // Vouched for only after the insert has succeeded; the document rows added further down pass
      // the same checks object.
      if (vouching) VELMORA_TRY(crud::vouch_for_row(checked, wanted));  // inserted as wanted
    } else {
      if (vouching) VELMORA_TRY(crud::vouch_for_row(checked, stored->second));  // an update keeps its key
      // From the row just read, in the columns that change (none: no statement);
      // its display document is one of the documents vouched for above.
      VELMORA_ASSIGN_OR_RETURN(auto stored_values, rows::encode_query_order_groups_row(stored->second));
      VELMORA_ASSIGN_OR_RETURN(auto wanted_values, rows::encode_query_order_groups_row(wanted));
      const crud::SchemaTable& table = crud::record_table<rows::query_order_groups_Row>();
      crud::ColumnValues patch;
      // Each column goes into the patch under its table index. The comparison with stored_values
      // is left to the update call, whereas document rows are compared here by diff_by_name.
      for (std::size_t i = 0; i < wanted_values.size(); ++i) patch.push_back(crud::ColumnValue{i, std::move(wanted_values[i])});
      VELMORA_TRY(crud::update_stored_row(ctx, table, crud::collect_values_by_index(table.primary_key, stored_values),
                                          stored_values, std::move(patch), &checked));
    }
  }

  // Holds positions in facts.documents. The computed facts carry the same positions, which is how
  // they find their document again.
  std::vector<std::size_t> sources;
  for (std::size_t i = 0; i < facts.documents.size(); ++i) {
    if (is_summary_source(facts.documents[i])) sources.push_back(i);
  }
  VELMORA_ASSIGN_OR_RETURN(auto report_facts, compute_order_document_facts(facts, sources));
  // The pointers lead into report_facts, which must stay unchanged for as long as this map is
  // used.
  std::map<std::size_t, const OrderDocumentFacts*> facts_by_position;
  for (const auto& f : report_facts) {
    // A cancelled sale keeps the facts of the sale in its row, and its cancelled_at tells when
    // they stop counting. A mirror stored under the same position would replace them.
    if (!f.is_cancellation_mirror) facts_by_position[f.position] = &f;
  }

  // Documents that need the same change share one entry and so one update. If documents 1 and 2
  // both move to term-2, their patches have the same text and the entry holds two keys.
  struct Filed {
    DocumentPatch patch;
    std::vector<std::vector<boost::json::value>> keys;
  };
  std::map<std::string, Filed> patches;
  for (std::size_t i = 0; i < facts.documents.size(); ++i) {
    const auto& doc = facts.documents[i];
    auto found = facts_by_position.find(i);
    VELMORA_ASSIGN_OR_RETURN(auto wanted, document_row_of(doc, found == facts_by_position.end() ? nullptr : found->second));
    auto stored = stored_docs.find({doc.location_name, doc.order_id});
    if (stored == stored_docs.end()) {
      VELMORA_TRY(crud::add_record(ctx, copy_by_name<rows::query_order_documents_Changes>(wanted), &checked));
      continue;
    }
    auto patch = diff_by_name<DocumentPatch>(stored->second, wanted);
    auto text = encode_document_patch(patch);
    // No column differs, so the document gets no statement.
    if (text == "{}") continue;
    auto& filed = patches[text];
    // The text is the map key, so a patch already filed here is equal and replacing it changes
    // nothing.
    filed.patch = std::move(patch);
    filed.keys.push_back({boost::json::value(doc.location_name), boost::json::value(doc.order_id)});
  }
  for (auto& [text, filed] : patches) {
    auto where = crud::filter::in({dcol::location_name, dcol::order_id}, std::move(filed.keys));
    VELMORA_TRY(rows::update_query_order_documents_rows(ctx, where, std::move(filed.patch)));
  }

  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // Logs from 50 payments, 30 documents or 20 ms upwards. By then the rows are written, and the
  // result is not affected.
  if (p > 49 || m > 29 || elapsed >= 20.0) {
    logging::warn("velmora_pos_orders::projection", "derived order group rebuild",
                  {{"m", m}, {"p", p}, {"elapsed_ms", fmt::format("{:.3f}", elapsed)}});
  }
  return {};
}

Result<void> rebuild_store_order_groups(crud::CrudContext& ctx, std::string_view location_name) {
  namespace col = rows::orders_col;
  // The last group id handled. Paging goes by this value and not by an offset, so each page starts
  // right after the previous group.
  std::optional<std::int64_t> after;
  for (;;) {
    crud::RowQuery page;
    std::vector<crud::FilterNode> where{crud::filter::eq(col::location_name, boost::json::value(location_name))};
    // A page may end in the middle of a group, yet the rest can be skipped, because the rebuild
    // reads the group's documents itself. If group 64 has documents 64 and 151 and the first page
    // ends with document 64, the group is rebuilt with both and the next page starts at group 65.
    if (after) where.push_back(crud::filter::compare(col::order_group_id, crud::CompareOp::Gt, boost::json::value(*after)));
    page.filter = crud::filter::all(std::move(where));
    page.sort = {crud::SortKey{col::order_group_id}};
    page.limit = 64;
    VELMORA_ASSIGN_OR_RETURN(auto documents, rows::query_orders_rows(ctx, page));
    if (documents.empty()) return {};
    // Several documents of one group on the page give one key.
    std::set<crud::SqlRow, crud::KeyTupleLess> keys;
    for (const auto& d : documents)
      keys.insert(crud::SqlRow{d.tax_id, d.store_type, d.location_name, d.order_group_id});
    VELMORA_TRY(rebuild_order_groups(ctx, {keys.begin(), keys.end()}));
    after = documents.back().order_group_id;
  }
}

}  // namespace velmora::orders
