#pragma once

// clients/lookup, the amounts due of clients and the keyed client reads the
// orders feature uses.

#include <optional>
#include <string_view>
#include <vector>

#include "clients/clients_context.hpp"
#include "clients/clients_records.hpp"

namespace velmora::clients {

// By id alone when given, else by phone, then by tax id; none when nothing matches.
Result<std::optional<ClientWithDue>> lookup_client(ClientsContext& ctx, const ClientsLookupInput& input);

// One loader call for all rows; "0.00" for a client that owes nothing.
Result<std::vector<ClientWithDue>> attach_amounts_due(ClientsContext& ctx, std::vector<clients_Row> rows);

Result<std::optional<clients_Row>> load_client_rows_by_id(crud::CrudContext& ctx, std::int64_t client_id);

// The client whose stored phone equals the normalised text.
Result<std::optional<clients_Row>> find_client_by_phone(crud::CrudContext& ctx, std::string_view phone);

}  // namespace velmora::clients
