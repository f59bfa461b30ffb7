#include "app/bindings/clients_actions.hpp"

#include "app/pipeline/action_binder.hpp"
#include "app/bindings/client_import_binding.hpp"
#include "clients/client_balance.hpp"
#include "clients/client_list.hpp"
#include "clients/client_lookup.hpp"
#include "clients/client_register.hpp"
#include "orders/reads/client_amounts_due.hpp"

namespace velmora::app {
namespace {

namespace c = velmora::clients;

c::ClientsContext open_clients_context(HandlerContext& hc) { return c::ClientsContext{hc.crud, &orders::load_client_amounts_due}; }

Result<c::ClientsDeleteOutput> delete_client(crud::CrudContext& ctx, const c::ClientsDeleteInput& input) {
  return c::delete_client(ctx, input.client_id);
}

}  // namespace

void register_clients_actions() {
  ActionBinder<c::ClientsContext> bind(open_clients_context);
  bind("clients/list", &c::list_clients);
  bind("clients/lookup", &c::lookup_client);
  bind("clients/suggest", &c::suggest_clients);
  bind("clients/create", &c::create_client);
  bind("clients/update", &c::update_client);
  bind("clients/top_up", &c::top_up_client);
  bind("clients/delete", &delete_client);

  ActionBinder<c::ClientImportContext> imports(open_client_import_context, client_import_effects);
  imports("clients_import/preview", &c::preview_client_import);
  imports("clients_import/page", &c::read_client_import_page_action);
  imports("clients_import/rows", &c::update_client_import_rows);
  imports("clients_import/remove_row", &c::remove_client_import_row);
  imports("clients_import/commit", &c::start_client_import_commit);
  imports("clients_import/status", &c::read_client_import_job_status);
  imports("clients_import/session", &c::discard_client_import_session);
}

}  // namespace velmora::app
