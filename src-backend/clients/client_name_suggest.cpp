#include "clients/client_name_suggest.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <variant>

#include "clients/client_search.hpp"
#include "tables/rows/query_client_names.hpp"
#include "tables/shop_schema.hpp"

namespace velmora::clients {
namespace {

using rows::clients_col::client_id;
using rows::clients_col::client_name;

// Client ids to test the walk's clients against: one bit each over their
// range, or the sorted ids when the range is too wide for bits.
class IdSet {
 public:
  explicit IdSet(std::vector<std::int64_t> ids) {
    if (ids.empty()) return;
    const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
    low_ = *low;
    const auto span = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(low_);
    if (span < kMaxBits) {
      bits_.assign(span / 64 + 1, 0);
      for (auto id : ids) {
        const auto at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low_);
        const std::uint64_t bit = std::uint64_t{1} << (at % 64);
        if ((bits_[at / 64] & bit) == 0) ++size_;
        bits_[at / 64] |= bit;
      }
      return;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    size_ = ids.size();
    sorted_ = std::move(ids);
  }

  std::size_t size() const { return size_; }

  bool contains(std::int64_t id) const {
    if (bits_.empty()) return std::binary_search(sorted_.begin(), sorted_.end(), id);
    if (id < low_) return false;
    const auto at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low_);
    return at / 64 < bits_.size() && (bits_[at / 64] >> (at % 64) & 1) != 0;
  }

 private:
  static constexpr std::uint64_t kMaxBits = std::uint64_t{1} << 26;  // 8 MiB
  std::int64_t low_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<std::int64_t> sorted_;
  std::size_t size_ = 0;
};

// The clients with a name row starting with the folded text (read from the
// tail index alone).
Result<IdSet> candidate_ids(crud::CrudContext& ctx, const std::string& folded) {
  crud::RowQuery query;
  query.filter = column_prefix_filter(rows::query_client_names_col::name_tail, folded);
  query.sort = {crud::SortKey{rows::query_client_names_col::name_tail}};
  const std::array<std::size_t, 1> columns{rows::query_client_names_col::client_id};
  std::vector<std::int64_t> ids;
  VELMORA_TRY(crud::query_columns_in_place(ctx, crud::shop_table("query_client_names"), query, columns,
                                           [&](const crud::StatementRow& row) -> Result<void> {
                                             VELMORA_ASSIGN_OR_RETURN(auto id, row.integer(0));
                                             ids.push_back(id);
                                             return {};
                                           }));
  return IdSet(std::move(ids));
}

// Where one page of the walk ended: the last client's name and id.
struct WalkPoint {
  std::string name;
  std::int64_t id = 0;
};

// The clients after the point in (client_name, client_id) order. The range
// on the name keeps the walk on the name index; the tie on the name goes by id.
crud::FilterNode after(const std::optional<WalkPoint>& point) {
  if (!point) return crud::filter::all();
  return crud::filter::all(
      {crud::filter::compare(client_name, crud::CompareOp::Ge, boost::json::value(point->name)),
       crud::filter::any({crud::filter::compare(client_name, crud::CompareOp::Gt, boost::json::value(point->name)),
                          crud::filter::compare(client_id, crud::CompareOp::Gt, boost::json::value(point->id))})});
}

// One page of the walk: the candidates among its clients and, for a full
// page, where it ended (none when that client's name is no text to go on from).
struct WalkPage {
  std::uint32_t seen = 0;
  std::optional<WalkPoint> end;
};

Result<WalkPage> walk_page(crud::CrudContext& ctx, const IdSet& candidates, const std::optional<WalkPoint>& point,
                           std::uint32_t size, std::uint32_t limit, std::vector<std::int64_t>& found) {
  crud::RowQuery page;
  page.filter = after(point);
  page.sort = {crud::SortKey{client_name}, crud::SortKey{client_id}};
  page.limit = size;
  const std::array<std::size_t, 2> columns{client_id, client_name};
  WalkPage out;
  VELMORA_TRY(crud::query_columns_in_place(ctx, crud::shop_table("clients"), page, columns,
                                           [&](const crud::StatementRow& row) -> Result<void> {
                                             VELMORA_ASSIGN_OR_RETURN(auto id, row.integer(0));
                                             if (found.size() < limit && candidates.contains(id)) found.push_back(id);
                                             if (++out.seen < size || row.is_null(1)) return {};
                                             auto name = row.value(1);
                                             if (auto* text = std::get_if<std::string>(&name))
                                               out.end = WalkPoint{std::move(*text), id};
                                             return {};
                                           }));
  return out;
}

// What a walk found: the candidates met in name order, or none when it
// stopped before it could tell (its row budget spent, or a page ending on a
// client whose name is no text to go on from).
using WalkResult = std::optional<std::vector<std::int64_t>>;

Result<WalkResult> walk_names(crud::CrudContext& ctx, const IdSet& candidates, std::uint32_t limit,
                              const NameWalk& walk) {
  const std::uint64_t budget = std::uint64_t{walk.rows_per_candidate} * candidates.size();
  std::vector<std::int64_t> found;
  std::optional<WalkPoint> point;
  std::uint64_t walked = 0;
  while (walked < budget) {
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(walk.page, budget - walked));
    VELMORA_ASSIGN_OR_RETURN(auto page, walk_page(ctx, candidates, point, size, limit, found));
    walked += page.seen;
    if (found.size() >= limit || page.seen < size) return WalkResult{std::move(found)};
    if (!page.end) break;
    point = std::move(page.end);
  }
  return WalkResult{};
}

// The clients of the ids in name order.
Result<std::vector<clients_Row>> clients_in_name_order(crud::CrudContext& ctx, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return std::vector<clients_Row>{};
  std::vector<std::vector<boost::json::value>> keys;
  keys.reserve(ids.size());
  for (auto id : ids) keys.push_back({boost::json::value(id)});
  crud::RowQuery query;
  query.filter = crud::filter::in({client_id}, std::move(keys));
  query.sort = {crud::SortKey{client_name}, crud::SortKey{client_id}};
  return rows::query_clients_rows(ctx, query);
}

}  // namespace

Result<std::vector<clients_Row>> suggest_clients_by_name(crud::CrudContext& ctx, const std::string& folded,
                                                         std::uint32_t limit, const NameWalk& walk) {
  VELMORA_ASSIGN_OR_RETURN(const auto candidates, candidate_ids(ctx, folded));
  if (candidates.size() == 0) return std::vector<clients_Row>{};
  VELMORA_ASSIGN_OR_RETURN(auto found, walk_names(ctx, candidates, limit, walk));
  if (!found) return sorted_name_candidates(ctx, folded, limit);
  return clients_in_name_order(ctx, *found);
}

Result<std::vector<clients_Row>> sorted_name_candidates(crud::CrudContext& ctx, const std::string& folded,
                                                        std::uint32_t limit) {
  crud::RowQuery query;
  query.filter = name_word_prefix_filter(folded);
  query.sort = {crud::SortKey{client_name}, crud::SortKey{client_id}};
  query.limit = limit;
  return rows::query_clients_rows(ctx, query);
}

}  // namespace velmora::clients
