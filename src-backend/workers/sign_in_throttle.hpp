#pragma once

// Sign-in guessing: after 5 failed sign-ins in a row of one worker on one
// terminal, further attempts are refused without checking the password for
// 30 seconds, doubling with each further failure up to 15 minutes. A
// successful sign-in starts the count again. Held in memory for the process.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "database/terminal_context.hpp"

namespace velmora::workers {

inline constexpr int kFreeSignInFailures = 5;
inline constexpr std::chrono::seconds kFirstSignInLockout{30};
inline constexpr std::chrono::seconds kLongestSignInLockout{15 * 60};

struct SignInKey {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
  std::int64_t worker_id = 0;
  friend auto operator<=>(const SignInKey&, const SignInKey&) = default;
};

SignInKey sign_in_key(const db::TerminalContext& terminal, std::int64_t worker_id);

class SignInThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  // How long attempts for the key are still refused; zero when they may run.
  Clock::duration refused_for(const SignInKey& key, Clock::time_point now) const;
  void record_failure(const SignInKey& key, Clock::time_point now);
  void record_success(const SignInKey& key);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point refused_until{};
  };
  mutable std::mutex mutex_;
  std::map<SignInKey, Entry> entries_;
};

// LOGIN_CREDENTIALS_INVALID telling how many seconds to wait (rounded up).
AppError sign_in_refused(SignInThrottle::Clock::duration wait);

}  // namespace velmora::workers
