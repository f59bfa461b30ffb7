#pragma once

// clients/create, clients/update and clients/delete.

#include "clients/clients_context.hpp"
#include "clients/clients_records.hpp"

namespace velmora::clients {

AppError client_not_found();

// A phone already on file answers that client unchanged (`reused`).
Result<ClientsCreateOutput> create_client(crud::CrudContext& ctx, const ClientsCreateInput& input);
Result<clients_Row> update_client(crud::CrudContext& ctx, const ClientsUpdateInput& input);
// Refused while the balance is not zero or the client has tickets in the store.
Result<ClientsDeleteOutput> delete_client(crud::CrudContext& ctx, std::int64_t client_id);

}  // namespace velmora::clients
