#pragma once

// The approved result of a charge or refund: the payment's identity and the
// card slip, built from one element of a vendor reply.

#include <optional>

#include "src-card-terminal/protocol_types.hpp"
#include "src-card-terminal/redsys_tpvpc/reply_tree.hpp"

namespace velmora::card_terminal::redsys_tpvpc {

// Nothing for a check, or when `pedido` or `identificadorRTS` has no text.
std::optional<Approved> build_card_slip(const CardTerminalRequest& request, const ReplyElement& source);

// "2025-03-07 09:05:41" becomes "07.03.25 09:05"; other forms stay as they are.
std::string reword_operation_time(const std::string& text);

}  // namespace velmora::card_terminal::redsys_tpvpc
