#include "app/clients_actions.hpp"

#include "app/action_binder.hpp"
#include "clients/client_balance.hpp"
#include "clients/client_list.hpp"
#include "clients/client_lookup.hpp"
#include "clients/client_register.hpp"
#include "orders/reads/client_amounts_due.hpp"

namespace velmora::app {
namespace {

namespace c = velmora::clients;

// Passes in the orders function that loads amounts due, so the clients code can reach it through
// the context.
c::ClientsContext open_clients_context(HandlerContext& hc) { return c::ClientsContext{hc.crud, &orders::load_client_amounts_due}; }

// Gives the id-based delete the context-and-input shape that the binder is handed for this action.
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
}

}  // namespace velmora::app
