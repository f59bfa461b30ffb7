#pragma once

// Wire types shared by the paged lists: the sort direction and the
// pagination of a reply, and the offset of a page.

#include <cstdint>

#include "base/error.hpp"
#include "base/json_codec.hpp"

namespace velmora {

enum class SortOrder { Asc, Desc };
VELMORA_JSON_ENUM(SortOrder, (Asc, "asc"), (Desc, "desc"))

// `pages` is total / page_size rounded up, 0 without rows.
struct PaginationPayload {
  std::int64_t page = 1;
  std::int64_t page_size = 0;
  std::int64_t total = 0;
  std::int64_t pages = 0;
  friend bool operator==(const PaginationPayload&, const PaginationPayload&) = default;
};
VELMORA_JSON_RECORD_NAMED(PaginationPayload, "Pagination", "Pagination", (), (page, page_size, total, pages))

PaginationPayload make_pagination_payload(std::int64_t page, std::int64_t page_size, std::int64_t total);

// page_size * (page - 1) for page >= 1 and page_size >= 1; INVALID_INPUT
// "page is too large" when it does not fit in 64 bits.
Result<std::uint64_t> page_offset(std::int64_t page, std::int64_t page_size);

}  // namespace velmora
