/*
 * Creates, updates and deletes clients through the caller's context and leaves the commit to the
 * caller. Create applies the field rules first, then looks for a client with the same phone before
 * it inserts. Update and delete read the stored row first, because the patch and the balance check
 * depend on it.
 */
#include "clients/client_register.hpp"

#include "base/money.hpp"
#include "clients/client_fields.hpp"
#include "clients/client_search.hpp"

namespace velmora::clients {

AppError client_not_found() { return new_app_error(errc::NOT_FOUND, "client does not exist"); }

Result<ClientsCreateOutput> create_client(crud::CrudContext& ctx, const ClientsCreateInput& input) {
  VELMORA_ASSIGN_OR_RETURN(auto fields, build_new_client(input));
  // The outer optional tells whether the field is set, the inner one whether it is NULL; without a
  // phone the lookup is skipped, so such clients never count as duplicates.
  if (fields.phone && *fields.phone) {
    crud::RowQuery same_phone;
    same_phone.filter = crud::filter::eq(rows::clients_col::phone, boost::json::value(**fields.phone));
    same_phone.limit = 1;
    VELMORA_ASSIGN_OR_RETURN(auto found, rows::query_clients_rows(ctx, same_phone));
    if (!found.empty()) return ClientsCreateOutput{std::move(found.front()), true};
  }
  VELMORA_ASSIGN_OR_RETURN(auto row, rows::insert_clients_row(ctx, std::move(fields)));
  return ClientsCreateOutput{std::move(row), false};
}

Result<clients_Row> update_client(crud::CrudContext& ctx, const ClientsUpdateInput& input) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, rows::get_clients_row(ctx, {input.client_id}));
  if (!stored) return client_not_found();
  VELMORA_ASSIGN_OR_RETURN(auto patch, build_client_changes(input, *stored));
  VELMORA_ASSIGN_OR_RETURN(auto updated, rows::update_clients_row(ctx, {input.client_id}, std::move(patch)));
  if (!updated) return client_not_found();
  return std::move(*updated);
}

Result<ClientsDeleteOutput> delete_client(crud::CrudContext& ctx, std::int64_t client_id) {
  VELMORA_ASSIGN_OR_RETURN(auto stored, rows::get_clients_row(ctx, {client_id}));
  if (!stored) return client_not_found();
  if (stored->balance.value != 0) return new_app_error(errc::CONFLICT, "client balance is not zero");
  auto deleted = crud::delete_record(ctx, rows::clients_Key{client_id});
  if (!deleted) {
    // The ticket case is recognised by the exact text of the database error; any other failure is
    // passed on unchanged.
    if (app_error_display(deleted.error()) == "FOREIGN KEY constraint failed")
      return new_app_error(errc::CLIENT_HAS_TICKETS, "client has in-store tickets");
    return std::move(deleted).error();
  }
  if (*deleted == 0) return client_not_found();
  return ClientsDeleteOutput{true};
}

}  // namespace velmora::clients
