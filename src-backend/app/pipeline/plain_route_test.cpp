/*
 * Drives plain routes through the router and compares status, error code, message and envelope.
 * Two probe routes, one read and one write, exercise the worker-session variant by echoing what
 * the frame put into the call; the client log, bootstrap, activation, photo and export routes
 * cover the others. The tests check the order in which steps refuse, the treatment of unexpected
 * query names, and the shape of successful replies.
 */
#include "app/pipeline/plain_route.hpp"

#include <gtest/gtest.h>

#include "app/http/static_pages.hpp"
#include "app/testing/action_test_support.hpp"

// A worker-session route for the frame's own variant; no route uses it yet.
namespace velmora::app::route_probe {

struct ProbeBody {
  std::string note;
};
VELMORA_JSON_RECORD(ProbeBody, (), (note))
struct ProbeOut {
  std::string note;
  std::string location_name;  // of the shop context the frame opened
  std::int64_t worker_id = 0;
};
// The names stand in another order than the fields; the read test compares the whole reply text,
// where they come in this order.
VELMORA_JSON_RECORD(ProbeOut, (), (location_name, note, worker_id))

Result<ProbeOut> probe(RouteCall& call, ProbeBody& body) {
  // Valid only under worker-session credentials: the frame sets the caller to a session before the
  // work runs. With terminal credentials std::get would throw, and with the route's own the
  // optional would be empty.
  const auto& session = std::get<SignedInSession>(*call.caller);
  // The shop context pointer is set only while the frame's shop context is open, so its values are
  // copied into the output here.
  return ProbeOut{body.note, call.crud->scope.location_name, session.worker_id};
}

// The empty prepare is allowed because the body is also the input, and the empty reply selects the
// gate's envelope. The running request keeps a pointer to the route, so it lives at namespace
// scope rather than inside a handler.
const PlainRoute<ProbeBody, ProbeBody, ProbeOut> kSessionRead{
    {RouteBody::Json, RouteGate::Read, RouteCredentials::WorkerSession}, {}, probe, {}};
// Differs from the read probe in its gate alone, so differences between their replies come from
// the gate.
const PlainRoute<ProbeBody, ProbeBody, ProbeOut> kSessionWrite{
    {RouteBody::Json, RouteGate::Write, RouteCredentials::WorkerSession}, {}, probe, {}};

}  // namespace velmora::app::route_probe

namespace velmora::app {
namespace {

using testing::Answer;
using testing::Headers;
using testing::kVersion;

// One request and the answer expected for it. An accepted request has an empty code and message.
struct RouteCase {
  const char* name;
  http::verb method;
  std::string target;
  Headers headers;
  std::string body;
  unsigned status;
  std::string code;
  std::string message;
};

class PlainRouteTest : public testing::ActionFixture {
 protected:
  // The base fixture is set up first, since the seeding and the added routes build on it. The
  // probes are added for each test.
  void SetUp() override {
    ActionFixture::SetUp();
    seed_shop_defaults();
    add_route(router, http::verb::post, "/api/probe/read",
              [](RouteRequest& r) { return run_plain_route(r, route_probe::kSessionRead); });
    add_route(router, http::verb::post, "/api/probe/write",
              [](RouteRequest& r) { return run_plain_route(r, route_probe::kSessionWrite); });
  }

  // Runs the cases in order on one fixture, so an earlier request's changes stay visible to later
  // ones. The expectations do not stop the loop, and the trace names the case that failed.
  void expect_route_cases(std::span<const RouteCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Answer a = call(c.method, c.target, c.headers, c.body);
      EXPECT_EQ(a.status, c.status) << a.text;
      EXPECT_EQ(a.code(), c.code);
      EXPECT_EQ(a.message(), c.message);
    }
  }
};

// Most refused requests are broken in a later step as well, so the error that comes back shows
// which step ran first. An oversized log body without credentials, for example, answers
// INVALID_BODY and not the missing headers.
TEST_F(PlainRouteTest, EachStepRefusesInItsOrder) {
  const Headers terminal{{"X-Terminal-ID", "T1"}, {"X-API-Key", "key-one"}};
  // Real credentials of an inactive terminal: alone they answer 403, but in the session write
  // without a version they answer 426, which shows that the version is checked before the
  // terminal.
  const Headers inactive{{"X-Terminal-ID", "T2"}, {"X-API-Key", "KEY-TWO"}};
  const Headers session = signed_in();
  // Passes the version and terminal checks and lacks just the session, so the 401 comes from the
  // last credential step.
  const Headers no_session{{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", "T1"}, {"X-API-Key", "KEY-ONE"}};
  const std::string log = R"({"event":"e","path":"/p","detail":null})";
  // One byte over the limit. It is all spaces, so it would not decode either; the INVALID_BODY
  // code tells the size refusal from the INVALID_INPUT of a failed decoding.
  const std::string big(kMaxActionBody + 1, ' ');
  const std::string cards = R"({"sort_by":"card_number","sort_order":"asc"})";
  const auto post = http::verb::post;
  const auto get = http::verb::get;
  const RouteCase cases[] = {
      // Terminal variant: body first, then the credentials; no client version.
      {"log body over 2 MiB", post, "/api/client-log", {}, big, 400, "INVALID_BODY", "请求内容无效"},
      {"log body broken", post, "/api/client-log", {}, R"({"event":"e"})", 400, "INVALID_INPUT", "请求内容无效"},
      {"log without credentials", post, "/api/client-log", {}, log, 400, "INVALID_INPUT",
       "X-Terminal-ID and X-API-Key headers are required"},
      {"log of an inactive terminal", post, "/api/client-log", inactive, log, 403, "TERMINAL_INACTIVE", "终端已停用"},
      {"log accepted", post, "/api/client-log", terminal, log, 200, "", ""},
      // The route's own rule with the query as its record.
      {"config without key", get, "/api/bootstrap/config", {}, "", 400, "INVALID_INPUT", "api_key is required"},
      {"config with a malformed version", get, "/api/bootstrap/config?api_key=KEY-ONE",
       {{"X-Velmora-Client-Version", "1.x"}}, "", 400, "INVALID_INPUT",
       "X-Velmora-Client-Version must use numeric x.y.z semantic versioning"},
      {"config of an unknown key", get, "/api/bootstrap/config?api_key=NOPE", {}, "", 400, "API_KEY_INVALID",
       "API Key 不存在或已失效"},
      {"config of an inactive terminal", get, "/api/bootstrap/config?api_key=key-two", {}, "", 403,
       "TERMINAL_INACTIVE", "终端已停用"},
      {"config", get, "/api/bootstrap/config?api_key=%20key-one", {}, "", 200, "", ""},
      {"activation with a blank device", post, "/api/terminals/activate", {},
       R"({"api_key":"KEY-THREE","device_uuid":" ","language":"es"})", 400, "INVALID_INPUT", "API Key 参数无效"},
      {"activation of an unknown key", post, "/api/terminals/activate", {},
       R"({"api_key":"NOPE","device_uuid":"pc","language":"es"})", 400, "API_KEY_INVALID", "API Key 不存在或已失效"},
      // Worker-session variant: the body first; in the task the version, then
      // the terminal and the session.
      {"session route, body over 2 MiB without version", post, "/api/probe/read", {}, big, 400, "INVALID_BODY",
       "请求内容无效"},
      {"session route, broken body without version", post, "/api/probe/read", {}, "{}", 400, "INVALID_INPUT",
       "请求内容无效"},
      {"session route without version", post, "/api/probe/read", {}, R"({"note":"n"})", 426,
       "CLIENT_VERSION_MISMATCH", "当前客户端版本与主机不一致，请更新版本"},
      {"session write without version", post, "/api/probe/write", inactive, R"({"note":"n"})", 426,
       "CLIENT_VERSION_MISMATCH", "当前客户端版本与主机不一致，请更新版本"},
      {"session route, broken body", post, "/api/probe/read", session, "{}", 400, "INVALID_INPUT", "请求内容无效"},
      {"session route without terminal", post, "/api/probe/read", {{"X-Velmora-Client-Version", kVersion}},
       R"({"note":"n"})", 400, "INVALID_INPUT", "X-Terminal-ID and X-API-Key headers are required"},
      {"session route without session", post, "/api/probe/read", no_session, R"({"note":"n"})", 401,
       "UNAUTHORIZED", "未登录"},
      // The same order on the routes' own steps before the task, and on the exports.
      {"photo query broken, without version", get, "/api/open-orders/photo?photo=1", {}, "", 400,
       "INVALID_INPUT", "请求参数无效"},
      {"photo without version", get, "/api/open-orders/photo?garment_photo_id=p", {}, "", 426,
       "CLIENT_VERSION_MISMATCH", "当前客户端版本与主机不一致，请更新版本"},
      {"export body over 2 MiB without version", post, "/api/gift-cards/export", {}, big, 400, "INVALID_BODY",
       "请求内容无效"},
      {"export body broken, without version", post, "/api/gift-cards/export", {}, R"({"sort_by":1})", 400,
       "INVALID_INPUT", "请求内容无效"},
      {"export without version", post, "/api/gift-cards/export", {}, cards, 426, "CLIENT_VERSION_MISMATCH",
       "当前客户端版本与主机不一致，请更新版本"},
      {"export without session", post, "/api/gift-cards/export", no_session, cards, 401, "UNAUTHORIZED", "未登录"},
  };
  expect_route_cases(cases);
}

// The configuration reads its key alone (the manifest's start URL hands on
// lang and install with it); the manifest refuses names it lacks.
TEST_F(PlainRouteTest, QueryNamesARouteDoesNotRead) {
  // The manifest is added here because this test calls it through the same router.
  add_route(router, http::verb::get, "/manifest.webmanifest", serve_web_manifest());
  struct QueryCase {
    std::string target;
    unsigned status;
    std::string refusal;  // the envelope's message, or the manifest's text
  };
  // The configuration skips install even when it comes twice, while a repeated api_key is refused
  // because the record reads that name. The manifest accepts lang but refuses install.
  const QueryCase cases[] = {
      {"/api/bootstrap/config?api_key=key-one&lang=cn", 200, ""},
      {"/api/bootstrap/config?api_key=key-one&install=1", 200, ""},
      {"/api/bootstrap/config?install=1&lang=es&install=1&api_key=key-one", 200, ""},
      {"/api/bootstrap/config?api_key=key-one&api_key=key-one", 400, "请求参数无效"},
      {"/api/bootstrap/config?lang=cn&install=1", 400, "api_key is required"},
      {"/manifest.webmanifest?api_key=key-one&lang=cn", 200, ""},
      {"/manifest.webmanifest?api_key=key-one&install=1", 400,
       "Failed to deserialize query string: unknown field `install`, expected `api_key` or `lang`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Answer a = call(http::verb::get, c.target, {}, "");
    EXPECT_EQ(a.status, c.status) << a.text;
    // The API routes refuse with a JSON envelope, the manifest with plain text, so the refusal is
    // looked up in a different place for each.
    const bool envelope = c.target.starts_with("/api/");
    if (c.status != 200) {
      EXPECT_EQ(envelope ? a.message() : a.text, c.refusal);
    } else if (envelope) {
      // The key belongs to T1, so this shows that the key was still read correctly among the extra
      // names.
      EXPECT_EQ(a.json.at("data").at("terminal_id"), "T1");
    }
  }
}

TEST_F(PlainRouteTest, RepliesByVariant) {
  auto logged = call(http::verb::post, "/api/client-log", {{"X-Terminal-ID", "T1"}, {"X-API-Key", "KEY-ONE"}},
                     R"({"event":"e","path":"/p","detail":null})");
  // The whole text is compared, so an extra member such as invalidated_operations would fail here.
  EXPECT_EQ(logged.text, R"({"data":{},"error":null})");

  auto config = call(http::verb::get, "/api/bootstrap/config?api_key=key-one", {}, "");
  ASSERT_EQ(config.status, 200u) << config.text;
  EXPECT_EQ(config.json.at("data").at("terminal_id"), "T1");
  EXPECT_EQ(config.json.at("data").at("app_version"), "1.6.125");
  // Only a write envelope has this member; a read leaves it out entirely instead of sending an
  // empty list.
  EXPECT_FALSE(config.json.as_object().contains("invalidated_operations"));

  auto read = call(http::verb::post, "/api/probe/read", signed_in(), R"({"note":"n"})");
  // The location and worker id are not in the request; they come from the session and the shop
  // context the frame opened.
  EXPECT_EQ(read.text, R"({"data":{"location_name":"Centro","note":"n","worker_id":1},"error":null})");
  auto write = call(http::verb::post, "/api/probe/write", signed_in(), R"({"note":"w"})");
  ASSERT_EQ(write.status, 200u) << write.text;
  // The probe changes no rows, yet a write still answers with the member, here as an empty array.
  EXPECT_EQ(write.json.at("invalidated_operations"), boost::json::array());

  // A write route answers the write envelope with the reads it changed.
  ASSERT_EQ(act("terminals/list", testing::kAdmin).status, 200u);
  // The key is sent in lower case with spaces around it and still finds T3.
  auto activated = call(http::verb::post, "/api/terminals/activate", {},
                        R"({"api_key":" key-three ","device_uuid":"pc-3","language":"es"})");
  ASSERT_EQ(activated.status, 200u) << activated.text;
  EXPECT_EQ(activated.json.at("data").at("terminal_id"), "T3");
  // The activation changes a terminal, so the terminal list read above is named as out of date.
  EXPECT_EQ(activated.json.at("invalidated_operations"), boost::json::array({"terminals/list"}));
  auto conn = connection();
  // Looks in the database itself, so the test also proves that the write was stored and not just
  // answered.
  EXPECT_EQ(*db::query_int(conn, "SELECT count(*) FROM terminals WHERE terminal_id = 'T3' AND device_uuid = 'pc-3'"),
            1);
}

}  // namespace
}  // namespace velmora::app
