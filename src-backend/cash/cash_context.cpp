#include "cash/cash_context.hpp"

#include <chrono>

namespace velmora::cash {

std::string cash_now_timestamp(const UtcClock& clock) {
  auto now = std::chrono::floor<std::chrono::seconds>(clock());
  return format_zoned(ZonedDateTime{now, std::chrono::seconds{0}}, "%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace velmora::cash
