// Shop initialisation, sign-in and terminal activation on the running backend.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>
#include <thread>

#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "backend_process.hpp"
#include "database/db_connection.hpp"
#include "database/file_refusal.hpp"

namespace velmora::testing {
namespace {
namespace json = boost::json;
namespace fs = std::filesystem;

constexpr unsigned short kApiPort = 41888;
constexpr const char* kVersion = "0.1.0";  // app_version of the fixture's start-up line


// The body is serialized here, so a zero byte or a line feed inside a string travels as a JSON
// escape.
Response post(const std::string& target, const json::value& body, const Headers& headers = {}) {
  return http_request(kApiPort, http::verb::post, target, headers, json::serialize(body));
}

json::value parsed(const Response& response) { return json::parse(response.body()); }

// A status other than 200 is only recorded and the parse goes on; a reply without a data object
// then ends the test by an exception.
json::object data_of(const Response& response) {
  EXPECT_EQ(response.result_int(), 200u) << response.body();
  return parsed(response).at("data").as_object();
}

// Compares the exact message as well as the code, so a change of wording in the backend fails the
// tests that name it.
void expect_error(const Response& response, unsigned status, const std::string& code, const std::string& message) {
  EXPECT_EQ(response.result_int(), status) << response.body();
  auto error = parsed(response).at("error");
  EXPECT_EQ(error.at("code"), code.c_str()) << response.body();
  EXPECT_EQ(error.at("message"), message.c_str()) << response.body();
}

std::string text(const json::object& object, const char* key) { return json::value_to<std::string>(object.at(key)); }

// Polls the start-up state until the runner has finished (bounded, no timing claims).
json::object wait_settled() {
  for (int i = 0; i < 3000; ++i) {
    auto state = data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/state"));
    // "idle" counts as unsettled, so a call made before the runner has begun does not take that
    // state for the result. "failed" and "needs_init" end the wait like "login" does; the caller
    // checks which one it got.
    if (state.at("phase") != "checking" && state.at("phase") != "idle") return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "start-up never finished";
  // The callers' at("phase") on this empty object throws, which ends their test after the failure
  // recorded above.
  return {};
}

// Two 64-bit numbers of 16 hex digits each make 32 characters, and the closing zero makes the
// buffer 33. The generator is static, so each call goes on in one random sequence; it has no lock
// and must not be called from two threads at once.
std::string operation_id() {
  static std::mt19937_64 random{std::random_device{}()};
  char out[33];
  std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return out;
}

// These prove the terminal only. A request that needs a signed-in worker adds X-Session-Token to
// them.
Headers terminal_headers(const std::string& terminal_id, const std::string& api_key) {
  return {{"X-Velmora-Client-Version", kVersion}, {"X-Terminal-ID", terminal_id}, {"X-API-Key", api_key}};
}

// The default is the password of the admin that the init creates. The token belongs to the
// terminal whose headers were sent.
std::string sign_in(const Headers& terminal, const std::string& password = "97531864") {
  json::object login{{"account", "admin"}, {"password", password}};
  auto data = data_of(post("/api/auth/login", login, terminal));
  EXPECT_EQ(data.at("role"), "ADMIN");
  return text(data, "session_token");
}

// The cast to unsigned char is needed because tolower is undefined for a negative char.
std::string lower(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value;
}

TEST(BackendInit, InitialisesAShopThatReachesLoginOnce) {
  RunningBackend backend;
  // The tax id goes out with a space in front and a small b. The reply and the prefix of the key
  // show it trimmed and in capitals: B12345678.
  auto reply = post("/api/init", shop_init_body(" b12345678"));
  auto data = data_of(reply);
  const std::string api_key = text(data, "api_key");
  const std::string terminal_id = text(data, "terminal_id");
  EXPECT_EQ(api_key.rfind("B12345678_", 0), 0u);
  EXPECT_EQ(terminal_id.size(), 32u);
  // The whole object is compared as text, so a member added, dropped or moved fails here. The two
  // generated values are taken from the reply itself.
  EXPECT_EQ(json::serialize(data), R"({"api_key":")" + api_key + R"(","app_version":"0.1.0","language":"es",)"
                                   R"("location_name":"Centro","store_type":"laundry","tax_id":"B12345678",)"
                                   R"("terminal_id":")" + terminal_id + R"(","terminal_name":"Caja principal"})");
  EXPECT_TRUE(parsed(reply).at("error").is_null());
  EXPECT_TRUE(parsed(reply).at("invalidated_operations").is_array());
  EXPECT_TRUE(fs::exists(backend.dir.path / "data" / "db-crypto-source.json"));

  // Without any start request the state goes on to "login" with the host's identity.
  auto state = wait_settled();
  ASSERT_EQ(state.at("phase"), "login") << json::serialize(state);
  EXPECT_EQ(text(state.at("runtime_config").as_object(), "api_key"), api_key);
  EXPECT_EQ(text(state.at("runtime_config").as_object(), "device_uuid"), "host-device");

  sign_in(terminal_headers(terminal_id, api_key));

  // With the shop's own tax id a second init is a conflict, 409. With another tax id the mismatch
  // with the key source is found first and the answer is 400. Neither moves the state away from
  // login.
  expect_error(post("/api/init", shop_init_body()), 409, "ALREADY_INITIALIZED", "系统已初始化");
  expect_error(post("/api/init", shop_init_body("A87654321")), 400, "INVALID_INPUT", "数据库密钥源与当前 tax_id 不一致");
  EXPECT_EQ(data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/state")).at("phase"), "login");

  // The key and the password stay out of the log.
  backend.process.close_stdin();
  // The output is read after the exit, so nothing can be logged behind the search.
  EXPECT_EQ(backend.process.wait_exit(), 0);
  const std::string log = backend.process.read_stdout() + backend.process.read_stderr();
  EXPECT_EQ(log.find(api_key), std::string::npos);
  EXPECT_EQ(log.find("97531864"), std::string::npos);
}

TEST(BackendInit, RefusedBodiesLeaveTheFolderFresh) {
  RunningBackend backend;
  auto body = shop_init_body();
  body["language"] = "fr";
  expect_error(post("/api/init", body), 400, "INVALID_INPUT", "请求内容无效");
  // The body is built anew for each case, so each refusal has one cause.
  body = shop_init_body();
  // Two spaces count as no name at all, so the answer is the one for a missing value.
  body["location_name"] = "  ";
  expect_error(post("/api/init", body), 400, "INVALID_INPUT", "缺少 tax_id、store_type 或 location_name");
  body = shop_init_body();
  body["store_region"] = "FR";
  EXPECT_EQ(post("/api/init", body).result_int(), 400u);
  // Either file left behind would make the folder look like part of a shop. The needs_init below
  // confirms that a proper init is still open.
  EXPECT_FALSE(fs::exists(backend.dir.path / "data" / "db-crypto-source.json"));
  EXPECT_FALSE(fs::exists(backend.dir.path / "data" / "pos.db"));
  auto start = data_of(post("/api/bootstrap/start", json::object{}));
  EXPECT_EQ(start.at("phase"), "needs_init");
}

TEST(BackendInit, SimultaneousInitsWithTwoTaxIdsCreateOneShop) {
  RunningBackend backend;
  // Sized before the threads start: each thread writes its own slot, so they need no lock.
  std::vector<unsigned> statuses(2);
  std::vector<std::thread> callers;
  const char* tax_ids[] = {"B12345678", "A87654321"};
  for (int i = 0; i < 2; ++i) {
    // The vectors outlive the threads, which are joined below, so they can be captured by
    // reference. `i` is copied because the loop goes on changing it.
    callers.emplace_back([&statuses, &tax_ids, i] { statuses[i] = post("/api/init", shop_init_body(tax_ids[i])).result_int(); });
  }
  for (auto& caller : callers) caller.join();
  // Either caller may win, so the statuses are sorted before the compare. The loser gets 400 and
  // not 409 because its tax id does not match the key source that the winner wrote.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<unsigned>{200, 400}));
  // The database opens with the key source on disk.
  auto state = wait_settled();
  EXPECT_EQ(state.at("phase"), "login") << json::serialize(state);
}

TEST(BackendInit, ActivatedSecondaryTerminalAuthenticatesAtOnce) {
  RunningBackend backend;
  auto host = data_of(post("/api/init", shop_init_body()));
  ASSERT_EQ(wait_settled().at("phase"), "login");
  Headers admin = terminal_headers(text(host, "terminal_id"), text(host, "api_key"));
  // The sign-in runs with the terminal headers alone, and its token is added afterwards. The
  // operation id serves the single create that follows.
  admin.emplace_back("X-Session-Token", sign_in(admin));
  admin.emplace_back("X-Operation-ID", operation_id());
  json::object create{{"terminal_name", "Caja 2"}, {"location_name", "Centro"}};
  auto created = data_of(post("/api/terminals/create", create, admin));
  const std::string key = text(created, "api_key");
  const std::string terminal_id = text(created, "terminal_id");

  // The configuration answers to the key in any case; no version header, the fixed version.
  auto config = data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/config?api_key=" + lower(key)));
  EXPECT_EQ(text(config, "api_key"), key);
  EXPECT_EQ(text(config, "terminal_id"), terminal_id);
  EXPECT_EQ(text(config, "app_version"), "1.6.125");
  // No device is bound until an activation names one.
  EXPECT_TRUE(config.at("device_uuid").is_null());

  // The key is sent in small letters with spaces around it, and the reply gives it back as it was
  // issued.
  json::object activate{{"api_key", "  " + lower(key) + " "}, {"device_uuid", "device-2"}, {"language", "cn"}};
  auto activated = data_of(post("/api/terminals/activate", activate, {{"X-Velmora-Client-Version", "7.7.7"}}));
  EXPECT_EQ(text(activated, "api_key"), key);
  EXPECT_EQ(text(activated, "terminal_id"), terminal_id);
  // The caller claims 7.7.7 in its header, but the reply carries the backend's own version, 0.1.0.
  EXPECT_EQ(text(activated, "app_version"), kVersion);
  EXPECT_EQ(text(activated, "language"), "cn");
  // The new terminal can sign in right after its activation, with no restart and no further start
  // request.
  sign_in(terminal_headers(terminal_id, key));

  // The first activation binds the key to its device. The same key from another device is refused,
  // and the configuration read next still shows device-2.
  activate["device_uuid"] = "device-3";
  expect_error(post("/api/terminals/activate", activate), 403, "FORBIDDEN", "该终端已绑定其他设备");
  // With a valid version header the configuration names the backend's version; only the request
  // without the header got the fixed one above.
  config = data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/config?api_key=" + key, {{"X-Velmora-Client-Version", "2.0.0"}}));
  EXPECT_EQ(text(config, "device_uuid"), "device-2");
  EXPECT_EQ(text(config, "language"), "cn");
  EXPECT_EQ(text(config, "app_version"), kVersion);

  // %20 is a space, so a blank key counts as a missing one. A key given twice is refused as a
  // faulty query, and neither of the two is picked.
  expect_error(http_request(kApiPort, http::verb::get, "/api/bootstrap/config?api_key=%20"), 400, "INVALID_INPUT",
               "api_key is required");
  expect_error(http_request(kApiPort, http::verb::get, "/api/bootstrap/config?api_key=a&api_key=b"), 400,
               "INVALID_INPUT", "请求参数无效");
  // The connect page hands on its whole query; names other than the key are skipped.
  config = data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/config?api_key=" + key + "&lang=es&install=1"));
  EXPECT_EQ(text(config, "terminal_id"), terminal_id);
  expect_error(http_request(kApiPort, http::verb::get, "/api/bootstrap/config?api_key=NOPE"), 400, "API_KEY_INVALID",
               "API Key 不存在或已失效");
  // The middle part, 02, has a leading zero, which semantic versioning does not allow; 2.0.0 was
  // accepted above.
  expect_error(http_request(kApiPort, http::verb::get, "/api/bootstrap/config?api_key=" + key, {{"X-Velmora-Client-Version", "1.02.3"}}),
               400, "INVALID_INPUT", "X-Velmora-Client-Version must use numeric x.y.z semantic versioning");
}

TEST(BackendInit, ClientLogNeedsTerminalCredentialsOnly) {
  RunningBackend backend;
  auto host = data_of(post("/api/init", shop_init_body()));
  ASSERT_EQ(wait_settled().at("phase"), "login");
  const std::string terminal_id = text(host, "terminal_id");
  // 9.9.9 differs from the backend's own version, so finding it in the log proves that the
  // caller's header was logged.
  Headers terminal = {{"X-Velmora-Client-Version", "9.9.9"}, {"X-Terminal-ID", terminal_id},
                      {"X-API-Key", text(host, "api_key")}};

  // No session token is sent, and a null detail is accepted. The unknown member "level" alone
  // makes the next body invalid.
  json::object report{{"event", "window-error"}, {"path", "/orders"}, {"detail", nullptr}};
  EXPECT_EQ(json::serialize(data_of(post("/api/client-log", report, terminal))), "{}");
  report["level"] = "error";
  expect_error(post("/api/client-log", report, terminal), 400, "INVALID_INPUT", "请求内容无效");
  report.erase("level");
  expect_error(post("/api/client-log", report), 400, "INVALID_INPUT",
               "X-Terminal-ID and X-API-Key headers are required");

  backend.process.close_stdin();
  EXPECT_EQ(backend.process.wait_exit(), 0);
  const std::string log = backend.process.read_stdout();
  std::size_t first = log.find("client log");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("client log", first + 1), std::string::npos) << "refused reports are not logged";
  // Cut from the match to the end of its line, so the three checks below cannot be met by some
  // other line of the log.
  const std::string line = log.substr(first, log.find('\n', first) - first);
  EXPECT_NE(line.find(terminal_id), std::string::npos) << line;
  EXPECT_NE(line.find("9.9.9"), std::string::npos) << line;
  EXPECT_NE(line.find("window-error"), std::string::npos) << line;
}

TEST(BackendInit, RestartOnTheSameFolderComesUpAtLogin) {
  PortsLock lock;
  TempDir dir;
  // Both processes get this one line, so the second opens the folder that the first has set up.
  const auto line = bootstrap_line(bootstrap_payload(dir.path / "data", std::nullopt));
  std::string api_key;
  {
    BackendProcess first;
    first.write_stdin(line);
    ASSERT_TRUE(first.wait_healthy()) << first.read_stderr();
    api_key = text(data_of(post("/api/init", shop_init_body())), "api_key");
    ASSERT_EQ(wait_settled().at("phase"), "login");
    // The first process has to be gone before the second takes the same port and folder, hence the
    // stop inside the inner scope.
    first.close_stdin();
    ASSERT_EQ(first.wait_exit(), 0);
  }
  BackendProcess second;
  second.write_stdin(line);
  ASSERT_TRUE(second.wait_healthy()) << second.read_stderr();
  // For a folder that holds a shop the start answers "checking" at once and the outcome comes
  // later, so the state has to be waited for.
  EXPECT_EQ(data_of(post("/api/bootstrap/start", json::object{})).at("phase"), "checking");
  auto state = wait_settled();
  ASSERT_EQ(state.at("phase"), "login") << json::serialize(state);
  EXPECT_EQ(text(state.at("runtime_config").as_object(), "api_key"), api_key);
  second.close_stdin();
  EXPECT_EQ(second.wait_exit(), 0);
}


// Signs the admin in and answers headers for session actions (a fresh
// operation id per call is added by `session_post`).
struct SignedInShop {
  // Credentials without a session, as a sign-in needs them; `session` is built from a copy of
  // these.
  Headers terminal;
  // The terminal's headers plus the token of the last sign-in. The token outlives the process, so
  // tests send it again after a restart.
  Headers session;
  // Only a path: the TempDir that owns the folder has to live longer than this.
  fs::path data;
};

// Needs a running backend on a folder without a shop. It uses EXPECT, since gtest's ASSERT macros
// do not work in a function that returns a value; after a failed reply the missing members end the
// test by an exception.
SignedInShop init_and_sign_in(const fs::path& data) {
  auto host = data_of(post("/api/init", shop_init_body()));
  EXPECT_EQ(wait_settled().at("phase"), "login");
  SignedInShop shop{terminal_headers(text(host, "terminal_id"), text(host, "api_key")), {}, data};
  shop.session = shop.terminal;
  shop.session.emplace_back("X-Session-Token", sign_in(shop.terminal));
  return shop;
}

// Works on a copy of the headers, so the shop's own list does not gather an operation id with each
// call.
Response session_post(const SignedInShop& shop, const std::string& action, const json::object& body) {
  Headers headers = shop.session;
  headers.emplace_back("X-Operation-ID", operation_id());
  return post("/api/" + action, body, headers);
}

// lstat judges a symbolic link itself and not its target. The mask 07777 drops the file type and
// keeps the permission bits together with setuid, setgid and sticky.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// For a folder where one session file is expected. Any other number is recorded as a failure, and
// with none the path comes back empty.
fs::path only_session_file(const fs::path& data) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(data / "terminal-sessions")) files.push_back(entry.path());
  EXPECT_EQ(files.size(), 1u);
  return files.empty() ? fs::path() : files.front();
}

TEST(BackendInit, SignInGuessingIsRefusedForTheGuessedWorkerOnly) {
  RunningBackend backend;
  auto shop = init_and_sign_in(backend.dir.path / "data");
  json::object bea{{"account", "bea"}, {"password", "2468"}, {"full_name", "Bea"}, {"role", "WORKER"}, {"is_active", true}};
  ASSERT_EQ(session_post(shop, "workers/create", bea).result_int(), 200u);

  json::object guess{{"account", "admin"}, {"password", "0000"}};
  // Five wrong tries get the ordinary answer. The sixth try, with the right password, is the one
  // that is refused.
  for (int i = 0; i < 5; ++i) {
    expect_error(post("/api/auth/login", guess, shop.terminal), 400, "LOGIN_CREDENTIALS_INVALID", "账号或密码错误");
  }
  // Refused before the password is looked at: the right one too.
  guess["password"] = "97531864";
  auto refused = post("/api/auth/login", guess, shop.terminal);
  EXPECT_EQ(refused.result_int(), 400u);
  EXPECT_EQ(parsed(refused).at("error").at("code"), "LOGIN_CREDENTIALS_INVALID");
  // rfind with position 0 tests only how the message begins; its end is left open.
  EXPECT_EQ(text(parsed(refused).at("error").as_object(), "message").rfind("登录失败次数过多，请 ", 0), 0u)
      << refused.body();
  // Bea signs in at the very terminal the guesses came from, so the count belongs to the account
  // and not to the terminal.
  json::object other{{"account", "bea"}, {"password", "2468"}};
  EXPECT_EQ(data_of(post("/api/auth/login", other, shop.terminal)).at("account"), "bea");

  // The sign-in entry keeps the pipeline's order: credentials, then the body.
  Headers stranger = terminal_headers("nobody", "KEY");
  expect_error(post("/api/auth/login", json::object{{"bad", 1}}, stranger), 401, "UNAUTHORIZED", "终端凭据无效");
  expect_error(post("/api/auth/login", json::object{{"bad", 1}}, shop.terminal), 400, "INVALID_INPUT", "请求内容无效");
}

TEST(BackendInit, HardenedInputsFilesAndSessions) {
  RunningBackend backend;
  auto shop = init_and_sign_in(backend.dir.path / "data");
  // The first case stores this password and a sign-in further down uses it, so the case list has
  // to run before that sign-in.
  const std::string long_pin(512, '7');
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string action;
    json::object body;
    // For 200 the reply only has to hold a data object; for any other status the code is compared
    // as well.
    unsigned status;
    std::string code;
    std::string message;  // checked when not empty
  };
  // The s suffix keeps the literal's full length: "1234\0x"s has six characters, while a plain
  // literal would end at the zero byte and arrive as the valid password 1234.
  const std::vector<Case> cases = {
      {"a password of 512 digits is stored", "workers/create",
       {{"account", "long"}, {"password", long_pin}, {"full_name", "Long"}, {"role", "WORKER"}, {"is_active", true}},
       200, "", ""},
      {"a password with a zero byte is refused", "workers/create",
       {{"account", "nul"}, {"password", "1234\0x"s}, {"full_name", "Nul"}, {"role", "WORKER"}, {"is_active", true}},
       400, "INVALID_INPUT", "密码须为至少 4 位数字（0-9）"},
      {"a keyword of 50,000 characters", "workers/list", {{"keyword", std::string(50'000, 'k')}}, 400, "INVALID_INPUT",
       "keyword is too long"},
      {"a full name of 121 characters", "workers/create",
       {{"account", "x"}, {"password", "1234"}, {"full_name", std::string(121, 'f')}, {"role", "WORKER"},
        {"is_active", true}},
       400, "INVALID_INPUT", "full_name has an invalid length or control character"},
      {"a location name of 121 characters", "locations/create", {{"location_name", std::string(121, 'l')}}, 400,
       "INVALID_INPUT", "location_name is too long"},
      {"a terminal name with a line feed", "terminals/create",
       {{"terminal_name", "Caja\n2"}, {"location_name", "Centro"}}, 400, "INVALID_INPUT",
       "terminal_name contains a control character"},
      {"a device id of 129 characters", "terminals/create",
       {{"terminal_name", "Caja 2"}, {"location_name", "Centro"}, {"device_uuid", std::string(129, 'd')}}, 400,
       "INVALID_INPUT", "device_uuid is too long"},
      {"a signing key of 50,000 characters", "settings/card_terminal_signing_key_update",
       {{"signing_key", std::string(50'000, 's')}}, 400, "INVALID_INPUT", "signing_key is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = session_post(shop, c.action, c.body);
    if (c.status == 200) {
      data_of(reply);
    } else {
      EXPECT_EQ(reply.result_int(), c.status) << reply.body();
      EXPECT_EQ(parsed(reply).at("error").at("code"), c.code.c_str()) << reply.body();
      if (!c.message.empty()) {
        EXPECT_EQ(parsed(reply).at("error").at("message"), c.message.c_str());
      }
    }
  }

  // Initialisation of an initialised shop, and a tax id of the wrong length.
  expect_error(post("/api/init", shop_init_body()), 409, "ALREADY_INITIALIZED", "系统已初始化");
  // The length is looked at before the existing shop is: the answer is 400 and not the 409 of the
  // request above.
  expect_error(post("/api/init", shop_init_body("B1234")), 400, "INVALID_INPUT", "tax_id 无效，无法生成 API Key");

  // Sign-in: the long password signs in; a zero byte never matches.
  EXPECT_EQ(data_of(post("/api/auth/login", json::object{{"account", "long"}, {"password", long_pin}}, shop.terminal))
                .at("account"),
            "long");
  // The part before the zero byte is the admin's right password, so the refusal shows that the
  // whole string is compared.
  expect_error(post("/api/auth/login", json::object{{"account", "admin"}, {"password", "97531864\0x"s}}, shop.terminal),
               400, "LOGIN_CREDENTIALS_INVALID", "账号或密码错误");

  // Files at rest are the owner's alone.
  const fs::path session_file = only_session_file(shop.data);
  struct ModeCase {
    fs::path path;
    unsigned mode;
  };
  // The modes are read while the backend runs, because SQLite removes the -wal and -shm files when
  // the last connection closes cleanly.
  for (const auto& m : std::vector<ModeCase>{{shop.data, 0700},
                                             {shop.data / "pos.db", 0600},
                                             {shop.data / "pos.db-wal", 0600},
                                             {shop.data / "pos.db-shm", 0600},
                                             {shop.data / "db-crypto-source.json", 0600},
                                             {shop.data / "terminal-sessions", 0700},
                                             {session_file, 0600}}) {
    EXPECT_EQ(mode_of(m.path), m.mode) << m.path;
  }

  // A session whose expiry cannot be read is no session.
  auto token = text(data_of(post("/api/auth/login", json::object{{"account", "admin"}, {"password", "97531864"}},
                                 shop.terminal)),
                    "session_token");
  Headers session = shop.terminal;
  session.emplace_back("X-Session-Token", token);
  // The session is accepted once before its file is changed, so the 401 below comes from the
  // change.
  EXPECT_EQ(post("/api/auth/session", json::object{}, session).result_int(), 200u);
  std::ifstream in(session_file);
  std::string stored((std::istreambuf_iterator<char>(in)), {});
  auto at = stored.find("\"expires_at\":\"");
  ASSERT_NE(at, std::string::npos) << stored;
  // Cuts the text from expires_at on and closes the object again. It stays valid JSON with an
  // unreadable date as long as expires_at is the last member.
  stored = stored.substr(0, at) + "\"expires_at\":\"never\"}";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // request. The running backend takes the change into account without a restart.
  std::ofstream(session_file, std::ios::trunc) << stored;
  expect_error(post("/api/auth/session", json::object{}, session), 401, "UNAUTHORIZED", "未登录");
}

TEST(BackendInit, RestartTightensFileModesAndReadsExtraPrinterMembers) {
  PortsLock lock;
  TempDir dir;
  const fs::path data = dir.path / "data";
  const auto line = bootstrap_line(bootstrap_payload(data, std::nullopt));
  {
    BackendProcess first;
    first.write_stdin(line);
    ASSERT_TRUE(first.wait_healthy()) << first.read_stderr();
    auto host = data_of(post("/api/init", shop_init_body()));
    ASSERT_EQ(wait_settled().at("phase"), "login");
    // The database is opened directly below, so the backend is stopped first.
    first.close_stdin();
    ASSERT_EQ(first.wait_exit(), 0);
    // A printer stored with a member its variant does not name.
    auto conn = std::move(db::open_writer_connection(data)->connection);
    // The row goes in by SQL and not through a request. "paper" is the member the variant does not
    // name; the second start has to reach login with this row in place.
    ASSERT_TRUE(conn.exec("INSERT INTO printers (printer_id, tax_id, store_type, location_name, name, "
                          "execution_terminal_id, connection) VALUES ('P1', 'B12345678', 'laundry', 'Centro', 'POS', '" +
                          text(host, "terminal_id") +
                          "', '{\"printer_connection_type\":\"system\",\"printer_name\":\"POS\",\"paper\":\"80mm\"}');")
                    .ok());
  }
  const std::vector<fs::path> files = {data / "pos.db", data / "db-crypto-source.json"};
  ::chmod(data.c_str(), 0755);
  // Opened up while no process runs. The modes are checked as soon as the next backend is healthy
  // and before any start request, so tightening them belongs to its launch.
  for (const auto& f : files) ::chmod(f.c_str(), 0644);

  BackendProcess second;
  second.write_stdin(line);
  ASSERT_TRUE(second.wait_healthy()) << second.read_stderr();
  EXPECT_EQ(mode_of(data), 0700u);
  for (const auto& f : files) EXPECT_EQ(mode_of(f), 0600u) << f;
  post("/api/bootstrap/start", json::object{});
  auto state = wait_settled();
  EXPECT_EQ(state.at("phase"), "login") << json::serialize(state);
  second.close_stdin();
  EXPECT_EQ(second.wait_exit(), 0);
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// Binary mode makes the compare byte for byte. A file that cannot be opened gives an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only for a folder whose backend has stopped. The connection closes on return, which brings the
// change from the WAL into the main file, so file_bytes taken afterwards includes it. A failed
// ASSERT ends this function but not the calling test.
void change_stopped_file(const fs::path& data, const std::string& sql) {
  auto handle = db::open_writer_connection(data);
  ASSERT_TRUE(handle.ok()) << handle.error();
  ASSERT_TRUE(handle->connection.exec(sql).ok()) << sql;
}

// A backend on `data` for `body`, stopped cleanly after it.
template <class Body>
void serve(const fs::path& data, Body body) {
  // The caller already holds the PortsLock. An ASSERT that fails in `body` leaves only the body,
  // so the clean stop below still runs.
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(bootstrap_payload(data, std::nullopt)));
  ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
  body(backend);
  backend.close_stdin();
  EXPECT_EQ(backend.wait_exit(), 0);
}

TEST(BackendInit, AFileTheStartUpRefusesIsNeitherReadNorWritten) {
  struct Case {
    const char* name;
    const char* change;  // made on the stopped shop's file
    const char* reason;  // the start-up's
  };
  // The program's own schema version is 5, as the repair further down shows: 99 lies above it and
  // 4 below.
  const Case cases[] = {
      {"newer", "UPDATE schema_version SET version = 99", "DB_NEWER_THAN_APP"},
      {"half-migrated", "UPDATE schema_version SET version = 4", "DB_MIGRATION_FAILED"},
  };
  PortsLock lock;
  const json::object login{{"account", "admin"}, {"password", "97531864"}};
  const json::object item{{"name", "Camisa"}, {"price", "3.00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path data = dir.path / "data";
    // Filled by the first process and used against the later ones, which have to judge the same
    // kept session.
    SignedInShop shop;
    serve(data, [&](BackendProcess&) {
      shop = init_and_sign_in(data);
      EXPECT_EQ(session_post(shop, "items/create", item).result_int(), 200u);
    });
    change_stopped_file(data, c.change);
    // Taken after the change and compared once the refusing process has stopped, so a migration
    // begun and given up would show as a difference.
    const std::string before = file_bytes(data / db::DATABASE_FILE_NAME);
    serve(data, [&](BackendProcess&) {
      // Sign-in, the session kept in terminal-sessions/, a write and a read.
      auto refused = [&](const std::string& why) {
        const std::string message = "database not in service: " + why;
        expect_error(post("/api/auth/login", login, shop.terminal), 500, "DB_RUNTIME_UNAVAILABLE", message);
        expect_error(session_post(shop, "items/create", item), 500, "DB_RUNTIME_UNAVAILABLE", message);
        expect_error(session_post(shop, "items/list", json::object{}), 500, "DB_RUNTIME_UNAVAILABLE", message);
      };
      // Before a start, refused without the file being opened.
      refused(std::string(db::NOT_YET_IN_SERVICE_TEXT));
      post("/api/bootstrap/start", json::object{});
      auto state = wait_settled();
      ASSERT_EQ(state.at("phase"), "failed") << json::serialize(state);
      ASSERT_EQ(state.at("reason_code"), c.reason);
      // The expected text is built from the state's own reason and message, so the requests must
      // give the same cause as the start-up state.
      refused(std::string(c.reason) + ": " + text(state, "message"));
    });
    // Written as == inside EXPECT_TRUE, so a failure does not print two whole database files.
    EXPECT_TRUE(file_bytes(data / db::DATABASE_FILE_NAME) == before);
    // The schema this program's again: a start serves the kept session.
    change_stopped_file(data, "UPDATE schema_version SET version = 5");
    serve(data, [&](BackendProcess&) {
      post("/api/bootstrap/start", json::object{});
      ASSERT_EQ(wait_settled().at("phase"), "login");
      EXPECT_EQ(session_post(shop, "items/create", item).result_int(), 200u);
    });
  }
}

TEST(BackendInit, AFolderWithoutItsDatabaseIsNotANewShop) {
  PortsLock lock;
  TempDir dir;
  const fs::path data = dir.path / "data";
  SignedInShop shop;
  serve(data, [&](BackendProcess&) { shop = init_and_sign_in(data); });
  // A clean stop may already have removed the -wal and -shm files; removing a name that is not
  // there is no error. The key source and the kept session stay.
  for (const char* name : {"pos.db", "pos.db-wal", "pos.db-shm"}) fs::remove(data / name);
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(bootstrap_payload(data, std::nullopt)));
  ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
  const std::string missing(db::DATABASE_MISSING_TEXT);
  // A till whose session is kept asks before any start: nothing is made in
  // the database's place.
  const json::object item{{"name", "Camisa"}, {"price", "3.00"}};
  expect_error(session_post(shop, "items/create", item), 500, "DB_RUNTIME_UNAVAILABLE",
               "database not in service: DB_RUNTIME_UNAVAILABLE: " + missing);
  EXPECT_FALSE(fs::exists(data / db::DATABASE_FILE_NAME));
  // The start answers "failed" at once, without going through "checking", so this reply can be
  // checked directly.
  auto started = data_of(post("/api/bootstrap/start", json::object{}));
  EXPECT_EQ(started.at("phase"), "failed") << json::serialize(started);
  EXPECT_EQ(started.at("reason_code"), "DB_RUNTIME_UNAVAILABLE");
  EXPECT_EQ(started.at("message"), db::DATABASE_MISSING_TEXT.data());
  // While the key source lies there an init is refused too, with the text about the missing
  // database, and again no file is made.
  expect_error(post("/api/init", shop_init_body()), 409, "ALREADY_INITIALIZED", missing);
  EXPECT_FALSE(fs::exists(data / db::DATABASE_FILE_NAME));
  // The message's other way out, where the folder never held a shop: the
  // init reads the folder as it is now.
  fs::remove(data / db::KEY_SOURCE_FILE_NAME);
  auto host = data_of(post("/api/init", shop_init_body()));
  // The reply has to carry the terminal id that the init has just written to the new key source.
  EXPECT_EQ(text(host, "terminal_id"), db::read_db_crypto_source(data)->terminal_id);
  EXPECT_EQ(wait_settled().at("phase"), "login");
  backend.close_stdin();
  EXPECT_EQ(backend.wait_exit(), 0);
  EXPECT_NE(backend.read_stdout().find("database file missing beside its key source"), std::string::npos);
}


// Every file below `data` with its bytes, the running process's lock file aside.
std::map<std::string, std::string> folder_files(const fs::path& data) {
  std::map<std::string, std::string> out;
  // Keyed by the path relative to `data`, so two states of the folder compare equal only when the
  // same files hold the same bytes. Only regular files are listed, not the folders.
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file() || entry.path().filename() == "backend.lock") continue;
    out[fs::relative(entry.path(), data).string()] = file_bytes(entry.path());
  }
  return out;
}

// SQLite keeps the number of each table's root page in sqlite_master and counts pages from 1. A
// failure is recorded and gives 0, which is no page. The file must still open, so call this before
// damaging it.
std::int64_t root_page(const fs::path& data, const std::string& table) {
  auto handle = db::open_writer_connection(data);
  EXPECT_TRUE(handle.ok()) << handle.error();
  if (!handle) return 0;
  auto page = db::query_int(handle->connection, "SELECT rootpage FROM sqlite_master WHERE name = ?1", {table});
  EXPECT_TRUE(page.ok()) << page.error();
  return page ? *page : 0;
}

// Opening with in and out together keeps the existing content, where out alone would empty the
// file. Bytes before and after the written range stay, and the size does too as long as the range
// lies inside the file.
void overwrite(const fs::path& file, std::int64_t offset, const std::string& bytes) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(offset);
  out << bytes;
  ASSERT_TRUE(out.good()) << file;
}

TEST(BackendInit, AFileTheStartUpCannotReadIsRefusedEveryTimeAndNamedDamaged) {
  PortsLock lock;
  TempDir dir;
  const fs::path data = dir.path / "data";
  const fs::path kept = dir.path / "kept";
  SignedInShop shop;
  const json::object item{{"name", "Camisa"}, {"price", "3.00"}};
  serve(data, [&](BackendProcess&) {
    shop = init_and_sign_in(data);
    EXPECT_EQ(session_post(shop, "items/create", item).result_int(), 200u);
  });
  // Page n begins at byte (n - 1) * 4096. For a root page 3, the 1024 added below gives 2 * 4096 +
  // 1024 = 9216, well inside the page.
  constexpr std::int64_t kPage = 4096;
  // Pages the start-up reads: the first, the schema version's, the host
  // terminal's; and the wrong key.
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  // Looked up while the file is whole. The lambdas below capture both numbers and run later, on a
  // fresh copy with the same page layout.
  const std::int64_t version_page = root_page(data, "schema_version");
  const std::int64_t host_page = root_page(data, "terminals");
  // The first three write over 200 bytes of one page. The last leaves the database alone and
  // changes the key source: same tax id, another terminal id, which is enough to make the file
  // unreadable.
  const Case cases[] = {
      {"first page", [&] { overwrite(data / db::DATABASE_FILE_NAME, 200, std::string(200, '\0')); }},
      {"schema version's page",
       [&] { overwrite(data / db::DATABASE_FILE_NAME, (version_page - 1) * kPage + 1024, std::string(200, '\xff')); }},
      {"host terminal's page",
       [&] { overwrite(data / db::DATABASE_FILE_NAME, (host_page - 1) * kPage + 1024, std::string(200, 'v')); }},
      {"wrong key",
       [&] { ASSERT_TRUE(db::write_db_crypto_source(data, {"B12345678", "ffffffffffffffffffffffffffffffff"}).ok()); }},
  };
  // Copied with no process running, so the files belong together. Each case starts from this copy
  // and the damage does not add up.
  fs::copy(data, kept, fs::copy_options::recursive);
  const json::object login{{"account", "admin"}, {"password", "97531864"}};
  const std::string refusal =
      "database not in service: DB_RUNTIME_UNAVAILABLE: " + std::string(db::FILE_DAMAGED_TEXT);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::copy(kept, data, fs::copy_options::recursive);
    c.damage();
    // Taken after the damage and before the launch; the run may change none of it.
    const auto before = folder_files(data);
    BackendProcess backend;
    backend.write_stdin(bootstrap_line(bootstrap_payload(data, std::nullopt)));
    ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
    // Every start the same answer, and no request after it takes the file.
    for (int start = 0; start < 2; ++start) {
      // The reply is left unread, since the outcome comes from wait_settled. The second round
      // shows that a refused start does not change the next one's answer.
      post("/api/bootstrap/start", json::object{});
      auto state = wait_settled();
      EXPECT_EQ(state.at("phase"), "failed") << json::serialize(state);
      EXPECT_EQ(state.at("reason_code"), "DB_RUNTIME_UNAVAILABLE") << json::serialize(state);
      EXPECT_EQ(state.at("message"), db::FILE_DAMAGED_TEXT.data());
      expect_error(post("/api/auth/login", login, shop.terminal), 500, "DB_RUNTIME_UNAVAILABLE", refusal);
      expect_error(session_post(shop, "items/create", item), 500, "DB_RUNTIME_UNAVAILABLE", refusal);
      expect_error(session_post(shop, "items/list", json::object{}), 500, "DB_RUNTIME_UNAVAILABLE", refusal);
    }
    backend.close_stdin();
    EXPECT_EQ(backend.wait_exit(), 0);
    EXPECT_NE(backend.read_stdout().find("database file damaged or not opening with its key source"),
              std::string::npos);
    EXPECT_TRUE(folder_files(data) == before);
  }
  // The whole backup put back serves the kept session.
  fs::remove_all(data);
  fs::copy(kept, data, fs::copy_options::recursive);
  // The copy also holds the session file, so the old token works without a new sign-in.
  serve(data, [&](BackendProcess&) {
    post("/api/bootstrap/start", json::object{});
    ASSERT_EQ(wait_settled().at("phase"), "login");
    EXPECT_EQ(session_post(shop, "items/create", item).result_int(), 200u);
  });
}

// Runs `sql` on the stopped shop's file and leaves its frames in the WAL, as
// a process that ended before its checkpoint does.
void leave_in_wal(const fs::path& data, const std::string& sql) {
  auto handle = db::open_writer_connection(data);
  ASSERT_TRUE(handle.ok()) << handle.error();
  // Closing the last connection normally moves the WAL into the main file and deletes it. This
  // switch turns that off for this connection, so what `sql` writes stays in pos.db-wal.
  ASSERT_EQ(sqlite3_db_config(handle->connection.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  ASSERT_TRUE(handle->connection.exec(sql).ok()) << sql;
}

// The page read for the last row of `table` and not for its first (its
// last leaf, or a page above it but the root), found by damaging each page
// of the stopped file in turn; the file is left whole.
std::int64_t page_of_last_rows(const fs::path& data, const std::string& table) {
  const fs::path file = data / db::DATABASE_FILE_NAME;
  // Held in memory, so each damaged range can be put back from it and the end state compared with
  // it.
  const std::string whole = file_bytes(file);
  std::int64_t first = 0, last = 0;
  {
    auto handle = db::open_writer_connection(data);
    EXPECT_TRUE(handle.ok()) << handle.error();
    if (!handle) return 0;
    // This connection is closed at the end of its block, before the file is first touched.
    first = db::query_int(handle->connection, "SELECT min(rowid) FROM \"" + table + "\"").value();
    last = db::query_int(handle->connection, "SELECT max(rowid) FROM \"" + table + "\"").value();
  }
  // Opens a new connection for each read, so the page comes from the file and not from a cache. A
  // lookup by rowid reads only the pages on the way to that row, and a database that does not open
  // counts as not read.
  auto reads = [&](std::int64_t rowid) {
    auto handle = db::open_writer_connection(data);
    return handle && db::query_int(handle->connection, "SELECT count(*) FROM \"" + table + "\" WHERE rowid = ?1",
                                   {rowid}).ok();
  };
  constexpr std::int64_t kPage = 4096;
  std::int64_t found = 0;
  // Walks from the last page down to page 2 and stops at the first match. Page 1 is left out: it
  // holds the file header and the schema, which any read needs.
  for (std::int64_t page = static_cast<std::int64_t>(whole.size()) / kPage; page > 1 && !found; --page) {
    overwrite(file, (page - 1) * kPage + 1024, std::string(200, '\0'));
    if (!reads(last) && reads(first)) found = page;
    // Puts the same 200 bytes back before the next page is tried, so at most one page is damaged
    // at a time.
    overwrite(file, (page - 1) * kPage + 1024, whole.substr((page - 1) * kPage + 1024, 200));
  }
  EXPECT_TRUE(file_bytes(file) == whole);
  return found;
}

// A page the start-up does not read and a request does: the start reads
// login, each request that meets the page is refused naming the damage and
// what to do, the others are served, and the log names the damage once for
// them all (neither a line per request nor the cipher's own).
TEST(BackendInit, ADamagedPageMetWhileServingIsNamedToTheRequestsThatReadIt) {
  PortsLock lock;
  TempDir dir;
  const fs::path data = dir.path / "data";
  SignedInShop shop;
  serve(data, [&](BackendProcess&) {
    shop = init_and_sign_in(data);
    // Enough rows to spread the table over several pages. On a single page the first and last row
    // would be lost together, and page_of_last_rows would find nothing.
    for (int i = 0; i < 150; ++i) {
      json::object item{{"name", "Camisa " + std::to_string(i)}, {"price", "3.00"}};
      ASSERT_EQ(session_post(shop, "items/create", item).result_int(), 200u);
    }
  });
  const std::int64_t page = page_of_last_rows(data, "items");
  ASSERT_GT(page, 0);
  // The search left the file whole, so the page it found is damaged anew here, at the same place
  // within the page.
  overwrite(data / db::DATABASE_FILE_NAME, (page - 1) * 4096 + 1024, std::string(200, '\xff'));
  BackendProcess backend;
  backend.write_stdin(bootstrap_line(bootstrap_payload(data, std::nullopt)));
  ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
  post("/api/bootstrap/start", json::object{});
  ASSERT_EQ(wait_settled().at("phase"), "login");
  const std::string damaged(db::DAMAGED_PAGE_TEXT);
  // Before the page is met, the state's reply is an ordinary login.
  EXPECT_FALSE(wait_settled().contains("message"));
  const json::object item{{"name", "Pantalon"}, {"price", "4.00"}};
  for (int round = 0; round < 3; ++round) {
    // A new item goes to the end of the table and a list reads the whole of it, so both meet the
    // page. The open orders lie elsewhere and are still served.
    expect_error(session_post(shop, "items/create", item), 500, "DB_RUNTIME_UNAVAILABLE", damaged);
    expect_error(session_post(shop, "items/list", json::object{}), 500, "DB_RUNTIME_UNAVAILABLE", damaged);
    EXPECT_EQ(session_post(shop, "open_orders/list", json::object{}).result_int(), 200u);
    // Signing in still works beside the damage. The headers are built again from the terminal's,
    // so the old token is not sent next to the new one.
    shop.session = shop.terminal;
    shop.session.emplace_back("X-Session-Token", sign_in(shop.terminal));
    // Once met, the state names the damage; its phase stays.
    for (const char* route : {"/api/bootstrap/state", "/api/bootstrap/start"}) {
      // The state is read by GET and the start asked for by POST with an empty object, so the verb
      // follows from how the route ends.
      const auto verb = std::string_view(route).ends_with("start") ? http::verb::post : http::verb::get;
      auto state = data_of(http_request(kApiPort, verb, route, {}, verb == http::verb::post ? "{}" : ""));
      EXPECT_EQ(state.at("phase"), "login") << route;
      EXPECT_EQ(state.at("message"), damaged.c_str()) << route;
    }
  }
  backend.close_stdin();
  EXPECT_EQ(backend.wait_exit(), 0);
  std::istringstream log(backend.read_stdout() + backend.read_stderr());
  std::vector<std::string> naming;
  for (std::string line; std::getline(log, line);) {
    for (const char* word : {"damaged", "malformed", "hmac", "failed its check"}) {
      if (line.find(word) != std::string::npos) {
        naming.push_back(line);
        // A line is taken once however many of the words it holds; without this the count below
        // could come out too high.
        break;
      }
    }
  }
  // Three rounds with two refused requests each make six meetings with the page, and one line is
  // all they may leave.
  ASSERT_EQ(naming.size(), 1u) << ::testing::PrintToString(naming);
  EXPECT_NE(naming[0].find("pos.db has a damaged page"), std::string::npos) << naming[0];
  EXPECT_NE(naming[0].find("met=1"), std::string::npos) << naming[0];
}

TEST(BackendInit, PartOfAShopIsNamedByWhatIsMissingAndNothingWritesIntoIt) {
  struct Case {
    const char* name;
    // Gets the folder as an argument, because each case runs in a TempDir of its own that does not
    // exist yet when the table is built.
    std::function<void(const fs::path&)> cut;
    std::string_view message;
    const char* log;
  };
  // fs::remove answers false for a name that is not there, so a cut that removes nothing fails
  // instead of testing a whole shop.
  auto remove = [](const fs::path& data, const char* name) { ASSERT_TRUE(fs::remove(data / name)) << name; };
  // A 0-byte pos.db is named like a missing one, also with a WAL beside it. A key source that is
  // empty, cut short or a folder is named unreadable, and only one that is gone is named missing.
  const Case cases[] = {
      {"no key source", [&](const fs::path& data) { remove(data, db::KEY_SOURCE_FILE_NAME.data()); },
       db::KEY_SOURCE_MISSING_TEXT, "database key source missing beside its database"},
      {"only pos.db",
       [](const fs::path& data) {
         for (const auto& entry : fs::directory_iterator(data)) {
           if (entry.path().filename() != db::DATABASE_FILE_NAME) fs::remove_all(entry.path());
         }
       },
       db::KEY_SOURCE_MISSING_TEXT, "database key source missing beside its database"},
      {"key source beside a 0-byte pos.db",
       [](const fs::path& data) { fs::resize_file(data / db::DATABASE_FILE_NAME, 0); }, db::DATABASE_MISSING_TEXT,
       "database file missing beside its key source"},
      {"key source beside a 0-byte pos.db and the shop's WAL",
       [](const fs::path& data) {
         // The order matters: the table is written while the database is whole, so its frames stay
         // in the WAL, and only then is the main file emptied.
         leave_in_wal(data, "CREATE TABLE kept_in_wal (x); INSERT INTO kept_in_wal VALUES (1);");
         fs::resize_file(data / db::DATABASE_FILE_NAME, 0);
       },
       db::DATABASE_MISSING_TEXT, "database file missing beside its key source"},
      {"0-byte key source", [](const fs::path& data) { fs::resize_file(data / db::KEY_SOURCE_FILE_NAME, 0); },
       db::KEY_SOURCE_UNREADABLE_TEXT, "database key source unreadable beside its database"},
      {"key source that is not JSON",
       [](const fs::path& data) {
         std::ofstream(data / db::KEY_SOURCE_FILE_NAME, std::ios::binary | std::ios::trunc) << "{\"tax_id\":\"B1";
       },
       db::KEY_SOURCE_UNREADABLE_TEXT, "database key source unreadable beside its database"},
      {"key source that is a folder",
       [](const fs::path& data) {
         // The file has to go first, since create_directory does not replace it.
         fs::remove(data / db::KEY_SOURCE_FILE_NAME);
         fs::create_directory(data / db::KEY_SOURCE_FILE_NAME);
       },
       db::KEY_SOURCE_UNREADABLE_TEXT, "database key source unreadable beside its database"},
  };
  PortsLock lock;
  const json::object item{{"name", "Camisa"}, {"price", "3.00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path data = dir.path / "data";
    SignedInShop shop;
    serve(data, [&](BackendProcess&) { shop = init_and_sign_in(data); });
    // After this a WAL lies beside pos.db only in the case that makes one itself.
    for (const char* name : {"pos.db-wal", "pos.db-shm"}) fs::remove(data / name);
    c.cut(data);
    const auto before = folder_files(data);
    const std::string refusal = "database not in service: DB_RUNTIME_UNAVAILABLE: " + std::string(c.message);
    BackendProcess backend;
    backend.write_stdin(bootstrap_line(bootstrap_payload(data, std::nullopt)));
    ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
    // Asked before any start. The answer already names the missing part, where a whole shop would
    // get the text for a database not yet in service.
    expect_error(session_post(shop, "items/create", item), 500, "DB_RUNTIME_UNAVAILABLE", refusal);
    for (int start = 0; start < 2; ++start) {
      auto started = data_of(post("/api/bootstrap/start", json::object{}));
      EXPECT_EQ(started.at("phase"), "failed") << json::serialize(started);
      EXPECT_EQ(started.at("reason_code"), "DB_RUNTIME_UNAVAILABLE");
      EXPECT_EQ(started.at("message"), std::string(c.message).c_str());
      expect_error(session_post(shop, "items/create", item), 500, "DB_RUNTIME_UNAVAILABLE", refusal);
      expect_error(post("/api/init", shop_init_body()), 409, "ALREADY_INITIALIZED", std::string(c.message));
    }
    backend.close_stdin();
    EXPECT_EQ(backend.wait_exit(), 0);
    EXPECT_NE(backend.read_stdout().find(c.log), std::string::npos);
    // Compared after the exit: neither the two starts nor the refused requests and inits may have
    // added, changed or repaired a file.
    EXPECT_TRUE(folder_files(data) == before);
  }
}

// Picks what lies beside a pos.db without tables: nothing, a WAL with no commit in it, or a
// rollback journal.
enum class CutAt { after_the_file, in_its_transaction, in_the_switch_to_wal };

// What a first set-up that failed after making its file leaves: the key
// source and a pos.db opened with its key that holds no table; beside it
// the WAL of its transaction cut short, or the journal of the file's switch
// to WAL cut short.
void leave_failed_set_up(const fs::path& data, CutAt cut) {
  fs::create_directories(data);
  // The terminal id is a fixed one, so the test can tell whether the retry took over this key
  // source or wrote another.
  ASSERT_TRUE(db::write_db_crypto_source(data, {"B12345678", "0123456789abcdef0123456789abcdef"}).ok());
  auto handle = db::open_writer_connection(data);
  ASSERT_TRUE(handle.ok()) << handle.error();
  if (cut == CutAt::in_the_switch_to_wal) {
    // The journal's header: its magic and no page before the change.
    std::string header(512, '\0');
    header.replace(0, 8, "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    header[22] = 2;
    header[26] = 16;
    std::ofstream(data / "pos.db-journal", std::ios::binary) << header;
    return;
  }
  if (cut == CutAt::after_the_file) return;
  auto& conn = handle->connection;
  // Without this the close would take the WAL away and leave the same folder as after_the_file.
  ASSERT_EQ(sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  // Pages spilled into the WAL, never committed.
  ASSERT_TRUE(conn.exec("PRAGMA cache_size = 2; BEGIN; CREATE TABLE workers (x); "
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                        "INSERT INTO workers SELECT randomblob(200) FROM n; ROLLBACK;")
                  .ok());
  // Proves that pages did spill: 2000 rows of 200 random bytes are 400,000 bytes against a cache
  // of two pages. A WAL of no more than 4096 bytes could not hold even one page with its frame
  // header.
  ASSERT_GT(fs::file_size(data / "pos.db-wal"), 4096u);
}

TEST(BackendInit, WhatAFailedFirstSetUpLeftIsSetUpByItsRetry) {
  struct Case {
    const char* name;
    CutAt cut;
    bool left_before_start;  // else while this process serves the folder
  };
  const Case cases[] = {
      {"found by a later process", CutAt::after_the_file, true},
      {"found by a later process, the WAL beside", CutAt::in_its_transaction, true},
      {"found by a later process, the journal beside", CutAt::in_the_switch_to_wal, true},
      {"met by the process serving the folder", CutAt::after_the_file, false},
      {"met by the process serving the folder, the WAL beside", CutAt::in_its_transaction, false},
  };
  PortsLock lock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path data = dir.path / "data";
    const fs::path copy = data / "db-crypto-source.json.tmp-0123456789ab";
    if (c.left_before_start) {
      leave_failed_set_up(data, c.cut);
      // A key source's write cut short by a kill.
      std::ofstream(copy, std::ios::binary) << R"({"tax_id":"B12345678","terminal_id":"ffff"})";
    }
    BackendProcess backend;
    backend.write_stdin(bootstrap_line(bootstrap_payload(data, std::nullopt)));
    ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
    // The unfinished copy is gone once the backend is healthy. In the cases that did not make one
    // this holds by itself.
    EXPECT_FALSE(fs::exists(copy));
    // Made after the process has looked at the folder at its launch, so the start below must go by
    // what is there now and not by what it saw then.
    if (!c.left_before_start) leave_failed_set_up(data, c.cut);
    // Asked twice, because a first start must leave the folder open for its set-up.
    for (int start = 0; start < 2; ++start) {
      auto started = data_of(post("/api/bootstrap/start", json::object{}));
      EXPECT_EQ(started.at("phase"), "needs_init") << json::serialize(started);
    }
    // The key source left behind ties the retry to its tax id: another one is refused, and the
    // same one goes through on the next line.
    expect_error(post("/api/init", shop_init_body("A87654321")), 400, "INVALID_INPUT", "数据库密钥源与当前 tax_id 不一致");
    auto host = data_of(post("/api/init", shop_init_body()));
    // This is the id that leave_failed_set_up wrote, so the retry kept that key source.
    EXPECT_EQ(text(host, "terminal_id"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(wait_settled().at("phase"), "login");
    sign_in(terminal_headers(text(host, "terminal_id"), text(host, "api_key")));
    expect_error(post("/api/init", shop_init_body()), 409, "ALREADY_INITIALIZED", "系统已初始化");
    backend.close_stdin();
    EXPECT_EQ(backend.wait_exit(), 0);
  }
}

TEST(BackendInit, AFirstSetUpThatFailedAfterWritingItsKeySourceIsServedOnItsRetry) {
  RunningBackend backend;
  const fs::path data = backend.dir.path / "data";
  fs::create_directories(data);
  // A path the database cannot be made at.
  fs::create_symlink(backend.dir.path / "gone" / "pos.db", data / db::DATABASE_FILE_NAME);
  // The link points into a folder that does not exist, so making the database fails after the key
  // source has been written. The read below proves that the key source is there.
  auto failed = post("/api/init", shop_init_body());
  EXPECT_EQ(failed.result_int(), 500u) << failed.body();
  auto source = db::read_db_crypto_source(data);
  ASSERT_TRUE(source.ok()) << source.error();
  // Still a new folder in this process: for a start and for a retry.
  EXPECT_EQ(data_of(post("/api/bootstrap/start", json::object{})).at("phase"), "needs_init");
  // The link is still in the way, so the retry fails as the first init did, with 500 and not with
  // the 409 of a shop that exists.
  EXPECT_EQ(post("/api/init", shop_init_body()).result_int(), 500u);
  // Removes the link itself; from here on the database can be made.
  fs::remove(data / db::DATABASE_FILE_NAME);
  EXPECT_EQ(data_of(post("/api/bootstrap/start", json::object{})).at("phase"), "needs_init");
  auto host = data_of(post("/api/init", shop_init_body()));
  // The id written by the failed first try is served, so both retries kept its key source.
  EXPECT_EQ(text(host, "terminal_id"), source->terminal_id);
  EXPECT_EQ(wait_settled().at("phase"), "login");
  expect_error(post("/api/init", shop_init_body()), 409, "ALREADY_INITIALIZED", "系统已初始化");
}

// A folder on a small disk of its own (a tmpfs in this test's own mount
// namespace, which the backend started from it shares); none where this
// process may not make one.
struct SmallDisk {
  fs::path data;
  // Lies in a folder of its own, so empty() can remove that folder without touching the shop's
  // files.
  fs::path ballast;
  // True only once the tmpfs is mounted. The test skips without it, and the destructor then has
  // nothing to unmount.
  bool made = false;

  explicit SmallDisk(const fs::path& folder) : data(folder), ballast(folder / "ballast" / "fill.bin") {
    // The mount point has to exist before the mount.
    fs::create_directories(data);
    // The order matters: first a mount namespace of its own, then all mounts in it made private,
    // so the tmpfs does not spread to the rest of the system. If either step is refused, `made`
    // stays false and nothing is mounted.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    made = ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=8m,mode=0700") == 0;
  }
  ~SmallDisk() {
    // MNT_DETACH takes the disk out of the tree at once, even if a file on it is still open. In
    // the test this runs before the TempDir, declared earlier, is destroyed.
    if (made) ::umount2(data.c_str(), MNT_DETACH);
  }
  static std::uint64_t free_bytes(const fs::path& dir) {
    struct statvfs st {};
    // Free blocks times block size: 16 blocks of 4096 bytes are 65,536. A failed call gives 0,
    // which stops both loops of fill().
    return ::statvfs(dir.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize : 0;
  }
  // The ballast file grown until `leave` bytes are left free.
  void fill(std::uint64_t leave) {
    fs::create_directories(ballast.parent_path());
    std::ofstream out(ballast, std::ios::binary | std::ios::app);
    const std::string chunk(64 * 1024, '\0');
    // Steps of 64 KiB while a whole one fits above `leave`, then steps of 4 KiB. With 100 KiB free
    // and 16 to leave, one large step gives 36 KiB and five small ones give 16. Each write is
    // flushed, since free space shrinks only when the bytes reach the file system, and a failed
    // write ends the loop.
    while (free_bytes(data) >= leave + chunk.size() && out.write(chunk.data(), chunk.size()).flush()) {
    }
    while (free_bytes(data) > leave && out.write(chunk.data(), 4096).flush()) {
    }
  }
  // Can be called again when the ballast is already gone, as the test does after a refused start:
  // remove_all accepts a missing folder.
  void empty() { fs::remove_all(ballast.parent_path()); }
};

TEST(BackendInit, AFullDiskIsNamedByTheSetUpAndTheStartNeverAsARetry) {
  // One cause, two texts: here the shop still has to be set up again, while the next text is for a
  // shop that exists and only has to be started.
  const std::string set_up_full =
      "not enough free disk space under the data folder: the shop is not set up; free some disk there, then set it "
      "up again";
  const std::string start_full =
      "not enough free disk space under the data folder: the shop's database cannot start; free some disk there, "
      "then start the backend again";
  struct Case {
    const char* name;
    // What fill() leaves free, both before the set-up and before the later start of the finished
    // shop.
    std::uint64_t free_kib;
    bool start_refused;  // a good shop's start on that disk
  };
  // The key source's write refused (ENOSPC), SQLite's shared memory that
  // cannot grow ("disk I/O error"), the database's own write (SQLITE_FULL).
  const Case cases[] = {
      {"no room for the key source", 0, true}, {"16 KiB free", 16, true}, {"64 KiB free", 64, false}};
  PortsLock lock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SmallDisk disk(dir.path / "data");
    // GTEST_SKIP returns from the whole test, so the remaining cases are not tried either.
    if (!disk.made) GTEST_SKIP() << "no mount namespace for a small disk";
    disk.fill(c.free_kib * 1024);
    BackendProcess backend;
    backend.write_stdin(bootstrap_line(bootstrap_payload(disk.data, std::nullopt)));
    ASSERT_TRUE(backend.wait_healthy()) << backend.read_stderr();
    EXPECT_EQ(data_of(post("/api/bootstrap/start", json::object{})).at("phase"), "needs_init");
    expect_error(post("/api/init", shop_init_body()), 400, "INVALID_INPUT", set_up_full);
    // The start-up state keeps the reason, also through a later start.
    for (const char* step : {"after the set-up", "after a start"}) {
      SCOPED_TRACE(step);
      auto state = data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/state"));
      EXPECT_EQ(state.at("phase"), "needs_init");
      EXPECT_EQ(state.at("message"), ("shop set-up failed: " + set_up_full).c_str());
      // The second round reads the state after this start, so the reason for the failed set-up has
      // to outlive it.
      post("/api/bootstrap/start", json::object{});
    }
    disk.empty();
    // The same process takes the retry once there is room, and the old reason then disappears from
    // the state.
    auto host = data_of(post("/api/init", shop_init_body()));
    EXPECT_EQ(wait_settled().at("phase"), "login");
    EXPECT_FALSE(wait_settled().contains("message"));
    backend.close_stdin();
    EXPECT_EQ(backend.wait_exit(), 0);

    // The same shop started on the disk filled again.
    disk.fill(c.free_kib * 1024);
    BackendProcess again;
    again.write_stdin(bootstrap_line(bootstrap_payload(disk.data, std::nullopt)));
    ASSERT_TRUE(again.wait_healthy()) << again.read_stderr();
    post("/api/bootstrap/start", json::object{});
    auto state = wait_settled();
    if (c.start_refused) {
      EXPECT_EQ(state.at("phase"), "failed");
      EXPECT_EQ(state.at("message"), start_full.c_str());
      // Freeing the disk and asking for another start is enough; the process that refused need not
      // be launched again.
      disk.empty();
      post("/api/bootstrap/start", json::object{});
    }
    // Both ways lead here: with 64 KiB free the first start already reached login, otherwise the
    // second one does.
    EXPECT_EQ(wait_settled().at("phase"), "login");
    // Freed before the sign-in, which keeps its session in a file on this same disk.
    disk.empty();
    sign_in(terminal_headers(text(host, "terminal_id"), text(host, "api_key")));
    again.close_stdin();
    EXPECT_EQ(again.wait_exit(), 0);
  }
}

}  // namespace
}  // namespace velmora::testing
