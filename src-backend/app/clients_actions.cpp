#include "app/clients_actions.hpp"

#include "app/action_handlers.hpp"
#include "clients/client_balance.hpp"
#include "clients/client_list.hpp"
#include "clients/client_lookup.hpp"
#include "clients/client_register.hpp"
#include "orders/client_amounts_due.hpp"

namespace velmora::app {
namespace {

namespace c = velmora::clients;

template <class In, class Out>
void bind_action(std::string_view id, Result<Out> (*handler)(c::ClientsContext&, const In&)) {
  register_action_handler<In, Out>(id, [handler](HandlerContext& hc, In input) {
    c::ClientsContext ctx{hc.crud, &orders::load_client_amounts_due};
    return handler_output(handler(ctx, input));
  });
}

template <class In, class Out>
void bind_action(std::string_view id, Result<Out> (*handler)(crud::CrudContext&, const In&)) {
  register_action_handler<In, Out>(id, [handler](HandlerContext& hc, In input) { return handler_output(handler(hc.crud, input)); });
}

Result<c::ClientsDeleteOutput> delete_client(crud::CrudContext& ctx, const c::ClientsDeleteInput& input) {
  return c::delete_client(ctx, input.client_id);
}

}  // namespace

void register_clients_actions() {
  bind_action("clients/list", &c::list_clients);
  bind_action("clients/lookup", &c::lookup_client);
  bind_action("clients/suggest", &c::suggest_clients);
  bind_action("clients/create", &c::create_client);
  bind_action("clients/update", &c::update_client);
  bind_action("clients/top_up", &c::top_up_client);
  bind_action("clients/delete", &delete_client);
}

}  // namespace velmora::app
