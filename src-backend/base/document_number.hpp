#pragma once

// The short form of a full document number, as the order and gift-card
// replies show it.

#include <string>
#include <string_view>

namespace velmora {

// The last two dash-separated parts of the trimmed number ("R5-0000003").
std::string short_document_number(std::string_view number);

}  // namespace velmora
