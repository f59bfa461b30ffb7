/*
 * Computes the page count and row offset of paged lists in 64-bit arithmetic.
 */
#include "base/paging.hpp"

namespace velmora {

PaginationPayload make_pagination_payload(std::int64_t page, std::int64_t page_size, std::int64_t total) {
  // The remainder decides the extra page, so nothing is added to `total` that could overflow: 21
  // rows at 10 give 2 + 1 pages.
  std::int64_t pages = page_size > 0 ? total / page_size + (total % page_size != 0 ? 1 : 0) : 0;
  return {page, page_size, total, pages};
}

Result<std::uint64_t> page_offset(std::int64_t page, std::int64_t page_size) {
  std::int64_t offset = 0;
  // Testing `page` first keeps page - 1 from overflowing.
  if (page < 1 || page_size < 1 || __builtin_mul_overflow(page - 1, page_size, &offset)) {
    return new_app_error(errc::INVALID_INPUT, "page is too large");
  }
  return static_cast<std::uint64_t>(offset);
}

}  // namespace velmora
