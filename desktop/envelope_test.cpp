/*
 * Checks the exact envelope text, member order and nulls included, for built envelopes, for
 * answers read from a body and for HTTP failures. The reading cases go through read_envelope, then
 * fill_status, then envelope_text. Typed reading is tried with a small record defined here, and
 * failed transfers with read_peer_answer.
 */
#include "desktop/envelope.hpp"

#include <gtest/gtest.h>

#include "desktop/terminal_connection.hpp"

namespace velmora::desktop {
namespace {

// Neither member is optional, so data that lacks one or holds null there must fail to decode.
struct Meta {
  std::string holder;
  std::string status;
  static constexpr bool json_ignore_extra_members = true;
};
VELMORA_JSON_RECORD(Meta, (), (holder, status))

TEST(Envelope, WritesAllMembersInTheirOrder) {
  EXPECT_EQ(envelope_text(ok_envelope(true)), R"({"data":true,"error":null})");
  EXPECT_EQ(envelope_text(command_failed_error("boom", 400)),
            R"({"data":null,"error":{"code":"COMMAND_FAILED","message":"boom","reason":"boom","status":400}})");
  EXPECT_EQ(envelope_text(backend_not_ready_error("refused")),
            R"({"data":null,"error":{"code":"BACKEND_NOT_READY","message":"refused","reason":"refused","status":503}})");
  // A default envelope holds a null value and no error, and both members are still written.
  EXPECT_EQ(envelope_text(Envelope{}), R"({"data":null,"error":null})");
}

// The refused bodies cover trailing text, a repeated member, a missing or numeric code, statuses
// that are no 16-bit unsigned integer (70000 is above 65535), arrays of the wrong length and text
// that is no JSON.
TEST(Envelope, ReadsPeerAnswers) {
  struct Case {
    const char* body;
    bool readable;
    const char* relayed;  // written after filling the status with 403
  } cases[] = {
      {R"({"data":{"phase":"x"},"error":null,"invalidated_operations":[]})", true,
       R"({"data":{"phase":"x"},"error":null})"},
      {R"({"data":null,"error":{"code":"FORBIDDEN","message":"no"}})", true,
       R"({"data":null,"error":{"code":"FORBIDDEN","message":"no","reason":null,"status":403}})"},
      {R"({"error":{"code":"X","message":"m","status":409,"extra":1}})", true,
       R"({"data":null,"error":{"code":"X","message":"m","reason":null,"status":409}})"},
      {R"([{"a":1},null])", true, R"({"data":{"a":1},"error":null})"},
      {R"([null,["C","m","r",500]])", true, R"({"data":null,"error":{"code":"C","message":"m","reason":"r","status":500}})"},
      {R"({})", true, R"({"data":null,"error":null})"},
      {"  {\"data\":1}  \n", true, R"({"data":1,"error":null})"},
      {R"({"data":1} x)", false, nullptr},
      {R"({"data":1,"data":2})", false, nullptr},
      {R"({"error":{"message":"m"}})", false, nullptr},
      {R"({"error":{"code":"X","status":70000}})", false, nullptr},
      {R"({"error":{"code":"X","status":-1}})", false, nullptr},
      {R"({"error":{"code":"X","status":4.5}})", false, nullptr},
      {R"({"error":{"code":7}})", false, nullptr},
      {R"([1])", false, nullptr},
      {R"([1,null,3])", false, nullptr},
      {"", false, nullptr},
      {"<html>bad gateway</html>", false, nullptr},
  };
  for (const auto& c : cases) {
    auto e = read_envelope(c.body);
    ASSERT_EQ(e.ok(), c.readable) << c.body;
    if (!e.ok()) continue;
    // Every readable case is filled with 403, yet it shows only where an error came without a
    // status; the 409 and 500 stay, and a reply without an error gains nothing.
    fill_status(e.value(), 403);
    EXPECT_EQ(envelope_text(e.value()), c.relayed) << c.body;
  }
}

// The input has status first and the output holder first, and the extra member is gone: the data
// is decoded and encoded anew, not passed through.
TEST(Envelope, TypedDataDropsExtraMembersAndNeedsEveryMember) {
  auto ok = read_envelope_of<Meta>(R"({"data":{"status":"valid","holder":"ACME","more":1},"error":null})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(envelope_text(ok.value()), R"({"data":{"holder":"ACME","status":"valid"},"error":null})");
  EXPECT_FALSE(read_envelope_of<Meta>(R"({"data":{"holder":"ACME"}})").ok());
  EXPECT_FALSE(read_envelope_of<Meta>(R"({"data":{"holder":"ACME","status":null}})").ok());
}

// The number in each failure is the HTTP status, 0 when none arrived. That case gives
// NETWORK_UNAVAILABLE with 503; a time-out after status 200 gives COMMAND_FAILED with 200, though
// its kind is also Send.
TEST(Envelope, PeerFailuresAreNoAnswerOnlyBeforeTheStatusLine) {
  struct Case {
    HttpError failure;
    const char* relayed;
  } cases[] = {
      {{HttpFailure::Send, "error sending request: refused", 0},
       R"({"data":null,"error":{"code":"NETWORK_UNAVAILABLE","message":"error sending request: refused","reason":"error sending request: refused","status":503}})"},
      // The time-out ran out while the body was read.
      {{HttpFailure::Send, "error sending request: timed out", 200},
       R"({"data":null,"error":{"code":"COMMAND_FAILED","message":"error sending request: timed out","reason":"error sending request: timed out","status":200}})"},
      {{HttpFailure::Body, "error reading response body: cut", 502},
       R"({"data":null,"error":{"code":"COMMAND_FAILED","message":"error reading response body: cut","reason":"error reading response body: cut","status":502}})"},
  };
  for (const auto& c : cases) {
    Result<HttpResponse, HttpError> r = c.failure;
    EXPECT_EQ(envelope_text(read_peer_answer<TerminalConnectionResolutionData>(r)), c.relayed) << c.failure.text;
  }
}

}  // namespace
}  // namespace velmora::desktop
