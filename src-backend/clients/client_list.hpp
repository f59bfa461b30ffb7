#pragma once

// clients/list (a page with amounts due and the totals of every match) and
// clients/suggest (five clients by a phone, tax id or name prefix).

#include <vector>

#include "clients/clients_context.hpp"
#include "clients/clients_records.hpp"

namespace velmora::clients {

inline constexpr std::int64_t kClientsDefaultPageSize = 20;
inline constexpr std::int64_t kClientsMaxPageSize = 500;
inline constexpr std::uint32_t kClientSuggestions = 5;

Result<ClientsListOutput> list_clients(ClientsContext& ctx, const ClientsListInput& input);
Result<std::vector<clients_Row>> suggest_clients(crud::CrudContext& ctx, const ClientsSuggestInput& input);

}  // namespace velmora::clients
