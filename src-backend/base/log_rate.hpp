#pragma once

// A bounded rate for log lines a peer can cause at will (one per refused
// request): in each second the first lines of each kind are written, the
// rest counted, and once the second is over one summary line names how many
// of each kind were left out. Lines of requests whose credentials passed
// are told apart from the others (their own kinds, and a share of bytes the
// others cannot spend), so a flood without credentials cannot hide them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::logging {

// Whose line: any peer's, or that of a request whose credentials passed.
enum class RateShare { Open, Credentialed };

struct RateLimits {
  // Lines of one kind written in a second.
  std::uint64_t lines_per_kind = 20;
  // Bytes of such lines written in a second, all kinds together.
  std::uint64_t bytes_per_second = 16 * 1024;
  // Kinds told apart in a second, in each share; further ones count as
  // "other".
  std::size_t max_kinds = 64;
  // Further bytes a second for credentialed lines once bytes_per_second
  // are spent.
  std::uint64_t credentialed_bytes_per_second = 8 * 1024;
};

// Lines of one kind left out in a second; a credentialed kind is named
// "<kind>.credentialed".
struct LeftOut {
  std::string kind;
  std::uint64_t count = 0;
};

// Not thread-safe: the caller holds its lock. The clock is passed in.
class LineRate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LineRate(RateLimits limits = {}) : limits_(limits) {}

  // Whether a line of `kind` and `bytes` bytes is written at `now`; one that
  // is not is counted for the summary.
  bool admit(std::string_view kind, std::size_t bytes, Clock::time_point now, RateShare share = RateShare::Open);

  // The kinds left out in the seconds ended by `now` (in the order they
  // were first seen), given once; empty when nothing was left out.
  std::vector<LeftOut> take_summary(Clock::time_point now);

  // Whether a summary is waiting for its second to end (or to be taken).
  bool summary_pending() const { return left_out_ > 0 || !ended_.empty(); }

 private:
  struct Kind {
    std::string name;
    RateShare share = RateShare::Open;
    std::uint64_t written = 0;
    std::uint64_t left_out = 0;
  };
  void roll(Clock::time_point now);

  RateLimits limits_;
  bool open_ = false;
  Clock::time_point start_{};
  std::uint64_t bytes_ = 0;
  std::uint64_t credentialed_bytes_ = 0;  // beyond bytes_
  std::uint64_t left_out_ = 0;
  std::vector<Kind> kinds_;
  std::vector<LeftOut> ended_;
};

}  // namespace velmora::logging
