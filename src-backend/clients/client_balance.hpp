#pragma once

// Credit of a returned balance to a client.
// Stand-in until the clients feature lands: the least entry point money back needs.

#include <cstdint>

#include "base/error.hpp"
#include "tables/crud_context.hpp"

namespace velmora::clients {

// Adds the positive amount to the client's balance and answers the amount
// credited; a client that does not exist is credited nothing (0). INVALID_INPUT
// "client balance exceeds the integer range" beyond 64 bits.
Result<std::int64_t> credit_client_balance(crud::CrudContext& ctx, std::int64_t client_id, std::int64_t amount);

}  // namespace velmora::clients
