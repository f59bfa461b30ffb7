// The action fixture's bodies: the application state, the API router and the
// case-table driver, compiled once for every action test.

#include "app/testing/action_test_support.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <stdexcept>

#include "app/pipeline/action_table.hpp"
#include "app/routes/api_routes.hpp"
#include "app/state/app_state.hpp"
#include "app/startup/app_state_build.hpp"
#include "app/bindings/feature_actions.hpp"
#include "app/http/route_test_support.hpp"
#include "cash/cash_registers.hpp"
#include "preferences/capabilities.hpp"
#include "preferences/capability_rules.hpp"
#include "preferences/navigation_visibility.hpp"
#include "preferences/setting_defaults.hpp"
#include "shop/session_store.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app::testing {

// A reply whose text did not parse holds a null json, so it gives the same empty code as a
// success; status and text tell the two apart. The tests run left to right, so at() is reached
// only on an object that has an error member.
std::string Answer::code() const {
  if (!json.is_object() || !json.as_object().contains("error") || json.at("error").is_null()) return "";
  return std::string(json.at("error").at("code").as_string());
}

// Guarded by code(), so an error with an empty code gives an empty message too.
std::string Answer::message() const {
  if (code().empty()) return "";
  return std::string(json.at("error").at("message").as_string());
}

// router_ is declared before router in the class, so the object exists when the reference binds to
// it. Replacing the pointer later would leave the reference dangling.
ActionFixture::ActionFixture() : router_(std::make_unique<Router>()), router(*router_) {}

// Defaulted here because the header only forward-declares Router, and unique_ptr needs the
// complete type to delete it.
ActionFixture::~ActionFixture() = default;

void ActionFixture::TearDown() { (void)db::close_database_access_and_wait(state->database); }

void ActionFixture::SetUp() {
  shop = std::make_unique<velmora::testing::ShopDb>(velmora::testing::ShopStorage::UserDataFolder, kSeedSql);
  // The state is built on the shop's folder, so the shop has to exist first. The first argument is
  // the text import_certificate signs with; the two have to change together.
  state = build_app_state("hmac", "", shop->dir.path, "/bin/true", "https://cp.invalid", kVersion);
  // The fixture's shop, whole, stands for one a start-up brought into service.
  state->database.file->serve();
  ASSERT_TRUE(register_feature_actions().ok());
  // Assigns through the reference into the object router_ owns, so router stays valid.
  router = build_api_router();
  sign_in(terminal("Centro", "T1"), 1, "tok-ana", "KEY-ONE");
}

// Writes the session straight to the shop without a login. The expiry is now plus lifetime, so a
// negative lifetime gives a session that has already ended.
void ActionFixture::sign_in(const TerminalContext& scope, std::int64_t worker, const std::string& token,
                            const std::string& key, std::chrono::seconds lifetime) {
  auto written = velmora::write_terminal_session(user_data(), scope, worker, token, key,
                                                 std::chrono::system_clock::now() + lifetime);
  ASSERT_TRUE(written.ok()) << written.error();
}

db::Connection ActionFixture::connection() {
  // Throws on failure because gtest's ASSERT macros work only in functions returning void.
  auto handle = db::open_writer_connection(user_data());
  if (!handle) throw std::runtime_error(handle.error());
  return std::move(handle->connection);
}

void ActionFixture::exec(const std::string& sql) {
  // The connection is a temporary that ends with this statement, so a transaction can't be opened
  // in one exec() and continued in the next.
  auto done = connection().exec(sql);
  ASSERT_TRUE(done.ok()) << done.error() << "\n" << sql;
}

Headers ActionFixture::signed_in(Headers extra) {
  Headers h{{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", "T1"}, {"X-API-Key", "key-one"},
            {"X-Session-Token", "tok-ana"}};
  // The extras come last and call() applies headers with set(), which replaces a field of the same
  // name: an extra X-Terminal-ID of T3 wins over T1.
  h.insert(h.end(), extra.begin(), extra.end());
  return h;
}

Headers ActionFixture::headers_of(const Who& who) {
  Headers h{{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", who.terminal_id}, {"X-API-Key", who.api_key}};
  if (who.worker_id != 0) {
    // The token follows from the worker id, so kManager (5) sends tok-5 and never shares ana's
    // tok-ana from SetUp.
    std::string token = "tok-" + std::to_string(who.worker_id);
    sign_in(terminal(who.location, who.terminal_id), who.worker_id, token, who.api_key);
    h.emplace_back("X-Session-Token", token);
  }
  return h;
}

std::string ActionFixture::fresh_operation_id() {
  // The counter is shared by the whole process, so ids don't repeat between tests. The first is
  // 00000000-0000-4000-8000-000000000001: 36 characters, and the buffer's 37th holds the
  // terminating zero.
  static int n = 0;
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
  return id;
}

Answer ActionFixture::call(http::verb method, const std::string& target, const Headers& headers, std::string body,
                           std::function<bool()> caller_left) {
  HttpRequest request{method, target, 11};
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the body's assignment.
  request.prepare_payload();
  Reply reply = run_route(router, request, state, std::move(caller_left));
  Answer answer;
  answer.status = reply.message.result_int();
  answer.text = reply.message.body();
  // With an error code the parser doesn't throw on a body that isn't JSON; the answer keeps its
  // text and a null json.
  boost::system::error_code ec;
  answer.json = boost::json::parse(answer.text, ec);
  return answer;
}

Answer ActionFixture::post(const std::string& id, const Headers& headers, std::string body) {
  return call(http::verb::post, "/api/" + id, headers, std::move(body));
}

Answer ActionFixture::act(const std::string& action, const Who& who, std::string body, std::string operation_id) {
  Headers headers = headers_of(who);
  const OperationSpec* spec = find_action(action);
  // An action that isn't a recorded write, or that find_action doesn't know, is posted without an
  // id, even if the test passed one.
  if (spec && spec->kind == OperationKind::RecordedWrite) {
    headers.emplace_back("X-Operation-ID", operation_id.empty() ? fresh_operation_id() : std::move(operation_id));
  }
  return post(action, headers, std::move(body));
}

const boost::json::value* ActionFixture::member_at(const boost::json::value& root, std::string_view path) {
  const boost::json::value* at = &root;
  // Takes one name per round: "data.role" looks up data, then role, then stops on the empty path.
  // An empty path gives the root, and an array or scalar on the way gives null.
  while (at && !path.empty()) {
    auto dot = path.find('.');
    std::string_view name = path.substr(0, dot);
    at = at->is_object() ? at->as_object().if_contains(name) : nullptr;
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return at;
}

void ActionFixture::in_shop(const std::function<void(crud::CrudContext&)>& work) {
  auto conn = connection();
  ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE").ok());
  auto done = run_in_shop_context(conn, terminal("Centro", "T1"), [&](crud::CrudContext& ctx) -> Result<void> {
    // An ASSERT that fails inside work leaves only work: the test is marked failed, but this still
    // reports success and the transaction commits.
    work(ctx);
    return {};
  });
  ASSERT_TRUE(done.ok()) << app_error_display(done.error());
  ASSERT_TRUE(conn.exec("COMMIT").ok());
}

void ActionFixture::seed_shop_defaults() {
  in_shop([](crud::CrudContext& ctx) {
    ASSERT_TRUE(preferences::seed_global_setting_defaults(ctx, "laundry").ok());
    ASSERT_TRUE(cash::create_first_cash_register(ctx, "Centro").ok());
    ASSERT_TRUE(preferences::seed_location_setting_defaults(ctx, "Centro", "Sol", "A").ok());
    ASSERT_TRUE(preferences::seed_terminal_setting_defaults(ctx, "Centro", "T1").ok());
    ASSERT_TRUE(preferences::seed_navigation_visibility(ctx).ok());
  });
}

void ActionFixture::seed_fiscal_shop(std::string_view provider) {
  in_shop([&](crud::CrudContext& ctx) {
    auto keys = preferences::capability_keys_json({"orders", "catalog", "clients", "settings", "workers", "report",
                                                   "administration", "printing"});
    ASSERT_TRUE(save_global_setting(ctx, preferences::kEnabledCapabilitiesKey, keys).ok());
    ASSERT_TRUE(save_store_setting(ctx, "Centro", "invoice_issuer_name", "Tintorería Sol").ok());
    // Without a provider the fiscal_provider setting stays as it was, while the environment below
    // is set to test either way.
    if (!provider.empty()) {
      ASSERT_TRUE(save_global_setting(ctx, "fiscal_provider", provider).ok());
    }
    ASSERT_TRUE(save_global_setting(ctx, "fiscal_environment", "test").ok());
  });
}

// The rows run in order on one shop, so a later row sees what earlier ones wrote. A mismatch lets
// the table go on, but a missing reply member ends it.
void ActionFixture::expect_action_cases(std::span<const ActionCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " (" + c.action + ")");
    Answer a = act(c.action, c.who, c.body, c.operation_id);
    EXPECT_EQ(a.status, c.status) << a.text;
    EXPECT_EQ(a.code(), c.code);
    EXPECT_EQ(a.message(), c.message);
    for (const auto& [path, expected] : c.reply) {
      const boost::json::value* value = member_at(a.json, path);
      ASSERT_NE(value, nullptr) << path << " missing in " << a.text;
      // Compared as JSON text, so an expected string carries its quotes: "ADMIN" with them, a
      // number without.
      EXPECT_EQ(boost::json::serialize(*value), expected) << path;
    }
  }
}

}  // namespace velmora::app::testing
