/*
 * Drives SignInThrottle with made-up time points instead of waiting. One test walks a single key
 * through a timeline, one shows that keys do not affect each other, and one checks the refusal
 * error.
 */
#include "workers/sign_in_throttle.hpp"

#include <gtest/gtest.h>

namespace velmora::workers {
namespace {

using namespace std::chrono_literals;
using Clock = SignInThrottle::Clock;

const SignInKey kAna{"B12345678", "laundry", "Centro", "T1", 7};

// Each step happens `at` seconds after the start: a failure, a success, or a
// look at how long attempts are refused.
TEST(SignInThrottle, FiveFailuresThenDoublingRefusalsUntilASuccess) {
  enum class Step { Fail, Succeed, Look };
  struct Case {
    int at;
    Step step;
    int refused_seconds;  // after the step
  };
  // The rows form one timeline and depend on those before them. The refusal set at 4 s ends at 34
  // s, so the look at 20 s finds 14 s left and the one at 34 s finds none.
  const std::vector<Case> cases = {
      {0, Step::Fail, 0},     {1, Step::Fail, 0},      {2, Step::Fail, 0},
      {3, Step::Fail, 0},     {4, Step::Fail, 30},     // the fifth failure: 30 s
      {20, Step::Look, 14},   {34, Step::Look, 0},     // refusal over
      {34, Step::Fail, 60},   {94, Step::Fail, 120},   // doubling per further failure
      {214, Step::Fail, 240}, {454, Step::Fail, 480},
      {934, Step::Fail, 900}, {1834, Step::Fail, 900},  // never beyond 15 minutes
      {2734, Step::Succeed, 0},                         // a success starts again
      {2735, Step::Fail, 0},  {2736, Step::Fail, 0},    {2737, Step::Fail, 0},
      {2738, Step::Fail, 0},  {2739, Step::Fail, 30},
  };
  // Shared by all rows, as the failure count has to carry over from one to the next.
  SignInThrottle throttle;
  const Clock::time_point start{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    const auto now = start + std::chrono::seconds(c.at);
    if (c.step == Step::Fail) throttle.record_failure(kAna, now);
    if (c.step == Step::Succeed) throttle.record_success(kAna);
    EXPECT_EQ(throttle.refused_for(kAna, now), std::chrono::seconds(c.refused_seconds));
  }
}

TEST(SignInThrottle, CountsPerWorkerAndTerminal) {
  SignInThrottle throttle;
  const Clock::time_point now{};
  for (int i = 0; i < kFreeSignInFailures; ++i) throttle.record_failure(kAna, now);
  EXPECT_EQ(throttle.refused_for(kAna, now), kFirstSignInLockout);
  // Each copy differs from kAna in one field, so a field left out of the key comparison would show
  // up as a refusal here.
  SignInKey other_worker = kAna;
  other_worker.worker_id = 8;
  SignInKey other_terminal = kAna;
  other_terminal.terminal_id = "T2";
  SignInKey other_shop = kAna;
  other_shop.tax_id = "A87654321";
  for (const auto& key : {other_worker, other_terminal, other_shop}) {
    EXPECT_EQ(throttle.refused_for(key, now), Clock::duration::zero());
  }
}

TEST(SignInThrottle, RefusalTellsTheSecondsToWait) {
  // One millisecond over 29 s has to read as 30, or the user would be told to retry too early.
  auto refused = sign_in_refused(29'001ms);
  EXPECT_EQ(refused.code.code, "LOGIN_CREDENTIALS_INVALID");
  EXPECT_EQ(refused.code.status, 400);
  EXPECT_EQ(refused.message, "登录失败次数过多，请 30 秒后再试");
}

}  // namespace
}  // namespace velmora::workers
