/*
 * Tests when a caller found from a request's head may be reused, and when a reply build waits for
 * room. The reuse tests call caller_from_head with fixed times and marks, so they need neither a
 * database nor sleeping. The build test runs the wait_for_build_room coroutine on a local
 * io_context, with stub callbacks in place of the reply budget and the credential check.
 */
#include "app/pipeline/head_credentials.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/fields.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace velmora::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A null token leaves the header out altogether, which is how the "no session token" case differs
// from a wrong token.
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
  // An arbitrary fixed instant; the cases add their offset to it, so the real clock plays no part.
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
    // The heads above keep the default mark 0, the same as passed here, so only credentials and
    // age decide.
    const Caller* found = caller_from_head(c.head, c.headers, checked + c.after, 0);
    EXPECT_EQ(found != nullptr, c.serves);
    if (found) {
      // The result points into the head itself rather than to a copy, so it is valid only as long
      // as that HeadCaller.
      EXPECT_EQ(found, &c.head->caller);
    }
  }
}

// It serves only while no revocation began since the mark taken before its
// read, and never when one was under way then: a change that commits after
// the mark moves it first.
TEST(HeadCaller, ServesOnlyWhileNoRevocationBeganSinceItsRead) {
  const Clock::time_point checked{100s};
  // The order of these calls matters: the three marks are taken before, during and after one
  // revocation. Ending it before the last read is what lets `after` stand for a quiet moment
  // again.
  const db::RevocationMark quiet = db::revocation_mark();
  db::begin_revocation();
  const db::RevocationMark under_way = db::revocation_mark();
  db::end_revocation();
  const db::RevocationMark after = db::revocation_mark();
  const struct {
    const char* name;
    db::RevocationMark at_check;
    db::RevocationMark at_route;
    bool serves;
  } cases[] = {
      {"none since", quiet, quiet, true},
      {"one under way at the route", quiet, under_way, false},
      {"one landed since", quiet, after, false},
      {"one under way at the check", under_way, under_way, false},
      {"checked after it landed", after, after, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalContext scope{"B12345678", "laundry", "Centro", "T-1"};
    const HeadCaller head{SignedInSession{scope, "tok", 1, WorkerRole::Admin}, {"T-1", "KEY"}, checked, c.at_check};
    // The time passed is the check time itself, so age is zero and only the marks can refuse.
    EXPECT_EQ(caller_from_head(&head, sent("T-1", "KEY", "tok"), checked, c.at_route) != nullptr, c.serves);
  }
}

// Both stubs leave head_caller unset; wait_for_build_room goes by the returned error alone.
net::awaitable<std::optional<AppError>> refused_check(RouteRequest&) {
  co_return AppError{errc::UNAUTHORIZED, "no", "no"};
}

net::awaitable<std::optional<AppError>> held_check(RouteRequest&) { co_return std::nullopt; }

// A build's place in the reply budget, or a kind's first build, is waited
// for only once the credentials held; a kind known small waits for nothing.
TEST(BuildRoomWait, APlaceIsWaitedForOnlyWithCredentialsThatHeld) {
  const struct {
    const char* name;
    ReplyKindSize size;
    bool credentials_hold;
    int asked;      // waits for a place
    bool answered;  // a reply instead of the build
  } cases[] = {
      {"a kind not known yet, credentials refused", ReplyKindSize::Unknown, false, 0, true},
      {"a kind not known yet, credentials held", ReplyKindSize::Unknown, true, 1, false},
      {"a large kind, credentials refused", ReplyKindSize::Large, false, 0, true},
      {"a large kind, credentials held", ReplyKindSize::Large, true, 1, false},
      {"a small kind, credentials refused", ReplyKindSize::Small, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest http;
    // No head_caller is set, so a kind that isn't small has to go through the check first.
    RouteRequest request{http, "/api/x/export", {}, {}, nullptr, {}};
    int asked = 0;
    // The size never changes during a case. An unknown kind therefore waits once, is still not
    // Large afterwards and returns, giving asked = 1; a Large kind skips that first wait and also
    // asks once.
    request.reply_kind_size = [&c](std::string_view) { return c.size; };
    request.reserve_reply_build = [&asked](std::string_view) -> net::awaitable<BuildRoom> {
      ++asked;
      co_return BuildRoom::Go;
    };
    // The outer optional tells whether the coroutine finished, the inner one whether it gave a
    // reply instead of the build.
    std::optional<std::optional<Reply>> outcome;
    net::io_context io;
    net::co_spawn(io, wait_for_build_room(request, "x", c.credentials_hold ? held_check : refused_check),
                  [&](std::exception_ptr, std::optional<Reply> reply) { outcome = std::move(reply); });
    // Runs until the coroutine is done, so the completion handler has stored the outcome before
    // the checks. The request and counter it refers to are declared earlier and outlive it.
    io.run();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->has_value(), c.answered);
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace velmora::app
