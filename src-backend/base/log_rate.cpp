/*
 * Admits or counts log lines in windows of one second, which start with the first line after the
 * previous window ended rather than on clock seconds. Both admit and take_summary call roll first,
 * which moves the counts of a finished window into ended_ and resets the rest. There is no timer,
 * so a window closes only when one of them is called.
 */
#include "base/log_rate.hpp"

#include <algorithm>
#include <utility>

namespace velmora::logging {

void LineRate::roll(Clock::time_point now) {
  if (!open_ || now - start_ < std::chrono::seconds(1)) return;
  for (auto& kind : kinds_) {
    if (kind.left_out == 0) continue;
    std::string name = kind.share == RateShare::Credentialed ? kind.name + ".credentialed" : std::move(kind.name);
    auto same = std::find_if(ended_.begin(), ended_.end(), [&](const LeftOut& e) { return e.kind == name; });
    // Windows that end before a summary is taken add up under one name, so ended_ doesn't grow
    // with repeated kinds.
    if (same != ended_.end()) {
      same->count += kind.left_out;
    } else {
      ended_.push_back(LeftOut{std::move(name), kind.left_out});
    }
  }
  kinds_.clear();
  bytes_ = 0;
  credentialed_bytes_ = 0;
  left_out_ = 0;
  open_ = false;
}

bool LineRate::admit(std::string_view kind, std::size_t bytes, Clock::time_point now, RateShare share) {
  roll(now);
  if (!open_) {
    open_ = true;
    start_ = now;
  }
  auto named = [&](std::string_view name) {
    return std::find_if(kinds_.begin(), kinds_.end(),
                        [&](const Kind& k) { return k.share == share && k.name == name; });
  };
  auto found = named(kind);
  if (found == kinds_.end()) {
    // Only kinds of the same share count here. "other" comes on top of the limit, so a share holds
    // at most max_kinds + 1 entries.
    auto told_apart = std::count_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.share == share; });
    if (static_cast<std::size_t>(told_apart) >= limits_.max_kinds) {
      kind = "other";
      found = named(kind);
    }
    if (found == kinds_.end()) found = kinds_.insert(kinds_.end(), Kind{std::string(kind), share});
  }
  if (found->written < limits_.lines_per_kind) {
    // The first line of a second is written whatever its size.
    if (bytes_ == 0 || bytes_ + bytes <= limits_.bytes_per_second) {
      ++found->written;
      bytes_ += bytes;
      return true;
    }
    // Credentialed lines spend the shared bytes first, and lines_per_kind still binds them.
    if (share == RateShare::Credentialed &&
        (credentialed_bytes_ == 0 || credentialed_bytes_ + bytes <= limits_.credentialed_bytes_per_second)) {
      ++found->written;
      credentialed_bytes_ += bytes;
      return true;
    }
  }
  ++found->left_out;
  ++left_out_;
  return false;
}

std::vector<LeftOut> LineRate::take_summary(Clock::time_point now) {
  roll(now);
  return std::exchange(ended_, {});
}

}  // namespace velmora::logging
