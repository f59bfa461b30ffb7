#include "cash/cash_context.hpp"

namespace velmora::cash {

std::string cash_now_timestamp(const UtcClock& clock) { return timestamp_to_utc_z_seconds(clock()); }

}  // namespace velmora::cash
