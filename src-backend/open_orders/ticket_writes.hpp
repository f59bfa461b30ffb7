#pragma once

// Taking garments in on a new ticket, editing a ticket in the store and
// pricing an edit before it is stored.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "open_orders/open_orders_context.hpp"
#include "open_orders/open_orders_records.hpp"
#include "shop/caller.hpp"

namespace velmora::open_orders {

// The canonical lower-case hyphenated text of a UUID given hyphenated,
// without hyphens, in braces or as a "urn:uuid:" name, in either case.
std::optional<std::string> canonical_uuid(std::string_view text);

// NOT_FOUND "client does not exist" for a client id outside the tenant.
Result<void> require_existing_client(OpenOrdersContext& ctx, std::optional<std::int64_t> client_id);

// open_orders/create, open_orders/update and open_orders/preview.
Result<OpenOrdersCreateOutput> create_open_order(OpenOrdersContext& ctx, const SignedInSession& session,
                                                 const OpenOrdersCreateInput& input);
Result<OpenOrdersUpdateOutput> update_open_order(OpenOrdersContext& ctx, const SignedInSession& session,
                                                 const OpenOrdersUpdateInput& input);
Result<TicketEditPreviewPayload> preview_open_order(OpenOrdersContext& ctx, const SignedInSession& session,
                                                    const OpenOrdersPreviewInput& input);

}  // namespace velmora::open_orders
