#pragma once

// The field rules every client create and update applies: phone, tax id,
// name and the free texts normalised into a change set.

#include "base/error.hpp"
#include "base/text.hpp"
#include "clients/clients_records.hpp"

namespace velmora::clients {

// Longest client text after normalising, in characters.
inline constexpr std::size_t kMaxClientTextLength = kNoteMaxLength;

// The eight text columns of a new client; invalid tax id: CLIENT_TAX_ID_INVALID.
Result<rows::clients_Changes> build_new_client(const ClientsCreateInput& input);

// Only the members present in the input; invalid tax id: INVALID_INPUT.
Result<rows::clients_Patch> build_client_changes(const ClientsUpdateInput& input, const clients_Row& stored);

}  // namespace velmora::clients
