#pragma once

// Keyword filter over clients (name word, phone or tax id prefix) and the
// query of the client list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clients/clients_records.hpp"
#include "tables/row_routines.hpp"

namespace velmora::clients {

// column >= p AND column < p + U+10FFFF: the values starting with p.
crud::FilterNode column_prefix_filter(std::size_t column, const std::string& prefix);

// Clients with a name row whose tail starts with the folded text.
crud::FilterNode name_word_prefix_filter(const std::string& folded);

// OR of the name, phone and tax id parts the keyword yields; none without any.
std::optional<crud::FilterNode> build_client_search_filter(std::string_view keyword);

// Keyword filter (every client without one), the sort column and client_id
// in one direction (descending by default), the page.
crud::RowQuery build_client_list_query(const std::optional<std::string>& keyword,
                                       std::optional<ClientSortBy> sort_by, std::optional<SortOrder> sort_order,
                                       std::uint64_t offset, std::uint32_t limit);

}  // namespace velmora::clients
