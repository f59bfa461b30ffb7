/*
 * Turns a page number counted from 1 and a page size into a row offset, refusing bad input.
 */
#include "app/pipeline/page_offset.hpp"

namespace velmora::app {

Result<std::uint64_t> checked_page_offset(std::int64_t page, std::int64_t page_size) {
  if (page < 1) return new_app_error(errc::INVALID_INPUT, "page must be greater than zero");
  if (page_size < 1) return new_app_error(errc::INVALID_INPUT, "page_size must be greater than zero");
  std::int64_t offset = 0;
  // Both values are at least 1 here, so the product is never negative: page 3 of 20 gives 40.
  if (__builtin_mul_overflow(page - 1, page_size, &offset)) {
    return new_app_error(errc::INVALID_INPUT, "page is out of range");
  }
  return static_cast<std::uint64_t>(offset);
}

}  // namespace velmora::app
