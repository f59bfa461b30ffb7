#pragma once

// What the client operations receive: the transaction's table-access context
// and the amounts-due loader of the orders feature.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::clients {

// Client id -> cents still owed; a client without open amounts is absent.
using ClientAmountsDue = std::map<std::int64_t, std::int64_t>;
using AmountsDueLoader =
    std::function<Result<ClientAmountsDue>(crud::CrudContext&, const std::vector<std::int64_t>& client_ids)>;

struct ClientsContext {
  crud::CrudContext& crud;
  AmountsDueLoader load_amounts_due;
};

}  // namespace velmora::clients
