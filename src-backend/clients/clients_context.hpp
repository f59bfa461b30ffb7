#pragma once

// What the client operations receive: the transaction's table-access context
// and the amounts-due loader of the orders feature.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "base/error.hpp"
#include "base/money.hpp"
#include "tables/crud_context.hpp"

namespace velmora::clients {

// Client id -> cents still owed, summed in 128 bits; a client without open
// amounts is absent.
using ClientAmountsDue = std::map<std::int64_t, WideAmount>;
using AmountsDueLoader =
    std::function<Result<ClientAmountsDue>(crud::CrudContext&, const std::vector<std::int64_t>& client_ids)>;

struct ClientsContext {
  crud::CrudContext& crud;
  AmountsDueLoader load_amounts_due;
};

}  // namespace velmora::clients
