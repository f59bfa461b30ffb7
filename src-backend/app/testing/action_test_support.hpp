#pragma once

// Action-level test support: the shared shop fixture as a user-data folder
// behind a real application state and the action router, driven in process;
// and the case-table driver (action, caller, body -> status, code, message,
// reply members), so a feature's refusals are one table. Tests of a
// feature's actions sit beside its bindings in app/ (<feature>_actions_test.cpp).
// The fixture's bodies are compiled once (action_test_support.cpp, the
// request driver in route_test_support.cpp); a test that reads `state` or
// `router` itself includes app/state/app_state.hpp or app/http/router.hpp.

#include <boost/beast/http/verb.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/db_connection.hpp"
#include "shop/shop_test_support.hpp"

namespace velmora::app {

namespace http = boost::beast::http;

struct AppState;
struct Router;

}  // namespace velmora::app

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
  std::string code() const;
  std::string message() const;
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

class ActionFixture : public ::testing::Test {
 protected:
  ActionFixture();
  ~ActionFixture() override;

  std::unique_ptr<velmora::testing::ShopDb> shop;
  std::shared_ptr<AppState> state;

 private:
  std::unique_ptr<Router> router_;

 protected:
  Router& router;

  // Waits for the blocking tasks, so no task outlives the fixture's shop.
  void TearDown() override;
  void SetUp() override;

  const std::filesystem::path& user_data() const { return shop->dir.path; }

  void sign_in(const TerminalContext& scope, std::int64_t worker, const std::string& token, const std::string& key,
               std::chrono::seconds lifetime = std::chrono::hours(72));

  // A fresh connection to the shop's pos.db.
  db::Connection connection();
  void exec(const std::string& sql);

  // Headers of a signed-in worker on T1 with the client version.
  static Headers signed_in(Headers extra = {});

  // The caller's headers; a worker is signed in on the terminal first.
  Headers headers_of(const Who& who);

  // A new operation id per call.
  static std::string fresh_operation_id();

  // `caller_left`: whether the request's caller has gone (RouteRequest::caller_left).
  Answer call(http::verb method, const std::string& target, const Headers& headers, std::string body,
              std::function<bool()> caller_left = nullptr);

  Answer post(const std::string& id, const Headers& headers, std::string body = "{}");

  // One action as `who`; a recorded write names `operation_id` or a fresh one.
  Answer act(const std::string& action, const Who& who, std::string body = "{}", std::string operation_id = {});

  // The member at a dotted path of objects; null when absent.
  static const boost::json::value* member_at(const boost::json::value& root, std::string_view path);

  // Runs work on the tenant's shop context of T1 in its own committed
  // transaction (seeding what a test needs through the features' own code).
  void in_shop(const std::function<void(crud::CrudContext&)>& work);

  // The settings a new shop starts with (global, Centro, T1) and the
  // navigation visibility, through the features' own seeding.
  void seed_shop_defaults();
  // What a fiscal method asks of the shop: every capability on and the
  // Centro location's issuer named; with a provider, that provider in its
  // test environment.
  void seed_fiscal_shop(std::string_view provider = {});

  void expect_action_cases(std::span<const ActionCase> cases);
};

}  // namespace velmora::app::testing
