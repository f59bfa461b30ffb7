#pragma once

// Action-level test support: the shared shop fixture as a user-data folder
// behind a real application state and the action router, driven in process;
// and the case-table driver (action, caller, body -> status, code, message,
// reply members), so a feature's refusals are one table. Tests of a
// feature's actions sit beside its bindings in app/ (<feature>_actions_test.cpp).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/action_table.hpp"
#include "app/api_routes.hpp"
#include "app/app_state.hpp"
#include "app/feature_actions.hpp"
#include "preferences/navigation_visibility.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/session_store.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::app::testing {

inline constexpr const char* kVersion = "1.4.0";

// Two locations; T1 (host) and T3 active, T2 inactive; workers: ana ADMIN,
// luis WORKER inactive, eva and olga with a damaged role, marta MANAGER and
// rosa WORKER.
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
  (4, 'B12345678', 'laundry', 'olga', 'Olga', 'CHIEF', 0),
  (5, 'B12345678', 'laundry', 'marta', 'Marta', 'MANAGER', 1),
  (6, 'B12345678', 'laundry', 'rosa', 'Rosa', 'WORKER', 1);
)sql";

struct Answer {
  unsigned status = 0;
  std::string text;
  boost::json::value json;
  std::string code() const {
    if (!json.is_object() || !json.as_object().contains("error") || json.at("error").is_null()) return "";
    return std::string(json.at("error").at("code").as_string());
  }
  std::string message() const {
    if (code().empty()) return "";
    return std::string(json.at("error").at("message").as_string());
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

inline TerminalContext terminal(std::string location, std::string id) {
  return TerminalContext{"B12345678", "laundry", std::move(location), std::move(id)};
}

// Who sends a request: a terminal by its credentials and, unless 0, the
// worker signed in on it (the driver writes the session first).
struct Who {
  std::string location;
  std::string terminal_id;
  std::string api_key;
  std::int64_t worker_id = 0;
};
inline const Who kAdmin{"Centro", "T1", "KEY-ONE", 1};
inline const Who kManager{"Centro", "T1", "KEY-ONE", 5};
inline const Who kWorker{"Centro", "T1", "KEY-ONE", 6};
inline const Who kTerminalOnly{"Centro", "T1", "KEY-ONE", 0};

// One row of an action table. `reply` names members of the reply by their
// path from the reply's root ("data.role", "already_recorded") with their
// expected compact JSON; `operation_id` replaces the fresh id a recorded
// write gets.
struct ActionCase {
  std::string name;
  std::string action;
  Who who;
  std::string body;
  unsigned status;
  std::string code;     // "" on success
  std::string message;  // "" on success
  std::vector<std::pair<std::string, std::string>> reply = {};
  std::string operation_id = {};
};

// What a test of action tables names: `using namespace testing::cases;`.
namespace cases {
using testing::ActionCase;
using testing::kAdmin;
using testing::kManager;
using testing::kTerminalOnly;
using testing::kWorker;
}  // namespace cases

inline net::awaitable<void> drive(const Router* router, HttpRequest* request, std::shared_ptr<AppState> state,
                                  Reply* out, net::executor_work_guard<net::io_context::executor_type>* guard) {
  std::string target(request->target());
  auto q = target.find('?');
  std::string_view full(request->target());
  RouteRequest route{*request, full.substr(0, q),
                     q == std::string::npos ? std::string_view() : full.substr(q + 1), {}, std::move(state), {}};
  *out = co_await dispatch(*router, route);
  guard->reset();
}

class ActionFixture : public ::testing::Test {
 protected:
  std::unique_ptr<velmora::testing::ShopDb> shop;
  std::shared_ptr<AppState> state;
  Router router;

  // Waits for the blocking tasks, so no task outlives the fixture's shop.
  void TearDown() override { (void)db::close_database_access_and_wait(state->database); }

  void SetUp() override {
    shop = std::make_unique<velmora::testing::ShopDb>(velmora::testing::ShopStorage::UserDataFolder, kSeedSql);
    state = build_app_state("hmac", "", shop->dir.path, "/bin/true", "https://cp.invalid", kVersion);
    ASSERT_TRUE(register_feature_actions().ok());
    router = build_api_router();
    sign_in(terminal("Centro", "T1"), 1, "tok-ana", "KEY-ONE");
  }

  const std::filesystem::path& user_data() const { return shop->dir.path; }

  void sign_in(const TerminalContext& scope, std::int64_t worker, const std::string& token, const std::string& key,
               std::chrono::seconds lifetime = std::chrono::hours(72)) {
    auto written = velmora::write_terminal_session(user_data(), scope, worker, token, key,
                                                   std::chrono::system_clock::now() + lifetime);
    ASSERT_TRUE(written.ok()) << written.error();
  }

  // A fresh connection to the shop's pos.db.
  db::Connection connection() {
    auto handle = db::open_writer_connection(user_data());
    if (!handle) throw std::runtime_error(handle.error());
    return std::move(handle->connection);
  }
  void exec(const std::string& sql) {
    auto done = connection().exec(sql);
    ASSERT_TRUE(done.ok()) << done.error() << "\n" << sql;
  }

  // Headers of a signed-in worker on T1 with the client version.
  static Headers signed_in(Headers extra = {}) {
    Headers h{{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", "T1"}, {"X-API-Key", "key-one"},
              {"X-Session-Token", "tok-ana"}};
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  }

  // The caller's headers; a worker is signed in on the terminal first.
  Headers headers_of(const Who& who) {
    Headers h{{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", who.terminal_id}, {"X-API-Key", who.api_key}};
    if (who.worker_id != 0) {
      std::string token = "tok-" + std::to_string(who.worker_id);
      sign_in(terminal(who.location, who.terminal_id), who.worker_id, token, who.api_key);
      h.emplace_back("X-Session-Token", token);
    }
    return h;
  }

  // A new operation id per call.
  static std::string fresh_operation_id() {
    static int n = 0;
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
    return id;
  }

  Answer call(http::verb method, const std::string& target, const Headers& headers, std::string body) {
    net::io_context io;
    auto guard = net::make_work_guard(io);
    HttpRequest request{method, target, 11};
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = std::move(body);
    request.prepare_payload();
    Reply reply;
    net::co_spawn(io, drive(&router, &request, state, &reply, &guard), net::detached);
    io.run();
    Answer answer;
    answer.status = reply.message.result_int();
    answer.text = reply.message.body();
    boost::system::error_code ec;
    answer.json = boost::json::parse(answer.text, ec);
    return answer;
  }

  Answer post(const std::string& id, const Headers& headers, std::string body = "{}") {
    return call(http::verb::post, "/api/" + id, headers, std::move(body));
  }

  // One action as `who`; a recorded write names `operation_id` or a fresh one.
  Answer act(const std::string& action, const Who& who, std::string body = "{}", std::string operation_id = {}) {
    Headers headers = headers_of(who);
    const OperationSpec* spec = find_action(action);
    if (spec && spec->kind == OperationKind::RecordedWrite) {
      headers.emplace_back("X-Operation-ID", operation_id.empty() ? fresh_operation_id() : std::move(operation_id));
    }
    return post(action, headers, std::move(body));
  }

  // The member at a dotted path of objects; null when absent.
  static const boost::json::value* member_at(const boost::json::value& root, std::string_view path) {
    const boost::json::value* at = &root;
    while (at && !path.empty()) {
      auto dot = path.find('.');
      std::string_view name = path.substr(0, dot);
      at = at->is_object() ? at->as_object().if_contains(name) : nullptr;
      path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return at;
  }

  // Runs work on the tenant's shop context of T1 in its own committed
  // transaction (seeding what a test needs through the features' own code).
  template <class Work>
  void in_shop(Work&& work) {
    auto conn = connection();
    ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE").ok());
    auto done = run_in_shop_context(conn, terminal("Centro", "T1"), [&](crud::CrudContext& ctx) -> Result<void> {
      work(ctx);
      return {};
    });
    ASSERT_TRUE(done.ok()) << app_error_display(done.error());
    ASSERT_TRUE(conn.exec("COMMIT").ok());
  }

  // The settings a new shop starts with (global, Centro, T1) and the
  // navigation visibility, through the features' own seeding.
  void seed_shop_defaults() {
    in_shop([](crud::CrudContext& ctx) {
      ASSERT_TRUE(preferences::seed_global_setting_defaults(ctx, "laundry").ok());
      ASSERT_TRUE(preferences::seed_location_setting_defaults(ctx, "Centro", "Sol", "A").ok());
      ASSERT_TRUE(preferences::seed_terminal_setting_defaults(ctx, "Centro", "T1").ok());
      ASSERT_TRUE(preferences::seed_navigation_visibility(ctx).ok());
    });
  }

  void expect_action_cases(std::span<const ActionCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + " (" + c.action + ")");
      Answer a = act(c.action, c.who, c.body, c.operation_id);
      EXPECT_EQ(a.status, c.status) << a.text;
      EXPECT_EQ(a.code(), c.code);
      EXPECT_EQ(a.message(), c.message);
      for (const auto& [path, expected] : c.reply) {
        const boost::json::value* value = member_at(a.json, path);
        ASSERT_NE(value, nullptr) << path << " missing in " << a.text;
        EXPECT_EQ(boost::json::serialize(*value), expected) << path;
      }
    }
  }
};

}  // namespace velmora::app::testing
