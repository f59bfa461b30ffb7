/*
 * Gives each test its own seeded shop and lets it send requests without a network socket. SetUp
 * creates the database, then the app state and router, and finally a session for worker 1 on T1.
 * Each call builds a request, runs it through the router on an event loop of its own and returns
 * the reply as status, text and parsed JSON. The database and app state last for the whole test,
 * so later calls see what earlier ones wrote.
 */
#pragma once

// A shop database in a temporary folder and a driver that runs requests
// through the action router in process.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/api_routes.hpp"
#include "app/app_state.hpp"
#include "shop/session_store.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "database/db_test_support.hpp"

namespace velmora::app::testing {

// Used both to build the app state and as the client version header, so the two agree unless a
// test overrides the header.
inline constexpr const char* kVersion = "1.4.0";

// SetUp and signed_in rely on T1 being active and on worker 1 being an active admin. Terminal T2
// and workers 2 and 4 are inactive, for cases that need one.
inline const char* kSeedSql = R"sql(
INSERT INTO store_locations (tax_id, store_type, location_name) VALUES
  ('B12345678', 'laundry', 'Centro'), ('B12345678', 'laundry', 'Norte');
INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, is_host, is_active) VALUES
  ('B12345678', 'laundry', 'Centro', 'T1', 'Caja 1', 'KEY-ONE', 1, 1),
  ('B12345678', 'laundry', 'Centro', 'T2', 'Caja 2', 'KEY-TWO', 0, 0),
  ('B12345678', 'laundry', 'Norte', 'T3', 'Caja 3', 'KEY-THREE', 0, 1);
INSERT INTO workers (worker_id, tax_id, store_type, account, full_name, role, is_active) VALUES
  (1, 'B12345678', 'laundry', 'ana', 'Ana', 'ADMIN', 1),
  (2, 'B12345678', 'laundry', 'luis', 'Luis', 'WORKER', 0),
  (3, 'B12345678', 'laundry', 'eva', 'Eva', 'CHIEF', 1),
  (4, 'B12345678', 'laundry', 'olga', 'Olga', 'CHIEF', 0);
)sql";

struct Answer {
  unsigned status = 0;
  std::string text;
  boost::json::value json;
  // Empty when the reply is not an object or its error is absent or null, so a successful reply
  // can be compared with "".
  std::string code() const {
    if (!json.is_object() || !json.as_object().contains("error") || json.at("error").is_null()) return "";
    return std::string(json.at("error").at("code").as_string());
  }
  std::string message() const {
    // code() has already checked the reply's shape, so the lookups below find an error object.
    if (code().empty()) return "";
    return std::string(json.at("error").at("message").as_string());
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Tax id and store type are those of the seed rows; only location and terminal vary.
inline TerminalContext terminal(std::string location, std::string id) {
  return TerminalContext{"B12345678", "laundry", std::move(location), std::move(id)};
}

// The pointers refer to locals of call(), which outlive this coroutine's run because call() blocks
// in io.run().
inline net::awaitable<void> drive(const Router* router, HttpRequest* request, std::shared_ptr<AppState> state,
                                  Reply* out, net::executor_work_guard<net::io_context::executor_type>* guard) {
  std::string target(request->target());
  auto q = target.find('?');
  // The path is cut at the query: "/api/x?y=1" is routed as "/api/x". Without a '?', q is npos and
  // substr keeps the whole target. The view points into the request, which must stay unchanged
  // during dispatch.
  RouteRequest route{*request, std::string_view(request->target()).substr(0, q), {}, {}, std::move(state), {}};
  *out = co_await dispatch(*router, route);
  // Done after the reply is stored; releasing the guard is what lets io.run() return.
  guard->reset();
}

class ShopFixture : public ::testing::Test {
 protected:
  db::testing::TempDir dir;
  std::shared_ptr<AppState> state;
  Router router;

  void SetUp() override {
    // Each step builds on the one before, so ASSERT leaves SetUp at the first failure.
    ASSERT_TRUE(db::write_db_crypto_source(dir.path, db::DbCryptoSource{"B12345678", "T1"}).ok());
    auto handle = db::open_writer_connection(dir.path);
    ASSERT_TRUE(handle.ok()) << handle.error();
    ASSERT_TRUE(db::create_schema(handle->connection).ok());
    auto seeded = handle->connection.exec(kSeedSql);
    ASSERT_TRUE(seeded.ok()) << seeded.error();
    state = build_app_state("hmac", "", dir.path, "/bin/true", "https://cp.invalid", kVersion);
    router = build_operation_router();
    sign_in(terminal("Centro", "T1"), 1, "tok-ana", "KEY-ONE");
  }

  // The expiry is counted from now, so a negative lifetime writes a session that has already
  // expired. A failed ASSERT leaves only this helper, not the calling test.
  void sign_in(const TerminalContext& scope, std::int64_t worker, const std::string& token, const std::string& key,
               std::chrono::seconds lifetime = std::chrono::hours(72)) {
    auto written = velmora::write_terminal_session(dir.path, scope, worker, token, key,
                                                   std::chrono::system_clock::now() + lifetime);
    ASSERT_TRUE(written.ok()) << written.error();
  }

  db::Connection connection() {
    auto handle = db::open_writer_connection(dir.path);
    // Throws because gtest's ASSERT macros work only in functions returning void.
    if (!handle) throw std::runtime_error(handle.error());
    return std::move(handle->connection);
  }

  // Headers of a signed-in worker on T1 with the client version.
  static Headers signed_in(Headers extra = {}) {
    Headers h{{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", "T1"}, {"X-API-Key", "key-one"},
              {"X-Session-Token", "tok-ana"}};
    // Extras go last and call() sets headers in order, so an extra X-Terminal-ID of "T2" replaces
    // the default "T1".
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  }

  Answer call(http::verb method, const std::string& target, const Headers& headers, std::string body) {
    net::io_context io;
    // Keeps run() from returning while the request waits on work in another thread and this loop
    // has nothing queued.
    auto guard = net::make_work_guard(io);
    HttpRequest request{method, target, 11};
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = std::move(body);
    // Must follow the body, since it derives Content-Length from it.
    request.prepare_payload();
    Reply reply;
    net::co_spawn(io, drive(&router, &request, state, &reply, &guard), net::detached);
    io.run();
    Answer answer;
    answer.status = reply.message.result_int();
    answer.text = reply.message.body();
    boost::system::error_code ec;
    // With an error code, a body that is not JSON does not throw: json stays null and the raw body
    // is still in text.
    answer.json = boost::json::parse(answer.text, ec);
    return answer;
  }

  Answer post(const std::string& id, const Headers& headers, std::string body = "{}") {
    return call(http::verb::post, "/api/" + id, headers, std::move(body));
  }
};

}  // namespace velmora::app::testing
