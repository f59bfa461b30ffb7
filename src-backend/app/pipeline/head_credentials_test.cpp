#include "app/pipeline/head_credentials.hpp"

#include <boost/beast/http/fields.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

boost::beast::http::fields sent(const char* terminal, const char* key, const char* token = nullptr) {
  boost::beast::http::fields headers;
  headers.set("X-Terminal-ID", terminal);
  headers.set("X-API-Key", key);
  if (token) headers.set("X-Session-Token", token);
  return headers;
}

// The caller a head's check found serves a request only with the very
// credentials it was found from, and only within its life.
TEST(HeadCaller, ServesOnlyTheCredentialsItWasFoundFromWithinItsLife) {
  const Clock::time_point checked{100s};
  const TerminalContext scope{"B12345678", "laundry", "Centro", "T-1"};
  const HeadCaller terminal{AuthenticatedTerminal{scope, "KEY"}, {"T-1", "KEY"}, checked};
  const HeadCaller session{SignedInSession{scope, "tok", 1, WorkerRole::Admin}, {"T-1", "KEY"}, checked};
  const struct {
    const char* name;
    const HeadCaller* head;
    boost::beast::http::fields headers;
    Clock::duration after;
    bool serves;
  } cases[] = {
      {"the same terminal, as sent", &terminal, sent(" T-1", "key "), 0s, true},
      {"another key", &terminal, sent("T-1", "OTHER"), 0s, false},
      {"another terminal", &terminal, sent("T-2", "KEY"), 0s, false},
      {"no credentials", &terminal, {}, 0s, false},
      {"the same session", &session, sent("T-1", "KEY", "tok"), 0s, true},
      {"another session token", &session, sent("T-1", "KEY", "other"), 0s, false},
      {"no session token", &session, sent("T-1", "KEY"), 0s, false},
      {"at the end of its life", &session, sent("T-1", "KEY", "tok"), kHeadCallerLife, true},
      {"past its life", &session, sent("T-1", "KEY", "tok"), kHeadCallerLife + 1ms, false},
      {"none found", nullptr, sent("T-1", "KEY", "tok"), 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Caller* found = caller_from_head(c.head, c.headers, checked + c.after);
    EXPECT_EQ(found != nullptr, c.serves);
    if (found) {
      EXPECT_EQ(found, &c.head->caller);
    }
  }
}

}  // namespace
}  // namespace velmora::app
