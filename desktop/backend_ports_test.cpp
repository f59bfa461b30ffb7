// The shell's backend start, certificate import and local downloads against
// a stand-in backend on the fixed port 41888.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/desktop_signature.hpp"
#include "desktop/envelope.hpp"
#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using boost::json::object;
using boost::json::parse;
using boost::json::value;

// Serializes without spaces and in the object's own key order, so comparing with a literal pins
// the order of the fields too.
std::string text(const value& v) { return boost::json::serialize(v); }

// The home folder holds everything a test touches: resources, credentials, the record of starts
// and the pid file. The ports lock is declared before it and is therefore destroyed after it.
struct BackendPorts : ::testing::Test {
  testing::PortsLock ports;
  testing::TempDir home;
  std::string res() const { return home.path + "/resources"; }
  std::string record() const { return home.path + "/startup-lines"; }
  std::string pid_file() const { return home.path + "/backend.pid"; }
  std::string credentials() const { return home.path + "/credentials.json"; }

  void SetUp() override {
    testing::write_file(res() + "/backend-runtime/velmora-pos-backend",
                        testing::read_file(std::string(VELMORA_SOURCE_DIR) + "/desktop/testdata/fake_backend.py"), true);
    testing::write_file(res() + "/cloudflared", "#!/bin/sh\nexit 0\n", true);
    testing::write_file(res() + "/out/index.html", "<!doctype html>");
  }

  std::map<std::string, std::string> env(const char* mode = "healthy") const {
    return {{"FAKE_BACKEND_MODE", mode}, {"FAKE_BACKEND_RECORD", record()}, {"FAKE_BACKEND_PID", pid_file()}};
  }

  std::vector<std::string> startup_lines() const {
    std::vector<std::string> out;
    std::istringstream in(testing::read_file(record()));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // Signal 0 delivers nothing and only asks whether the process exists. An ended child that has
  // not been waited for still exists in this sense.
  bool backend_alive() const {
    std::string pid = testing::read_file(pid_file());
    return !pid.empty() && ::kill(std::stoi(pid), 0) == 0;
  }
};

// The empty string after a failed expectation lets the test go on to its next comparison instead
// of throwing on a missing key.
std::string rejected(const value& a) {
  EXPECT_TRUE(a.as_object().contains("reject")) << text(a);
  return a.as_object().contains("reject") ? std::string(a.at("reject").as_string()) : "";
}

// Matching the beginning covers both the plain health path and the one with the data_folder query.
bool is_health(const testing::PeerRequest& rq) { return rq.target.rfind("/health", 0) == 0; }

// A backend's health answer; the one the shell asks names `folder` when given.
testing::PeerResponse health_naming(const testing::PeerRequest& rq, const std::optional<std::string>& folder) {
  // Only the exact query gets the folder; a plain health request is answered without it even when
  // the server has one to name.
  if (!folder || rq.target != "/health?data_folder") return testing::PeerResponse(200, R"({"data":{"status":"ok"},"error":null})");
  return testing::PeerResponse(200, text(object{{"data", object{{"data_folder", *folder}, {"status", "ok"}}}, {"error", nullptr}}));
}

// A real import and the signed probe share this path, so the request body is all that tells them
// apart.
const std::string kImportPath = "/api/desktop/fiscal/certificate/import";
// Tests put this value in the credentials file and give it to the peer server, so that shell and
// server hold the same secret.
const std::string kShellSecret = "c2GxkeZ1LWOdlJYun2ItdOgrMFOpOBddXLEidq60NGA4sb==";

// The shell's signed probe: the certificate import with an incomplete body.
bool is_signed_probe(const testing::PeerRequest& rq) {
  // The body is compared as a whole. If the shell's probe body changes, this text has to change
  // with it, or the probes will be counted as calls of the page.
  return rq.method == "POST" && rq.target == kImportPath && rq.body == R"({"source_path":"","password":""})";
}

// A missing header is verified as an empty signature. The path is fixed, so this check fits
// requests to the import path only.
bool signed_with(const testing::PeerRequest& rq, const std::string& secret) {
  auto h = rq.headers.find("x-velmora-desktop-signature");
  return verify_desktop_signature(secret, h == rq.headers.end() ? "" : h->second, kImportPath, rq.body);
}

testing::PeerResponse forbidden() {
  return testing::PeerResponse(403, R"({"data":null,"error":{"code":"FORBIDDEN","message":"desktop internal request is required"}})");
}

// A backend holding `secret` answers the signed probe as the backend does.
testing::PeerResponse signed_probe_answer(const testing::PeerRequest& rq, const std::string& secret) {
  // The signature is judged before the content. A right secret therefore leads to 400
  // INVALID_INPUT, which the shell reads as its signed calls being taken, and a wrong one to 403.
  if (!signed_with(rq, secret)) return forbidden();
  return testing::PeerResponse(400, R"({"data":null,"error":{"code":"INVALID_INPUT","message":"certificate import payload is incomplete"}})");
}

// Calls past the health and signed probes.
std::size_t calls_past_health(const std::vector<testing::PeerRequest>& requests, std::size_t from = 0) {
  // A server shared by several cases keeps all its requests; `from` is the count taken before the
  // present case, so older requests are left out.
  std::size_t n = 0;
  for (std::size_t i = from; i < requests.size(); ++i) n += is_health(requests[i]) || is_signed_probe(requests[i]) ? 0 : 1;
  return n;
}

// What a page asks first of a window: its state, the backend's start, a
// certificate import and a local download; each answer as the shell gave it.
struct PageCalls {
  value state, start, import, download;
};
// The calls run one after another, each waiting for its answer. The start is kept whole, since it
// may be a rejection, while the other three are unwrapped to the envelope they resolve with.
PageCalls page_calls(testing::ShellProcess& shell) {
  PageCalls out;
  out.state = shell.call("startup_get_state").at("resolve");
  out.start = shell.call("startup_start_host");
  out.import = shell.call("import_fiscal_certificate",
                          object{{"params", object{{"source_path", "/c.pfx"}, {"password", "nueva"}}}})
                   .at("resolve");
  out.download = shell.call("download_generated_file",
                            object{{"url", "http://127.0.0.1:41888/api/orders/documents-export/tok"},
                                   {"fileName", "facturas.zip"}, {"apiKey", nullptr}})
                     .at("resolve");
  return out;
}

TEST_F(BackendPorts, StartRefusalsComeInTheirOrderAndALaterCallStarts) {
  testing::ShellProcess shell(home.path, env());
  // All three files are out of place before the first call, so each answer shows which check comes
  // first: the backend, then cloudflared, then the frontend. Putting one back uncovers the next
  // refusal.
  fs::rename(res() + "/backend-runtime/velmora-pos-backend", home.path + "/backend");
  // Moved beside the backend rather than deleted, which shows that cloudflared is looked for only
  // directly under the resources.
  fs::rename(res() + "/cloudflared", res() + "/backend-runtime/cloudflared");
  fs::remove(res() + "/out/index.html");
  EXPECT_EQ(rejected(shell.call("startup_start_host")),
            "backend binary not found at " + res() + "/backend-runtime/velmora-pos-backend");
  fs::rename(home.path + "/backend", res() + "/backend-runtime/velmora-pos-backend");
  EXPECT_EQ(rejected(shell.call("startup_start_host")), "cloudflared binary not found at " + res() + "/cloudflared");
  fs::rename(res() + "/backend-runtime/cloudflared", res() + "/cloudflared");
  EXPECT_EQ(rejected(shell.call("startup_start_host")), "frontend dist not found at " + res() + "/out");
  // A plain file named out must be refused just like a missing folder.
  fs::remove_all(res() + "/out");
  testing::write_file(res() + "/out", "not a folder");
  EXPECT_EQ(rejected(shell.call("startup_start_host")), "frontend dist not found at " + res() + "/out");
  // None of the refusals went as far as launching the program.
  EXPECT_TRUE(startup_lines().empty());
  fs::remove(res() + "/out");
  testing::write_file(res() + "/out/index.html", "<!doctype html>");
  // The same shell process succeeds in the end, so a refused start leaves nothing behind that
  // would block a later one.
  EXPECT_EQ(text(shell.call("startup_start_host").at("resolve")), R"({"data":{"phase":"starting"},"error":null})");
}

TEST_F(BackendPorts, FirstStartWritesTheStartupLineAndEndOfInputStopsTheBackend) {
  auto shop = env();
  shop["FAKE_BACKEND_STATE_PHASE"] = "login";
  {
    testing::ShellProcess shell(home.path, shop);
    // Before any start nothing answers on the port, and the page gets an envelope with an error,
    // not a rejected call.
    EXPECT_EQ(shell.call("startup_get_state").at("resolve").at("error").at("code"), "BACKEND_NOT_READY");
    EXPECT_EQ(shell.call("startup_get_state").at("resolve").at("error").at("status"), 503);
    // Two calls at once share one start.
    int a = shell.send("startup_start_host"), b = shell.send("startup_start_host");
    EXPECT_EQ(text(shell.answer(a).at("resolve")), R"({"data":{"phase":"starting"},"error":null})");
    EXPECT_EQ(text(shell.answer(b).at("resolve")), R"({"data":{"phase":"starting"},"error":null})");
    // A start asked for after the backend is up gives the same answer again; the single startup
    // line checked below shows that no second process was made.
    EXPECT_EQ(text(shell.call("startup_start_host").at("resolve")), R"({"data":{"phase":"starting"},"error":null})");
    // Nothing is stored until the start reads the folder as a shop.
    EXPECT_FALSE(fs::exists(credentials()));
    // This has to come before the credentials are read: just above the file does not exist yet,
    // and the lines below need the secret in it.
    EXPECT_EQ(text(shell.call("startup_get_state").at("resolve")), R"({"data":{"phase":"login"},"error":null})");
    ASSERT_EQ(startup_lines().size(), 1u);
    const std::string line = startup_lines()[0];
    auto secret = parse(testing::read_file(credentials())).at("backend-hmac-secret").as_string();
    // Base64 turns 32 bytes into 44 characters: ten groups of three bytes, then two bytes left
    // over, whose group ends in a single "=".
    EXPECT_EQ(secret.size(), 44u);
    EXPECT_EQ(secret.back(), '=');
    const std::string data = home.path + "/data";
    // The whole line is compared, so field names, order and values are all fixed. The empty
    // substring only makes the first operand a std::string, so that the literals can be joined
    // with +.
    EXPECT_EQ(line, text(object{}).substr(0, 0) + "{\"backend_hmac_secret\":\"" + std::string(secret) +
                        "\",\"fiscal_certificate_password\":\"\",\"user_data_path\":\"" + data +
                        "\",\"frontend_runtime\":{\"kind\":\"static_export\",\"frontend_dist_path\":\"" + res() +
                        "/out\"},\"cloudflared_binary_path\":\"" + res() +
                        "/cloudflared\",\"control_plane_origin\":\"https://control.velmora.es\",\"app_version\":\"2.5.0\"}");
    EXPECT_TRUE(backend_alive());
    auto started = std::chrono::steady_clock::now();
    // Seven seconds is how long the test is ready to wait; the next line sets the tighter limit of
    // five for an orderly stop.
    EXPECT_EQ(shell.close_and_wait(std::chrono::milliseconds(7000)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  EXPECT_FALSE(backend_alive());
  std::string log = testing::read_file(home.path + "/data/velmora-pos.log");
  EXPECT_NE(log.find("fake backend started"), std::string::npos);
  const auto stopped = log.find("fake backend stopped");
  EXPECT_NE(stopped, std::string::npos);
  // One line for its end, after its own last line.
  const std::string end = "  INFO backend stopped (pid " + testing::read_file(pid_file()) + "): exit code: 0\n";
  EXPECT_NE(log.find(end), std::string::npos) << log;
  EXPECT_GT(log.find(end), stopped) << log;
  // "backend ended" is the wording for a backend that goes away by itself and must not appear
  // after an ordinary close.
  EXPECT_EQ(log.find("backend ended"), std::string::npos) << log;
  // The secret travels on the startup line and must not turn up in the log.
  EXPECT_EQ(log.find(std::string(parse(testing::read_file(credentials())).at("backend-hmac-secret").as_string())),
            std::string::npos);
  // A second run reuses the secret.
  testing::ShellProcess again(home.path, shop);
  again.call("startup_start_host");
  // The record is not cleared between the runs, so the second start adds line two. Equal lines
  // mean the same secret and the same paths.
  ASSERT_EQ(startup_lines().size(), 2u);
  EXPECT_EQ(startup_lines()[0], startup_lines()[1]);
}

// The passwords of imports left without an answer go to the start beside
// the password, for it to take the one of the file in force.
TEST_F(BackendPorts, TheStartupLineCarriesThePendingCertificatePasswords) {
  // The store keeps the pending passwords as JSON text inside a string, while the startup line
  // below must carry them as a real array.
  testing::write_file(credentials(), text(object{{"laundry-fiscal-certificate-password", "anterior"},
                                                 {"laundry-fiscal-certificate-password-pending", R"(["nuevo","otra"])"}}));
  testing::ShellProcess shell(home.path, env());
  shell.call("startup_start_host");
  ASSERT_EQ(startup_lines().size(), 1u);
  const std::string line = startup_lines()[0];
  // The pending field stands between the certificate password and the data path. With nothing
  // pending it is left out altogether, as the startup line of a first start shows.
  EXPECT_NE(line.find(R"(,"fiscal_certificate_password":"anterior","fiscal_certificate_pending_passwords":["nuevo","otra"],"user_data_path":")"),
            std::string::npos)
      << line;
}

// A window without a session bus, on a folder without keyring/: its kept
// keyring session makes the folder's keyring only once the start reads the
// folder as a shop, and the next session reads the secrets kept there.
TEST_F(BackendPorts, AKeptKeyringSessionKeepsAKeyringOnlyInAFolderInService) {
  // A missing program gives a non-zero status, and the test is then skipped instead of failing on
  // a machine without these tools.
  if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  const struct {
    const char* phase;
    bool in_service;
  } cases[] = {{"failed", false}, {"needs_init", true}, {"login", true}};
  for (const auto& c : cases) {
    const std::string folder = home.path + "/tienda-" + c.phase, keep = folder + "/keyring";
    testing::write_file(folder + "/pos.db", "");
    auto shop = env();
    // insert leaves existing keys alone; none of these is in the map yet, so all of them take
    // effect.
    shop.insert({{"FAKE_BACKEND_STATE_PHASE", c.phase}, {"VELMORA_DESKTOP_DATA_DIR", folder},
                 {"VELMORA_DESKTOP_CREDENTIALS", ""}, {"VELMORA_SECRET_SERVICE_TEST", ""},
                 {"DBUS_SESSION_BUS_ADDRESS", ""}});
    // Every phase writes to the same record, so it is emptied to make the two lines counted below
    // those of this phase.
    fs::remove(record());
    // The first session may create the keyring and the second has to find the secret in it, which
    // is why the startup lines of the two are compared afterwards.
    for (int session = 0; session < 2; ++session) {
      // The last argument is a command put in front of the shell: the script runs it in a keyring
      // session for this folder.
      testing::ShellProcess shell(home.path, shop,
                                  {"/bin/sh", VELMORA_SOURCE_DIR "/desktop/tools/kept_keyring_session.sh", folder});
      shell.call("startup_start_host");
      EXPECT_EQ(shell.call("startup_get_state").at("resolve").at("data").at("phase"), c.phase) << c.phase;
      EXPECT_EQ(shell.close_and_wait(std::chrono::milliseconds(15000)), 0) << c.phase;
      EXPECT_EQ(fs::exists(keep), c.in_service) << c.phase << ", session " << session;
      EXPECT_EQ(fs::exists(folder + "/velmora-pos-folder-id"), c.in_service) << c.phase << ", session " << session;
    }
    ASSERT_EQ(startup_lines().size(), 2u) << c.phase;
    // The backend's secret: kept, or made again for a folder that keeps nothing.
    EXPECT_EQ(startup_lines()[0] == startup_lines()[1], c.in_service) << c.phase;
    EXPECT_EQ(testing::read_file(folder + "/velmora-pos.log").find("could not be kept"), std::string::npos) << c.phase;
    // The remaining checks look inside the keyring folder, which does not exist for a phase that
    // keeps nothing.
    if (!c.in_service) continue;
    // Access for the owner alone: mode 0700 on the folder and 0600 on the password file, so other
    // users of the machine can read neither.
    EXPECT_EQ(fs::status(keep).permissions(), fs::perms::owner_all) << c.phase;
    EXPECT_EQ(fs::status(keep + "/password").permissions(), fs::perms::owner_read | fs::perms::owner_write) << c.phase;
    EXPECT_TRUE(fs::is_regular_file(keep + "/keyrings/login.keyring")) << c.phase;
  }
}

// A backend that ends while the shell runs is reaped at once (no zombie
// until the window closes) and its end is one ERROR line; the page's calls
// then find no backend, and nothing restarts it.
TEST_F(BackendPorts, ABackendThatEndsWhileTheShellRunsIsReapedAndLogged) {
  const struct {
    int signal;
    std::string end;
  } cases[] = {
      {SIGKILL, "signal: 9 (SIGKILL)"},
      {SIGTERM, "signal: 15 (SIGTERM)"},
      {SIGUSR1, "exit code: 7"},
  };
  for (const auto& c : cases) {
    // A fresh data folder gives each case a log of its own, so the counts of log lines below
    // cannot pick up an earlier case.
    fs::remove_all(home.path + "/data");
    testing::ShellProcess shell(home.path, env());
    ASSERT_TRUE(shell.call("startup_start_host").at("resolve").at("error").is_null()) << c.end;
    // Read while the backend is alive: the id is needed for the signal, for the look into /proc
    // and for the expected log line.
    const std::string pid = testing::read_file(pid_file());
    ASSERT_TRUE(backend_alive()) << c.end;
    ::kill(std::stoi(pid), c.signal);
    // Reaped: no process of that id is left, not even a zombie.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // An ended child keeps its /proc entry until its parent has waited for it, so the entry going
    // away proves that the shell did wait.
    while (fs::exists("/proc/" + pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << c.end << ": " << testing::read_file("/proc/" + pid + "/stat");
    const std::string line = " ERROR backend ended while the shell runs (pid " + pid + "): " + c.end + "\n";
    std::string log;
    // The log line may follow the reaping by a moment, so it is polled for separately, with a
    // limit of its own.
    for (const auto logged_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         log.find(line) == std::string::npos && std::chrono::steady_clock::now() < logged_by;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = testing::read_file(home.path + "/data/velmora-pos.log");
    }
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(shell.call("startup_get_state").at("resolve").at("error").at("code"), "BACKEND_NOT_READY") << c.end;
    // A start after the loss resolves with an error instead of launching a new process, and the
    // record still holds one line.
    EXPECT_EQ(shell.call("startup_start_host").at("resolve").at("error").at("code"), "BACKEND_NOT_READY") << c.end;
    EXPECT_EQ(startup_lines().size(), 1u) << c.end;
    EXPECT_EQ(shell.close_and_wait(std::chrono::milliseconds(7000)), 0) << c.end;
    log = testing::read_file(home.path + "/data/velmora-pos.log");
    // First and last occurrence are the same, so the end was logged exactly once, closing the
    // window included.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    // The shutdown wording must be missing, as there was no running backend left to stop.
    EXPECT_EQ(log.find("backend stopped"), std::string::npos) << log;
    // Resets the count of starts; the next case again expects exactly one line.
    fs::remove(record());
  }
}

TEST_F(BackendPorts, AForeignHealthyServerRefusesTheStartButNotAnUnhealthyOne) {
  int status = 204;
  // The handler holds `status` by reference, so the assignment further down changes the answers of
  // the server that is already running.
  testing::PeerServer foreign([&](const testing::PeerRequest&) { return testing::PeerResponse(status, ""); }, 41888);
  testing::ShellProcess shell(home.path, env());
  std::string r = rejected(shell.call("startup_start_host"));
  // Only the beginning is compared, since the text goes on with what is known of the folder; a 204
  // without a body names none.
  EXPECT_EQ(r.rfind("backend already healthy at http://127.0.0.1:41888/health", 0), 0u) << r;
  EXPECT_TRUE(startup_lines().empty());
  // The shell's log says why as well, in its own line format.
  const std::string log = testing::read_file(home.path + "/data/velmora-pos.log");
  // The level is right-aligned in five columns: ERROR follows the Z after one space, WARN and INFO
  // after two.
  EXPECT_NE(log.find("Z ERROR " + r + "\n"), std::string::npos) << log;
  status = 503;  // not refused: the stand-in cannot bind the port, says so and ends with 1
  // The peer still owns the port, so the child fails to bind it. The text in brackets is the
  // child's own last error, carried into the rejection.
  EXPECT_EQ(rejected(shell.call("startup_start_host")),
            "backend exited before becoming healthy at http://127.0.0.1:41888/health: exit code: 1 "
            "(OSError: [Errno 98] Address already in use)");
  EXPECT_EQ(startup_lines().size(), 1u);
}

// The lines of the shell log that hold `text`.
std::vector<std::string> log_lines_with(const std::string& log, std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);)
    if (l.find(text) != std::string::npos) out.push_back(l);
  return out;
}

TEST_F(BackendPorts, ABackendThatEndsOrStaysSilentFailsTheStartAndIsEnded) {
  struct Ended {
    const char* mode;
    std::string reject;
    std::string cause;  // its error line, as the log holds it after the time
  };
  // The silent exit gives only the code, whereas the fatal one has its message added in brackets
  // and written to the log as an ERROR line.
  const Ended cases[] = {
      {"exit1", "backend exited before becoming healthy at http://127.0.0.1:41888/health: exit code: 1", ""},
      {"fatal",
       "backend exited before becoming healthy at http://127.0.0.1:41888/health: exit code: 101 "
       "(failed to bind backend listener at 127.0.0.1:41888: Address already in use)",
       "Z ERROR failed to bind backend listener at 127.0.0.1:41888: Address already in use"},
  };
  for (const auto& c : cases) {
    fs::remove(home.path + "/data/velmora-pos.log");
    {
      // The shell lives in this inner scope and is gone before the log is read.
      testing::ShellProcess shell(home.path, env(c.mode));
      EXPECT_EQ(rejected(shell.call("startup_start_host")), c.reject) << c.mode;
    }
    const std::string log = testing::read_file(home.path + "/data/velmora-pos.log");
    auto errors = log_lines_with(log, "failed to bind");
    if (c.cause.empty()) {
      EXPECT_TRUE(errors.empty()) << log;
      continue;
    }
    // The same format as the shell's and the backend's own lines: time, level, text.
    ASSERT_EQ(errors.size(), 1u) << log;
    // Date and time with six decimals. The Z is not part of the pattern because the expected cause
    // begins with it.
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}$)");
    ASSERT_GT(errors[0].size(), c.cause.size()) << errors[0];
    // What precedes the cause must be the time and nothing else; taking the cause's length off the
    // line's length leaves exactly that part.
    EXPECT_TRUE(std::regex_match(errors[0].substr(0, errors[0].size() - c.cause.size()), stamp)) << errors[0];
    EXPECT_TRUE(errors[0].ends_with(c.cause)) << errors[0];
  }
  auto e = env("silent");
  // Lowers the start limit to one second, so the test does not have to sit through the usual one.
  e["VELMORA_DESKTOP_BACKEND_START_LIMIT_S"] = "1";
  testing::ShellProcess shell(home.path, e);
  EXPECT_EQ(rejected(shell.call("startup_start_host")),
            "backend did not become healthy at http://127.0.0.1:41888/health within 1 s");
  // Checked while the shell still runs: the failed start itself must have ended the child, not the
  // closing of the window.
  EXPECT_FALSE(backend_alive());
}

// One import, with the state of the store before and after it. A status of 0 makes the peer answer
// as it does to a wrong signature, whatever the body says. An absent value means that the entry is
// not in the store.
struct ImportCase {
  const char* name;
  std::optional<std::string> previous;  // laundry entry before
  std::optional<std::string> older;     // verifactu entry before
  int status;
  std::string body;
  std::optional<std::string> after;  // laundry entry after
  std::optional<std::string> pending_before = std::nullopt;  // the pending entry, before and after
  std::optional<std::string> pending_after = std::nullopt;
  bool cut = false;  // the answer ends with the connection, part-written
};

TEST_F(BackendPorts, SignedImportRestoresThePasswordWhenRefused) {
  const std::string meta =
      R"({"holder":"ACME SL","not_before":"2026-01-01","not_after":"2028-01-01","status":"valid","thumbprint_sha1":"ab","file_name":"c.pfx","file_path":"/d/c.pfx"})";
  // A definite refusal puts the old password back, while a missing or broken answer also records
  // the new one as pending. With "otra" already pending, a cut answer gives ["otra","nuevo"]: the
  // new one goes to the end and the older one is kept.
  ImportCase cases[] = {
      {"accepted", std::nullopt, std::nullopt, 200, "{\"data\":" + meta + ",\"error\":null,\"invalidated_operations\":[]}", "nuevo"},
      {"refused, none before", std::nullopt, std::nullopt, 0, "", std::nullopt},
      {"refused, one before", "anterior", std::nullopt, 0, "", "anterior"},
      {"refused, older entry", std::nullopt, "antiguo", 0, "", "antiguo"},
      {"wrong password", std::nullopt, std::nullopt, 400,
       R"({"data":null,"error":{"code":"FISCAL_CERTIFICATE_PASSWORD_INVALID","message":"证书密码无效"}})", std::nullopt},
      // Without the backend's answer the file may be in force: its password stays pending.
      {"not json", "anterior", std::nullopt, 500, "<html>", "anterior", std::nullopt, R"(["nuevo"])"},
      {"cut off mid-answer", "anterior", std::nullopt, 200, "{\"data\":{\"holder\"", "anterior", std::nullopt,
       R"(["nuevo"])", true},
      {"cut off, another pending", "anterior", std::nullopt, 200, "{\"data\"", "anterior", R"(["otra"])",
       R"(["otra","nuevo"])", true},
  };
  std::string secret;
  std::vector<testing::PeerRequest> seen;
  // Null until the loop sets it. That is in time, because the server gets no request before the
  // first shell is running.
  const ImportCase* current = nullptr;
  testing::PeerServer backend([&](const testing::PeerRequest& rq) {
    if (is_health(rq)) return health_naming(rq, home.path + "/data");
    if (is_signed_probe(rq)) return signed_probe_answer(rq, secret);
    // Status 0 is refused even with a good signature, so those cases test the restoring of the
    // password and not the signing.
    if (!signed_with(rq, secret) || current->status == 0) return forbidden();
    return testing::PeerResponse(current->status, current->body, {}, current->cut);
  }, 41888);
  for (const auto& c : cases) {
    // The store is written anew for each case, which clears the entries the previous one left.
    object store{{"backend-hmac-secret", "c2GxkeZ1LWOdlJYun2ItdOgrMFOpOBddXLEidq60NGA4sb=="}};
    if (c.previous) store["laundry-fiscal-certificate-password"] = *c.previous;
    if (c.older) store["verifactu-certificate-password"] = *c.older;
    if (c.pending_before) store["laundry-fiscal-certificate-password-pending"] = *c.pending_before;
    testing::write_file(credentials(), text(store));
    secret = "c2GxkeZ1LWOdlJYun2ItdOgrMFOpOBddXLEidq60NGA4sb==";
    current = &c;
    testing::ShellProcess shell(home.path);
    value a = shell.call("import_fiscal_certificate",
                         object{{"params", object{{"source_path", "C:\\certs\\c.pfx"}, {"password", "nuevo"}}}});
    value env = a.at("resolve");
    // Looked at before the status, because the cut-off cases carry a 200 that never becomes a
    // whole answer.
    if (c.cut) {
      EXPECT_EQ(env.at("error").at("code"), "COMMAND_FAILED") << c.name;
    } else if (c.status == 200) {
      // The backend's third field, invalidated_operations, does not reach the page: only data and
      // error are passed on.
      EXPECT_EQ(text(env), "{\"data\":" + meta + ",\"error\":null}") << c.name;
    } else if (c.status == 0) {
      // The backend sent just a code and a message; the shell fills in a null reason and the HTTP
      // status.
      EXPECT_EQ(text(env), R"({"data":null,"error":{"code":"FORBIDDEN","message":"desktop internal request is required","reason":null,"status":403}})") << c.name;
    } else if (c.status == 500) {
      EXPECT_EQ(env.at("error").at("code"), "COMMAND_FAILED") << c.name;
      EXPECT_EQ(env.at("error").at("status"), 500);
    } else {
      EXPECT_EQ(env.at("error").at("status"), c.status) << c.name;
    }
    // The shell is closed first, so what is read next is the final state of the store.
    shell.close_and_wait(std::chrono::milliseconds(5000));
    auto after = parse(testing::read_file(credentials())).as_object();
    if (c.after) {
      // For the older entry this shows a copy: there was no laundry password before, and after the
      // refusal it holds "antiguo", taken from the verifactu entry.
      EXPECT_EQ(after.at("laundry-fiscal-certificate-password"), value(*c.after)) << c.name;
    } else {
      EXPECT_FALSE(after.contains("laundry-fiscal-certificate-password")) << c.name;
    }
    // The older entry is read as a fallback but must itself stay unchanged.
    if (c.older) {
      EXPECT_EQ(after.at("verifactu-certificate-password"), value(*c.older));
    }
    if (c.pending_after) {
      EXPECT_EQ(after.at("laundry-fiscal-certificate-password-pending"), value(*c.pending_after)) << c.name;
    } else {
      EXPECT_FALSE(after.contains("laundry-fiscal-certificate-password-pending")) << c.name;
    }
  }
  // The body as sent, and nothing but the signature and its type.
  std::vector<testing::PeerRequest> imports;
  for (auto& r : backend.requests())
    if (!is_health(r) && !is_signed_probe(r)) imports.push_back(r);
  ASSERT_FALSE(imports.empty());
  // The first request that is neither a health check nor a probe belongs to the first case, the
  // accepted one.
  auto rq = imports.front();
  EXPECT_EQ(rq.body, R"({"source_path":"C:\\certs\\c.pfx","password":"nuevo"})");
  // Computed again over the body as received, so any change between signing and sending would show
  // as a different signature.
  EXPECT_EQ(rq.headers.at("x-velmora-desktop-signature"),
            sign_desktop_request(secret, "/api/desktop/fiscal/certificate/import", rq.body));
  std::set<std::string> names;
  for (auto& [k, v] : rq.headers) names.insert(k);
  // The full set is compared, so a header added by the HTTP client, such as a user agent, fails
  // the test.
  EXPECT_EQ(names, (std::set<std::string>{"content-length", "content-type", "host", "x-velmora-desktop-signature"}));
}

TEST_F(BackendPorts, ImportWithoutABackendAndLocalDownloads) {
  {
    testing::ShellProcess shell(home.path);
    value env = shell.call("import_fiscal_certificate", object{{"params", object{{"source_path", "/c.pfx"}, {"password", "p"}}}})
                    .at("resolve");
    EXPECT_EQ(env.at("error").at("code"), "BACKEND_NOT_READY");
    EXPECT_EQ(env.at("error").at("status"), 503);
    // Refused before the store is touched.
    EXPECT_FALSE(fs::exists(credentials()));
    // A download with nothing on the port fails as a download does.
    env = shell.call("download_generated_file", object{{"url", "http://127.0.0.1:41888/api/orders/documents-export/tok"},
                                                       {"fileName", "facturas.zip"}, {"apiKey", nullptr}})
              .at("resolve");
    // With nothing listening, the other calls get BACKEND_NOT_READY, but a download goes ahead and
    // reports its own failure.
    EXPECT_EQ(env.at("error").at("code"), "COMMAND_FAILED") << text(env);
    EXPECT_EQ(env.at("error").at("status"), 500) << text(env);
    EXPECT_FALSE(fs::exists(home.path + "/Downloads/facturas.zip"));
  }
  {
    // So does one where the port answers, but not as a backend.
    testing::PeerServer stranger([](const testing::PeerRequest&) { return testing::PeerResponse(404, "no"); }, 41888);
    testing::ShellProcess shell(home.path);
    value env = shell.call("download_generated_file", object{{"url", "http://127.0.0.1:41888/api/orders/documents-export/tok"},
                                                             {"fileName", "facturas.zip"}, {"apiKey", nullptr}})
                    .at("resolve");
    EXPECT_EQ(text(env.at("error")),
              R"({"code":"COMMAND_FAILED","message":"generated file download failed with status 404 Not Found",)"
              R"("reason":"generated file download failed with status 404 Not Found","status":500})");
    EXPECT_FALSE(fs::exists(home.path + "/Downloads/facturas.zip"));
  }
  // The secret must be in the store before the shell starts: without one it sends no signed probe
  // and refuses the backend.
  testing::write_file(credentials(), text(object{{"backend-hmac-secret", kShellSecret}}));
  testing::PeerServer backend([&](const testing::PeerRequest& rq) {
    if (is_health(rq)) return health_naming(rq, home.path + "/data");
    if (is_signed_probe(rq)) return signed_probe_answer(rq, kShellSecret);
    if (rq.target == "/api/orders/documents-export/tok") return testing::PeerResponse(200, "PK\x03\x04zip");
    return testing::PeerResponse(404, R"({"data":null,"error":{"code":"NOT_FOUND","message":"documents export not found"}})");
  }, 41888);
  testing::ShellProcess shell(home.path);
  value env = shell.call("download_generated_file", object{{"url", "http://127.0.0.1:41888/api/orders/documents-export/tok"},
                                                         {"fileName", "facturas.zip"}, {"apiKey", nullptr}})
                  .at("resolve");
  EXPECT_EQ(env.at("data").at("file_name"), "facturas.zip");
  // The bytes are compared as they are, control characters included, so the file was saved without
  // any conversion.
  EXPECT_EQ(testing::read_file(home.path + "/Downloads/facturas.zip"), "PK\x03\x04zip");
  EXPECT_FALSE(fs::exists(home.path + "/data/host-origin"));
}

// Another window's backend on the port: the page's calls reach it only when
// it names this window's own folder (by another path too); a backend of
// another folder, of a copy of this one (the same folder id) or one naming
// none gets nothing, and each call says why.
TEST_F(BackendPorts, APageIsAnsweredOnlyByTheBackendOfItsOwnFolder) {
  const std::string own = home.path + "/data";
  // The copy made below carries the same id, so a comparison of ids would accept it; only the
  // identity of the directory tells the two apart.
  testing::write_file(own + "/velmora-pos-folder-id", "0123456789abcdef0123456789abcdef\n");
  fs::copy(own, home.path + "/copia", fs::copy_options::recursive);
  fs::create_directories(home.path + "/otra");
  // Another path to the same directory, which has to be accepted although the strings differ.
  fs::create_directory_symlink(own, home.path + "/enlace");
  testing::write_file(credentials(), text(object{{"backend-hmac-secret", kShellSecret}}));
  // The folder the server claims to serve. The handler reads it on every health request, and each
  // case sets it before its shell starts.
  std::optional<std::string> served;
  testing::PeerServer other([&](const testing::PeerRequest& rq) {
    if (is_health(rq)) return health_naming(rq, served);
    // The server always holds this window's secret, so in this test the folder alone decides.
    if (is_signed_probe(rq)) return signed_probe_answer(rq, kShellSecret);
    if (rq.target == "/api/bootstrap/state")
      return testing::PeerResponse(200, R"({"data":{"phase":"login","runtime_config":{"api_key":"clave-de-otra"}},"error":null})");
    if (rq.target == "/api/bootstrap/start") return testing::PeerResponse(200, R"({"data":{"phase":"login"},"error":null})");
    if (rq.target == "/api/orders/documents-export/tok") return testing::PeerResponse(200, "PK\x03\x04zip");
    // A real import ends here, so it is refused even in the cases where the backend is used.
    return testing::PeerResponse(403, R"({"data":null,"error":{"code":"FORBIDDEN","message":"no"}})");
  }, 41888);
  const struct {
    std::optional<std::string> folder;
    bool answers;
  } cases[] = {
      {home.path + "/otra", false},
      {home.path + "/copia", false},
      {std::nullopt, false},
      {home.path + "/nowhere", false},
      {home.path + "/enlace", true},
      {own, true},
  };
  for (const auto& c : cases) {
    const std::string name = c.folder.value_or("no folder");
    served = c.folder;
    // The server outlives the cases; its request count at this point marks where the present case
    // begins.
    const std::size_t before = other.requests().size();
    testing::ShellProcess shell(home.path, env());
    auto [state, start, import, download] = page_calls(shell);
    // Never a backend of its own while another holds the port.
    EXPECT_TRUE(startup_lines().empty()) << name;
    const std::size_t reached = calls_past_health(other.requests(), before);
    if (c.answers) {
      EXPECT_EQ(state.at("data").at("phase"), "login") << name;
      EXPECT_EQ(start.at("resolve").at("data").at("phase"), "login") << name;
      EXPECT_EQ(download.at("data").at("file_name"), "facturas.zip") << name;
      // State, start, import and download: each of the four calls got through exactly once.
      EXPECT_EQ(reached, 4u) << name;
      // Removes the saved file so that the next case starts without it.
      fs::remove(home.path + "/Downloads/facturas.zip");
      continue;
    }
    // Zero leaves aside the health checks the shell uses to find out who is there; none of the
    // page's own calls went out.
    EXPECT_EQ(reached, 0u) << name;
    for (const value* v : {&state, &import, &download}) {
      EXPECT_EQ(v->at("data"), nullptr) << name;
      EXPECT_EQ(v->at("error").at("code"), "BACKEND_NOT_READY") << name << " " << text(*v);
      EXPECT_EQ(v->at("error").at("status"), 503) << name;
      const std::string message(v->at("error").at("message").as_string());
      EXPECT_NE(message.find("this window sends it nothing"), std::string::npos) << message;
      // The window's own folder is named in every refusal, even when the backend names none.
      EXPECT_NE(message.find(own), std::string::npos) << message;
      if (c.folder) {
        EXPECT_NE(message.find("serving the data folder " + *c.folder + ", not this window's " + own),
                  std::string::npos) << message;
      }
    }
    // The start is rejected outright, with wording of its own, while the other three calls resolve
    // with an error envelope.
    const std::string refused = rejected(start);
    EXPECT_EQ(refused.rfind("backend already healthy at http://127.0.0.1:41888/health, ", 0), 0u) << refused;
    if (c.folder) {
      EXPECT_NE(refused.find("serving the data folder " + *c.folder), std::string::npos) << refused;
    }
    // The import was refused before the store was changed, so its password must not be found
    // there.
    EXPECT_FALSE(parse(testing::read_file(credentials())).as_object().contains("laundry-fiscal-certificate-password"));
    EXPECT_FALSE(fs::exists(home.path + "/Downloads/facturas.zip")) << name;
  }
}

// A backend on this window's own folder that it did not start is used only
// when it takes the window's signed calls (its earlier run's, holding the
// secret of its store); one started with another secret (the run script's)
// or whose answer proves nothing refuses the start at once, saying why in
// the page and the log, and gets none of the page's calls.
TEST_F(BackendPorts, ABackendOfThisFolderIsUsedOnlyWhenItTakesThisWindowsSignedCalls) {
  const std::string own = home.path + "/data";
  // This is the reason the shell gives for a 403 FORBIDDEN answer to its signed probe, and it
  // reappears in brackets inside both refusal texts.
  const std::string run_script = "it answers them 403 FORBIDDEN: it was started with another secret, as "
                                 "scripts/run-backend.sh starts it";
  // The folder matches in all cases and only the answer to the signed probe differs: a wrong
  // secret, an answer that settles nothing and the right secret.
  const struct {
    const char* name;
    int probe_status;  // 0: the answer of a backend holding `held`
    std::string held;
    std::string why;  // empty: used
  } cases[] = {
      {"another secret", 0, "b3GhPD1cxYB9DG0kDLpou3TpeAP4XLChCEZavcSlhUTx", run_script},
      {"an answer that proves nothing", 500, kShellSecret, "it answers a signed call with status 500"},
      {"this window's secret", 0, kShellSecret, ""},
  };
  testing::write_file(credentials(), text(object{{"backend-hmac-secret", kShellSecret}}));
  const auto* current = &cases[0];
  testing::PeerServer backend([&](const testing::PeerRequest& rq) {
    if (is_health(rq)) return health_naming(rq, own);
    // A fixed status comes before the signature check. In the second case the server does hold the
    // right secret, but its 500 does not prove it.
    if (is_signed_probe(rq) && current->probe_status) return testing::PeerResponse(current->probe_status, "");
    if (is_signed_probe(rq)) return signed_probe_answer(rq, current->held);
    if (rq.target == "/api/bootstrap/state") return testing::PeerResponse(200, R"({"data":{"phase":"login"},"error":null})");
    if (rq.target == "/api/bootstrap/start") return testing::PeerResponse(200, R"({"data":{"phase":"login"},"error":null})");
    if (rq.target == "/api/orders/documents-export/tok") return testing::PeerResponse(200, "PK\x03\x04zip");
    return forbidden();
  }, 41888);
  for (const auto& c : cases) {
    current = &c;
    // The log lies in the shared data folder; without this the ERROR line of an earlier case could
    // satisfy the check below.
    fs::remove(own + "/velmora-pos.log");
    const std::size_t before = backend.requests().size();
    testing::ShellProcess shell(home.path, env());
    auto [state, start, import, download] = page_calls(shell);
    EXPECT_TRUE(startup_lines().empty()) << c.name;
    const std::size_t reached = calls_past_health(backend.requests(), before);
    if (c.why.empty()) {
      EXPECT_EQ(state.at("data").at("phase"), "login") << c.name << " " << text(state);
      EXPECT_EQ(start.at("resolve").at("data").at("phase"), "login") << c.name << " " << text(start);
      // FORBIDDEN is the server's own answer to requests it does not know, so it proves that the
      // import got through; a refusal by the shell would read BACKEND_NOT_READY.
      EXPECT_EQ(import.at("error").at("code"), "FORBIDDEN") << c.name << " " << text(import);
      EXPECT_EQ(download.at("data").at("file_name"), "facturas.zip") << c.name;
      EXPECT_EQ(reached, 4u) << c.name;
      continue;
    }
    const std::string detail = ", serving this window's data folder " + own + " but not taking this window's signed calls (" +
                               c.why + ")";
    // The start names the health address and ends in "before starting the desktop shell", while
    // the refused calls below name the bare origin and ask to start the window again.
    const std::string refused = "backend already healthy at http://127.0.0.1:41888/health" + detail +
                                "; close the existing velmora-pos backend (stop scripts/run-backend.sh) before "
                                "starting the desktop shell";
    EXPECT_EQ(rejected(start), refused) << c.name;
    const std::string log = testing::read_file(own + "/velmora-pos.log");
    EXPECT_NE(log.find("Z ERROR " + refused + "\n"), std::string::npos) << log;
    for (const value* v : {&state, &import, &download}) {
      // The expected value goes through the same envelope code as the shell's answer, so code,
      // status and reason are compared along with the message.
      EXPECT_EQ(text(*v), text(envelope_value(backend_not_ready_error(
                              "another backend holds http://127.0.0.1:41888" + detail +
                              ": this window sends it nothing; close the existing velmora-pos backend (stop "
                              "scripts/run-backend.sh), then start this window again"))))
          << c.name;
    }
    EXPECT_EQ(reached, 0u) << c.name;
    EXPECT_FALSE(parse(testing::read_file(credentials())).as_object().contains("laundry-fiscal-certificate-password"));
    EXPECT_FALSE(fs::exists(home.path + "/Downloads/facturas.zip")) << c.name;
  }
}

// A start whose probes another folder's backend answers while its own
// backend waits is not taken for done: the start fails, nothing reaches
// the other backend.
TEST_F(BackendPorts, AnotherFoldersBackendThatAnswersDuringTheStartIsNotTakenForItsOwn) {
  // Atomic because the handler increments it on the server's side while the test reads it.
  std::atomic<int> probes{0};
  testing::PeerServer other([&](const testing::PeerRequest& rq) {
    // Not yet healthy when the start looks first, healthy once its backend runs.
    if (!is_health(rq)) return testing::PeerResponse(200, R"({"data":{"phase":"login"},"error":null})");
    ++probes;
    // The pid file marks the moment the child runs. A healthy answer before that would have the
    // start refused at its first look, and the wait under test would never begin.
    if (!fs::exists(pid_file())) return testing::PeerResponse(503, "");
    return health_naming(rq, home.path + "/otra");
  }, 41888);
  auto e = env("waiting");
  e["FAKE_BACKEND_GO"] = home.path + "/never";
  e["VELMORA_DESKTOP_BACKEND_START_LIMIT_S"] = "2";
  testing::ShellProcess shell(home.path, e);
  EXPECT_EQ(rejected(shell.call("startup_start_host")),
            "backend did not become healthy at http://127.0.0.1:41888/health within 2 s");
  // More than two probes show that the start went on asking after healthy answers from the wrong
  // folder, and did not stop at the first one.
  EXPECT_GT(probes.load(), 2);
  EXPECT_EQ(shell.call("startup_get_state").at("resolve").at("error").at("code"), "BACKEND_NOT_READY");
  EXPECT_EQ(calls_past_health(other.requests()), 0u);
}

// The backend's line that it waits for another backend on its folder is
// what the page's start-up state says meanwhile, a WARN line of the log and
// a line of the shell's error output, as it comes.
TEST_F(BackendPorts, TheBackendsWaitForItsFolderIsToldAsItComes) {
  auto e = env("waiting");
  e["FAKE_BACKEND_GO"] = home.path + "/go";
  // With sh -c the first argument after the script becomes $0, here the error file, and the
  // shell's own command line becomes "$@". exec replaces sh, so no extra process stands between
  // the test and the shell.
  testing::ShellProcess shell(home.path, e, {"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", home.path + "/shell.err"});
  // Sent without waiting for the answer: the start stays open until the go file appears, and the
  // state is asked for in the meantime.
  const int start = shell.send("startup_start_host");
  const std::string line = "waiting for another backend on data folder " + home.path + "/data (pid 4242)";
  std::string said;
  // At most 500 rounds with 20 ms between them, so about ten seconds plus the calls themselves.
  // Earlier rounds may still see the general starting text.
  for (int i = 0; i < 500 && said != line; ++i) {
    value v = shell.call("startup_get_state").at("resolve");
    EXPECT_EQ(v.at("data"), nullptr) << text(v);
    said = v.at("error").at("message").as_string();
    if (said != line) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(said, line);
  const std::string log = testing::read_file(home.path + "/data/velmora-pos.log");
  // WARN is one letter shorter than the five columns of the level, hence the two spaces before it.
  EXPECT_NE(log.find("Z  WARN " + line + "\n"), std::string::npos) << log;
  EXPECT_NE(testing::read_file(home.path + "/shell.err").find("velmora-pos-desktop: " + line + "\n"), std::string::npos);
  testing::write_file(home.path + "/go", "");
  EXPECT_EQ(text(shell.answer(start).at("resolve")), R"({"data":{"phase":"starting"},"error":null})");
  EXPECT_EQ(text(shell.call("startup_get_state").at("resolve")), R"({"data":{"phase":"waiting"},"error":null})");
}

TEST_F(BackendPorts, TheRealBackendStartsFromTheShellAndStopsWithIt) {
  fs::remove(res() + "/backend-runtime/velmora-pos-backend");
  fs::create_symlink(VELMORA_BACKEND_PROGRAM, res() + "/backend-runtime/velmora-pos-backend");
  testing::ShellProcess shell(home.path);
  value started = shell.call("startup_start_host");
  ASSERT_TRUE(started.as_object().contains("resolve")) << text(started);
  EXPECT_TRUE(started.at("resolve").at("error").is_null()) << text(started);
  // Only the presence of a phase is checked, because the real backend decides for itself which one
  // a new folder is in.
  EXPECT_TRUE(started.at("resolve").at("data").as_object().contains("phase")) << text(started);
  value state = shell.call("startup_get_state").at("resolve");
  EXPECT_TRUE(state.at("error").is_null()) << text(state);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(shell.close_and_wait(std::chrono::milliseconds(7000)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // Nothing answers on the port once the shell is gone.
  testing::ShellProcess probe(home.path);
  // A new shell asks on behalf of the test: a backend left over on this folder would answer the
  // state instead of this error.
  EXPECT_EQ(probe.call("startup_get_state").at("resolve").at("error").at("code"), "BACKEND_NOT_READY");
  EXPECT_FALSE(testing::read_file(home.path + "/data/velmora-pos.log").empty());
}

// Windows on other folders beside the real backend of this one: a copy of
// this folder and another shop's folder are answered nothing by it, nor is
// a window on this folder with another secret; this folder's shell started
// again uses it.
TEST_F(BackendPorts, TheRealBackendAnswersOnlyWindowsOfItsOwnFolder) {
  fs::remove(res() + "/backend-runtime/velmora-pos-backend");
  fs::create_symlink(VELMORA_BACKEND_PROGRAM, res() + "/backend-runtime/velmora-pos-backend");
  const std::string own = home.path + "/data";
  // This shell lives to the end of the test, so its backend holds the port against all the windows
  // opened below.
  testing::ShellProcess first(home.path);
  ASSERT_TRUE(first.call("startup_start_host").at("resolve").at("error").is_null());
  // The copy is taken after the start, so it includes what the backend has written so far.
  // Symbolic links in the folder are left out.
  fs::copy(own, home.path + "/copia", fs::copy_options::recursive | fs::copy_options::skip_symlinks);
  fs::create_directories(home.path + "/otra");
  for (const std::string& folder : {home.path + "/copia", home.path + "/otra"}) {
    // Only the data folder differs; home and credentials are those of the first window, so the
    // refusal rests on the folder alone.
    testing::ShellProcess second(home.path, {{"VELMORA_DESKTOP_DATA_DIR", folder}});
    value state = second.call("startup_get_state").at("resolve");
    EXPECT_EQ(state.at("error").at("code"), "BACKEND_NOT_READY") << text(state);
    EXPECT_NE(std::string(state.at("error").at("message").as_string())
                  .find("serving the data folder " + own + ", not this window's " + folder),
              std::string::npos) << text(state);
    const std::string refused = rejected(second.call("startup_start_host"));
    // The text up to the semicolon is fixed here; the advice on what to close may change without
    // touching this test.
    EXPECT_EQ(refused.rfind("backend already healthy at http://127.0.0.1:41888/health, serving the data folder " + own +
                                ", not this window's " + folder + "; ",
                            0),
              0u)
        << refused;
  }
  // The same folder's window with another secret, as beside the run
  // script's backend: refused, saying why.
  testing::write_file(home.path + "/other-credentials.json",
                      text(object{{"backend-hmac-secret", "b3GhPD1cxYB9DG0kDLpou3TpeAP4XLChCEZavcSlhUTx"}}));
  {
    // The reverse of the loop above: the same folder, but a store that holds another secret, so
    // the signed probe is what fails.
    testing::ShellProcess stranger(home.path, {{"VELMORA_DESKTOP_CREDENTIALS", home.path + "/other-credentials.json"}});
    // Stops after "403 FORBIDDEN: ", leaving the rest of the reason to the test that compares it
    // in full.
    const std::string detail = ", serving this window's data folder " + own +
                               " but not taking this window's signed calls (it answers them 403 FORBIDDEN: ";
    value state = stranger.call("startup_get_state").at("resolve");
    EXPECT_EQ(state.at("error").at("code"), "BACKEND_NOT_READY") << text(state);
    EXPECT_NE(std::string(state.at("error").at("message").as_string()).find(detail), std::string::npos) << text(state);
    const std::string refused = rejected(stranger.call("startup_start_host"));
    EXPECT_EQ(refused.rfind("backend already healthy at http://127.0.0.1:41888/health" + detail, 0), 0u) << refused;
    EXPECT_TRUE(refused.ends_with("; close the existing velmora-pos backend (stop scripts/run-backend.sh) before "
                                  "starting the desktop shell")) << refused;
    value import = stranger.call("import_fiscal_certificate",
                                 object{{"params", object{{"source_path", "/c.pfx"}, {"password", "p"}}}}).at("resolve");
    // Refused by the shell itself; a FORBIDDEN here would mean that the import had been sent on to
    // the backend.
    EXPECT_EQ(import.at("error").at("code"), "BACKEND_NOT_READY") << text(import);
  }
  // Same folder and same credentials as the first window, whose backend is still running, so the
  // health check and the signed probe both succeed.
  testing::ShellProcess again(home.path);
  value state = again.call("startup_get_state").at("resolve");
  EXPECT_TRUE(state.at("error").is_null()) << text(state);
  // The start resolves instead of being rejected as "already healthy": the running backend is
  // taken into use and none is launched beside it.
  EXPECT_TRUE(again.call("startup_start_host").at("resolve").at("error").is_null());
}

}  // namespace
}  // namespace velmora::desktop
