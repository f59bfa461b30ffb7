/*
 * Counts failed sign-ins per key and turns them into a time until which attempts are refused. A
 * caller asks refused_for before checking a password and then records the outcome; the mutex
 * guards the map in each of these calls. The caller passes in the time, so tests need no waiting.
 */
#include "workers/sign_in_throttle.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velmora::workers {

SignInKey sign_in_key(const db::TerminalContext& terminal, std::int64_t worker_id) {
  return SignInKey{terminal.tax_id, terminal.store_type, terminal.location_name, terminal.terminal_id, worker_id};
}

SignInThrottle::Clock::duration SignInThrottle::refused_for(const SignInKey& key, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  // An unknown key is not refused, and the deadline itself already counts as over.
  if (it == entries_.end() || it->second.refused_until <= now) return Clock::duration::zero();
  return it->second.refused_until - now;
}

void SignInThrottle::record_failure(const SignInKey& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[key];
  entry.failures = std::min(entry.failures + 1, kFreeSignInFailures + 16);  // 2^16 * 30 s is past the cap
  if (entry.failures < kFreeSignInFailures) return;
  // The fifth failure shifts by 0 for 30 s and the sixth by 1 for 60 s; the tenth would give 960 s
  // and is cut to 900.
  auto lockout = kFirstSignInLockout * (std::int64_t{1} << (entry.failures - kFreeSignInFailures));
  entry.refused_until = now + std::min<Clock::duration>(lockout, kLongestSignInLockout);
}

void SignInThrottle::record_success(const SignInKey& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

AppError sign_in_refused(SignInThrottle::Clock::duration wait) {
  auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return new_app_error(errc::LOGIN_CREDENTIALS_INVALID, fmt::format("登录失败次数过多，请 {} 秒后再试", seconds));
}

}  // namespace velmora::workers
