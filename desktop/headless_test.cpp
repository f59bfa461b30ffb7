// The shell in its line mode, against loopback peers on free ports.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <thread>

#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

namespace fs = std::filesystem;
using boost::json::object;
using boost::json::parse;
using boost::json::value;

// Compares serialised text where member order matters, since Boost.JSON treats two objects with
// the same members in a different order as equal.
std::string text(const value& v) { return boost::json::serialize(v); }

// Returns the envelope of a resolved answer. A wrong kind of answer is recorded as a failure with
// its full text and gives null, so a later at() on it throws instead of reading something
// unrelated.
value resolved(const value& answer) {
  EXPECT_TRUE(answer.is_object() && answer.as_object().contains("resolve")) << text(answer);
  return answer.is_object() && answer.as_object().contains("resolve") ? answer.at("resolve") : value();
}

std::string rejected(const value& answer) {
  EXPECT_TRUE(answer.is_object() && answer.as_object().contains("reject")) << text(answer);
  return answer.is_object() && answer.as_object().contains("reject") ? std::string(answer.at("reject").as_string())
                                                                      : std::string();
}

// A command that ran and failed still resolves, with its error inside the envelope; a reject means
// that the call was turned away before that.
value error_of(const value& answer) { return resolved(answer).at("error"); }

// Each test gets its own home folder, so downloads, cached host and logs of one test cannot reach
// another. The two helpers give the places where the shell is expected to put its files.
struct LineMode : ::testing::Test {
  testing::TempDir home;
  std::string downloads() const { return home.path + "/Downloads"; }
  std::string data() const { return home.path + "/data"; }
};

TEST_F(LineMode, PagesOfAnotherOriginReachNothing) {
  testing::ShellProcess shell(home.path);
  // An application command, a plugin command and an unknown name all get the same refusal, so a
  // foreign page cannot tell from the answer which commands exist.
  for (const char* command : {"get_desktop_shell_config", "startup_start_host", "plugin:window|title", "nonsense"}) {
    for (const char* window : {"main", "customer_display"})
      EXPECT_EQ(rejected(shell.call(command, object(), window, "http://127.0.0.1:41889")),
                "Command " + std::string(command) + " not allowed by ACL");
  }
  // The loops above made 4 x 2 = 8 calls, so this is the ninth. Plugin commands are not run in
  // line mode: the answer only names what was granted.
  EXPECT_EQ(text(shell.call("plugin:window|title")), R"({"id":9,"granted":"plugin:window|title"})");
  EXPECT_EQ(rejected(shell.call("plugin:window|set_size")), "Command plugin:window|set_size not allowed by ACL");
  // The origin is right here, but the window label "popup" has no grant, so both must match.
  EXPECT_EQ(rejected(shell.call("plugin:window|title", object(), "popup")),
            "Command plugin:window|title not allowed by ACL");
  // The refusals differ in wording by stage: this one is allowed but not offered on the platform,
  // while the next fails the exact, case-sensitive lookup of command names.
  EXPECT_EQ(rejected(shell.call("plugin:updater|check")), "Command plugin:updater|check is not available on this platform");
  EXPECT_EQ(rejected(shell.call("Startup_start_host")), "command Startup_start_host not found");
  // open_path stays inside Downloads and on saved documents.
  EXPECT_TRUE(shell.call("plugin:opener|open_path", object{{"path", downloads() + "/cierre.xlsx"}})
                  .as_object()
                  .contains("granted"));
  // Inside Downloads but not a document type; the next call has a document extension but lies
  // outside Downloads. Each condition alone must be enough to refuse.
  EXPECT_FALSE(shell.call("plugin:opener|open_path", object{{"path", downloads() + "/run.sh"}})
                   .as_object()
                   .contains("granted"));
  EXPECT_FALSE(shell.call("plugin:opener|open_path", object{{"path", "/etc/passwd.csv"}}).as_object().contains("granted"));
}

TEST_F(LineMode, ArgumentErrorsRejectBeforeTheCommandRuns) {
  testing::ShellProcess shell(home.path);
  // The text must name both the missing argument and the command; its exact wording is left open.
  std::string r = rejected(shell.call("publish_customer_display_snapshot"));
  EXPECT_NE(r.find("payload"), std::string::npos) << r;
  EXPECT_NE(r.find("publish_customer_display_snapshot"), std::string::npos) << r;
  r = rejected(shell.call("import_fiscal_certificate", object{{"params", object{{"source_path", "/x.pfx"}}}}));
  EXPECT_NE(r.find("params"), std::string::npos) << r;
  // A number where a string belongs is the case in which a decoder's message could quote the value
  // it found, so the digits are searched for in the text.
  r = rejected(shell.call("import_fiscal_certificate", object{{"params", object{{"source_path", "/x.pfx"}, {"password", 987654321}}}}));
  EXPECT_NE(r.find("params"), std::string::npos) << r;
  EXPECT_EQ(r.find("987654321"), std::string::npos) << r;  // a password is never quoted
  // The rejected publish above must not have stored anything.
  EXPECT_EQ(text(resolved(shell.call("get_customer_display_snapshot"))), R"({"data":null,"error":null})");
}

TEST_F(LineMode, GeneratedFilesGoToDownloadsUnderFreeNames) {
  testing::ShellProcess shell(home.path);
  int next_id = 1000;
  // Builds the line by hand because the file name travels as a header and the contents as base64,
  // not as arguments. An absent optional leaves its member out altogether, which is how the "is
  // required" cases are made.
  auto write = [&](std::optional<std::string> name, std::optional<std::string> raw_base64) {
    const int id = next_id++;
    object line{{"id", id}, {"window", "main"}, {"origin", "velmora://localhost"}, {"command", "write_generated_file"}};
    if (raw_base64) line["raw_base64"] = *raw_base64;
    if (name) line["headers"] = object{{"file_name", *name}};
    shell.send_raw(line);
    value a = shell.answer(id);
    EXPECT_FALSE(a.is_null());
    return a.is_null() ? value() : resolved(a);
  };
  // "aG9sYQ==" is "hola" in base64. The answer must report the name really used, not the one asked
  // for.
  for (const char* expected : {"cierre.xlsx", "cierre (1).xlsx", "cierre (2).xlsx"}) {
    value r = write("cierre.xlsx", "aG9sYQ==");
    EXPECT_EQ(text(r.at("data")), text(object{{"file_name", expected}, {"file_path", downloads() + "/" + expected}}));
  }
  EXPECT_EQ(testing::read_file(downloads() + "/cierre (2).xlsx"), "hola");
  // The header is percent-encoded UTF-8: the three escapes decode to the bytes of one character,
  // which then form the name on disk.
  EXPECT_EQ(write("%E6%97%A5.txt", "").at("data").at("file_name"), "\xe6\x97\xa5.txt");
  EXPECT_EQ(testing::read_file(downloads() + "/\xe6\x97\xa5.txt"), "");
  // Status 400 marks a request that is incomplete or cannot be decoded, and 500 a name that the
  // file rule refuses. "a%5Cb.csv" shows that the rule runs after decoding, because the backslash
  // only appears then.
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> raw;
    int status;
    const char* message;
  } cases[] = {
      {std::nullopt, "eA==", 400, "generated file name is required"},
      {"%FF.txt", "eA==", 400, "generated file name must be valid UTF-8"},
      {"x.csv", std::nullopt, 400, "generated file contents are required"},
      {"..", "eA==", 500, "generated file name must not contain a directory"},
      {"a/b.csv", "eA==", 500, "generated file name must not contain a directory"},
      {"a%5Cb.csv", "eA==", 500, "generated file name must not contain a directory"},
      {"C:x.csv", "eA==", 500, "generated file name must not contain a directory"},
      {"", "eA==", 500, "generated file name must not contain a directory"},
  };
  for (const auto& c : cases) {
    value e = write(c.name, c.raw).at("error");
    EXPECT_EQ(e.at("status").as_int64(), c.status) << c.message;
    EXPECT_EQ(e.at("message"), c.message);
  }
}

// The system cuts a path at a NUL: such a name, like one with a line break,
// is refused at once, whether or not its cut-off part names a file.
TEST_F(LineMode, NamesHoldingANulOrALineBreakAreRefusedAtOnce) {
  // This file is the trap: if "informe%00.csv" were cut at the NUL, the shell would meet an
  // existing "informe", which must be left with its contents untouched.
  testing::write_file(downloads() + "/informe", "antes");
  testing::ShellProcess shell(home.path);
  // Built by count, since a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  const char* cases[] = {"informe%00.csv", "informe%00", "otro%00.csv", "informe%0A.csv", "informe%0D%0A.csv", "otro%0a"};
  std::vector<std::string> names(std::begin(cases), std::end(cases));
  for (const char* raw : {"informe\n.csv", "otro\r"}) names.emplace_back(raw);
  names.push_back("informe" + nul + ".csv");
  names.push_back("otro" + nul + ".csv");
  // The numbers start high because shell.call in the same loop hands out its own small ids, and
  // answers are found by id.
  int id = 3000;
  for (const auto& name : names) {
    shell.send_raw(object{{"id", id}, {"window", "main"}, {"origin", "velmora://localhost"},
                          {"command", "write_generated_file"}, {"raw_base64", "eA=="},
                          {"headers", object{{"file_name", name}}}});
    // The time limit turns a hang, such as an endless search for a free name, into a null answer
    // that fails here with the name shown.
    value a = shell.answer(id++, std::chrono::seconds(10));
    ASSERT_FALSE(a.is_null()) << "no answer for " << text(value(name));
    EXPECT_EQ(text(error_of(a)),
              R"({"code":"COMMAND_FAILED","message":"generated file name must not contain a directory",)"
              R"("reason":"generated file name must not contain a directory","status":500})")
        << text(value(name));
    // An ordinary call after each refusal proves that the shell is still running and answering.
    EXPECT_TRUE(resolved(shell.call("get_desktop_shell_config")).at("error").is_null());
  }
  // Lists the whole folder, so a file created under any shortened or numbered name would show up
  // too.
  std::vector<std::string> saved;
  for (const auto& e : fs::directory_iterator(downloads())) saved.push_back(e.path().filename().string());
  EXPECT_EQ(saved, std::vector<std::string>{"informe"});
  EXPECT_EQ(testing::read_file(downloads() + "/informe"), "antes");
}

TEST_F(LineMode, AnUnavailableDownloadsFolderIsReported) {
  // A regular file stands where a parent folder is needed, so the Downloads folder cannot be
  // created whatever rights the test runs with.
  testing::write_file(home.path + "/not-a-folder", "x");
  testing::ShellProcess shell(home.path, {{"VELMORA_DESKTOP_DOWNLOAD_DIR", home.path + "/not-a-folder/Downloads"}});
  shell.send_raw(object{{"id", 50}, {"window", "main"}, {"origin", "velmora://localhost"}, {"command", "write_generated_file"},
                        {"raw_base64", "eA=="}, {"headers", object{{"file_name", "a.csv"}}}});
  value e = error_of(shell.answer(50));
  EXPECT_EQ(e.at("status"), 500);
  // rfind with position 0 tests for a prefix; the rest is the reason, which may differ between
  // systems.
  EXPECT_EQ(std::string(e.at("message").as_string()).rfind("Downloads directory is unavailable: ", 0), 0u) << text(e);
}

TEST_F(LineMode, CustomerDisplayOnTheOtherMonitor) {
  {
    // With only the main monitor there is nowhere to put the display, and since no window opens,
    // publishing answers 409.
    testing::ShellProcess one(home.path, {{"VELMORA_DESKTOP_MONITORS", R"([{"x":0,"y":0,"width":1920,"height":1080,"main":true}])"}});
    EXPECT_EQ(error_of(one.call("open_customer_display")).at("code"), "CUSTOMER_DISPLAY_MONITOR_MISSING");
    EXPECT_EQ(error_of(one.call("publish_customer_display_snapshot", object{{"payload", 1}})).at("status"), 409);
  }
  // The second monitor starts at x=1920, to the right of the first, and is not marked main, so it
  // can take the display.
  testing::ShellProcess shell(home.path, {{"VELMORA_DESKTOP_MONITORS",
      R"([{"x":0,"y":0,"width":1920,"height":1080,"main":true},{"x":1920,"y":0,"width":800,"height":480}])"}});
  // Published before the window opens: kept, answered 409.
  value snapshot = parse(R"({"total":"12.50","lines":[{"name":"Camisa"}]})");
  // The error reports only that no window is there to show the snapshot. The value is stored all
  // the same, as the get after opening proves.
  EXPECT_EQ(error_of(shell.call("publish_customer_display_snapshot", object{{"payload", snapshot}})).at("code"),
            "CUSTOMER_DISPLAY_WINDOW_MISSING");
  EXPECT_EQ(text(resolved(shell.call("open_customer_display"))), R"({"data":true,"error":null})");
  EXPECT_EQ(resolved(shell.call("get_customer_display_snapshot")).at("data"), snapshot);
  // Opening again answers true, although HeadlessWindows::create_customer_display refuses a label
  // that is already open.
  EXPECT_EQ(text(resolved(shell.call("open_customer_display"))), R"({"data":true,"error":null})");
  EXPECT_EQ(text(resolved(shell.call("publish_customer_display_snapshot", object{{"payload", nullptr}}))),
            R"({"data":true,"error":null})");
  // Exactly one event: the publish before opening sent none, and neither did the two opens. The
  // null payload counts as a real publish.
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(text(events[0]), R"({"event":"desktop://customer-display/snapshot","payload":null})");
  // Puts a value other than null in place first, so that the null read after closing shows that
  // closing clears the snapshot. Closing a second time is no error.
  shell.call("publish_customer_display_snapshot", object{{"payload", 7}});
  EXPECT_EQ(text(resolved(shell.call("close_customer_display"))), R"({"data":true,"error":null})");
  EXPECT_EQ(text(resolved(shell.call("get_customer_display_snapshot"))), R"({"data":null,"error":null})");
  EXPECT_EQ(text(resolved(shell.call("close_customer_display"))), R"({"data":true,"error":null})");
}

TEST_F(LineMode, TheSnapshotComesBackWithItsMembersInAscendingKeyOrder) {
  // Two shells run the same cases: this one has a single monitor, so it covers storing without a
  // window, and the other covers storing plus the event.
  testing::ShellProcess shell(home.path);
  // With the window open the event carries the snapshot as stored.
  testing::ShellProcess open(home.path, {{"VELMORA_DESKTOP_MONITORS",
      R"([{"x":0,"y":0,"width":1920,"height":1080,"main":true},{"x":1920,"y":0,"width":800,"height":480}])"}});
  ASSERT_EQ(text(resolved(open.call("open_customer_display"))), R"({"data":true,"error":null})");
  // Keys sort by their bytes at every depth: "B" (0x42) comes before "a" (0x61), "a" before its
  // extension "ab", and the two-byte ñ after "z". Arrays keep their element order, and only the
  // objects inside them are sorted.
  struct Case {
    const char* sent;
    const char* back;
  } cases[] = {
      {R"({"total":"12.50","lines":[{"qty":1,"name":"Camisa"}],"currency":"EUR"})",
       R"({"currency":"EUR","lines":[{"name":"Camisa","qty":1}],"total":"12.50"})"},
      {R"({"b":{"z":{"y":1,"x":2},"a":[]},"a":null})", R"({"a":null,"b":{"a":[],"z":{"x":2,"y":1}}})"},
      {R"({"ab":1,"a":2,"B":3,"\u00f1":4,"z":5,"":6})", R"({"":6,"B":3,"a":2,"ab":1,"z":5,"\u00f1":4})"},
      {R"([{"b":1,"a":2},[{"d":1,"c":2}],"x"])", R"([{"a":2,"b":1},[{"c":2,"d":1}],"x"])"},
      {R"({})", R"({})"},
      {R"("texto")", R"("texto")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(shell.call("publish_customer_display_snapshot", object{{"payload", parse(c.sent)}})).at("code"),
              "CUSTOMER_DISPLAY_WINDOW_MISSING");
    // parse keeps the members in the order written, so comparing text here checks the order and
    // not just the contents.
    EXPECT_EQ(text(resolved(shell.call("get_customer_display_snapshot")).at("data")), text(parse(c.back))) << c.sent;
    EXPECT_EQ(text(resolved(open.call("publish_customer_display_snapshot", object{{"payload", parse(c.sent)}}))),
              R"({"data":true,"error":null})");
    // The last event is the one for this case, because the publish just above has already been
    // answered.
    const auto events = open.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(text(events.back().at("payload")), text(parse(c.back))) << c.sent;
    EXPECT_EQ(text(resolved(open.call("get_customer_display_snapshot")).at("data")), text(parse(c.back))) << c.sent;
  }
}

TEST_F(LineMode, ShellConfigReadsTheInstallerLanguageEachTime) {
  testing::ShellProcess shell(home.path, {{"VELMORA_CONTROL_PLANE_ORIGIN", "https://cp.example"}});
  EXPECT_EQ(text(resolved(shell.call("get_desktop_shell_config"))),
            R"({"data":{"control_plane_origin":"https://cp.example","local_entry_origin":"velmora://localhost","installer_language":null},"error":null})");
  // Written while the shell runs, so the next call only sees it if the file is read each time. The
  // blank and the newline are trimmed and the case is lowered: " ES\n" gives "es".
  testing::write_file(home.path + "/config/velmora-pos/installer-language", " ES\n");
  EXPECT_EQ(resolved(shell.call("get_desktop_shell_config")).at("data").at("installer_language"), "es");
  // A regional tag is not shortened to "es" but gives null, and the value read before is not kept.
  testing::write_file(home.path + "/config/velmora-pos/installer-language", "es-ES");
  EXPECT_TRUE(resolved(shell.call("get_desktop_shell_config")).at("data").at("installer_language").is_null());
}

TEST_F(LineMode, CertificateChooserAnswersThePathOrNull) {
  {
    // Without the variable the chooser returns no path, as when a user cancels; that is a
    // successful answer with a null path, not an error.
    testing::ShellProcess shell(home.path);
    EXPECT_EQ(text(resolved(shell.call("select_fiscal_certificate"))), R"({"data":{"file_path":null},"error":null})");
  }
  testing::ShellProcess shell(home.path, {{"VELMORA_DESKTOP_DIALOG_PATH", "/home/u/cert.pfx"}});
  EXPECT_EQ(text(resolved(shell.call("select_fiscal_certificate"))),
            R"({"data":{"file_path":"/home/u/cert.pfx"},"error":null})");
}

TEST_F(LineMode, SecondaryTerminalConnection) {
  // Plays both the control plane and the host, told apart by path. The resolution bodies are
  // compared exactly, so an extra member or other spacing in the request would end in the 502
  // branch and fail the test.
  testing::PeerServer peer([](const testing::PeerRequest& rq) -> testing::PeerResponse {
    if (rq.target == "/v1/edge/connection-resolutions") {
      if (rq.body == R"({"api_key":"good"})") return {200, R"({"data":{"target_origin":"https://host.example"},"error":null})"};
      if (rq.body == R"({"api_key":"gone"})") return {404, R"({"data":null,"error":{"code":"API_KEY_INVALID","message":"unknown key"}})"};
      return {502, "<html>bad gateway</html>"};
    }
    if (rq.target == "/health") return {204, ""};
    if (rq.target == "/missing/health") return {404, ""};
    // The status line and headers, then the connection ends inside the body.
    if (rq.target == "/cut/health") return {200, "ok", {{"Content-Length", "64"}}, true};
    if (rq.target == "/cut404/health") return {404, "x", {{"Content-Length", "64"}}, true};
    if (rq.target == "/api/terminals/activate") {
      if (rq.body.find("\"bad\"") != std::string::npos)
        return {400, R"({"data":null,"error":{"code":"API_KEY_INVALID","message":"API Key 不存在或已失效"}})"};
      std::string data = R"({"api_key":"k","tax_id":"B1","store_type":"laundry","location_name":"Centro","terminal_id":"t1","terminal_name":"Caja 2","language":"es")";
      // data is left without its closing brace so that each branch can finish it: this one closes
      // it at once and so lacks app_version, the next adds that and an unknown member first.
      if (rq.body.find("\"short\"") != std::string::npos) return {200, "{\"data\":" + data + "},\"error\":null}"};
      return {200, "{\"data\":" + data + R"(,"app_version":"2.5.0","extra":1},"error":null,"invalidated_operations":[]})"};
    }
    return {500, "?"};
  });
  // The configured origin ends in a slash, yet the peer only knows "/v1/...", so the shell must
  // not send a double slash.
  testing::ShellProcess shell(home.path, {{"VELMORA_CONTROL_PLANE_ORIGIN", peer.origin() + "/"}});
  const std::string host_file = data() + "/host-origin";

  // A successful resolution also writes the origin to the host-origin file, which downloads later
  // rely on.
  EXPECT_EQ(text(resolved(shell.call("resolve_sub_terminal_connection", object{{"payload", object{{"api_key", "good"}}}}))),
            R"({"data":{"target_origin":"https://host.example"},"error":null})");
  EXPECT_EQ(testing::read_file(host_file), "https://host.example");
  EXPECT_EQ(text(resolved(shell.call("resolve_sub_terminal_connection", object{{"payload", object{{"api_key", "gone"}}}}))),
            R"({"data":null,"error":{"code":"API_KEY_INVALID","message":"unknown key","reason":null,"status":404}})");
  // The peer answers this key with HTML. The message speaks of decoding, but the status stays the
  // peer's 502.
  value bad = error_of(shell.call("resolve_sub_terminal_connection", object{{"payload", object{{"api_key", "x"}}}}));
  EXPECT_EQ(text(bad), R"({"code":"COMMAND_FAILED","message":"error decoding response body","reason":"error decoding response body","status":502})");
  // Neither the unknown key nor the unreadable answer may replace the host that was cached before.
  EXPECT_EQ(testing::read_file(host_file), "https://host.example");

  // Leading blanks and trailing slashes are removed for the request, which must hit "/health"
  // exactly, but the answer repeats the origin as it was sent.
  const std::string blank_origin = "  " + peer.origin() + "//";
  EXPECT_EQ(text(resolved(shell.call("diagnose_sub_terminal_connection", object{{"payload", object{{"target_origin", blank_origin}}}}))),
            text(object{{"data", object{{"target_origin", blank_origin}, {"reachable", true}}}, {"error", nullptr}}));
  // A path in the origin is kept, so the request goes to "/missing/health" and gets the peer's
  // 404.
  EXPECT_EQ(text(error_of(shell.call("diagnose_sub_terminal_connection", object{{"payload", object{{"target_origin", peer.origin() + "/missing"}}}}))),
            R"({"code":"HOST_UNAVAILABLE","message":"host returned 404","reason":"host returned 404","status":404})");
  // The health route is judged by its status line; its body is not read.
  EXPECT_EQ(text(resolved(shell.call("diagnose_sub_terminal_connection", object{{"payload", object{{"target_origin", peer.origin() + "/cut"}}}})).at("data")),
            text(object{{"target_origin", peer.origin() + "/cut"}, {"reachable", true}}));
  EXPECT_EQ(text(error_of(shell.call("diagnose_sub_terminal_connection", object{{"payload", object{{"target_origin", peer.origin() + "/cut404"}}}}))),
            R"({"code":"HOST_UNAVAILABLE","message":"host returned 404","reason":"host returned 404","status":404})");
  // " / // " has nothing left after trimming, and an address without a scheme cannot be parsed;
  // both are the caller's error, 400. The ftp address parses but cannot be reached as a host,
  // hence 503. A null message means that its wording is not checked.
  struct OriginCase {
    const char* origin;
    const char* code;
    const char* message;
    int status;
  } origins[] = {
      {" / // ", "INVALID_TARGET_ORIGIN", "target origin is required", 400},
      {"127.0.0.1:41888", "INVALID_TARGET_ORIGIN", "relative URL without a base", 400},
      {"ftp://127.0.0.1:1", "HOST_UNAVAILABLE", nullptr, 503},
  };
  for (const auto& c : origins) {
    value e = error_of(shell.call("diagnose_sub_terminal_connection", object{{"payload", object{{"target_origin", c.origin}}}}));
    EXPECT_EQ(e.at("code"), c.code) << c.origin;
    if (c.message) {
      EXPECT_EQ(e.at("message"), c.message);
    }
    EXPECT_EQ(e.at("status").as_int64(), c.status);
  }
  // The key doubles as the switch for the peer's answer, while the other body members stay the
  // same.
  auto activate = [&](const char* key) {
    return resolved(shell.call("activate_sub_terminal", object{{"payload", object{{"target_origin", peer.origin()},
        {"body", object{{"api_key", key}, {"device_uuid", " ABC "}, {"language", "es"}}}}}}));
  };
  // The answer is rebuilt from the known members in a fixed order: "extra" and
  // "invalidated_operations" are dropped, and app_version moves ahead of language.
  EXPECT_EQ(text(activate("ok")),
            R"({"data":{"api_key":"k","tax_id":"B1","store_type":"laundry","location_name":"Centro","terminal_id":"t1","terminal_name":"Caja 2","app_version":"2.5.0","language":"es"},"error":null})");
  EXPECT_EQ(text(activate("bad").at("error")),
            R"({"code":"API_KEY_INVALID","message":"API Key 不存在或已失效","reason":null,"status":400})");
  // A 200 answer without app_version counts as a failure, so an incomplete activation never looks
  // like a success.
  EXPECT_EQ(activate("short").at("error").at("code"), "COMMAND_FAILED");
  // Looks at what the peer received: the body must arrive member for member, including the blanks
  // around " ABC ", with a JSON content type.
  bool sent_unchanged = false;
  for (const auto& rq : peer.requests())
    if (rq.target == "/api/terminals/activate" && rq.body == R"({"api_key":"ok","device_uuid":" ABC ","language":"es"})" &&
        rq.headers.at("content-type") == "application/json")
      sent_unchanged = true;
  EXPECT_TRUE(sent_unchanged);
}

TEST_F(LineMode, DownloadsOnlyFromTheHost) {
  testing::PeerServer host([](const testing::PeerRequest& rq) -> testing::PeerResponse {
    if (rq.target == "/files/informe.pdf") return {200, "%PDF-1.7 report", {}, true};
    if (rq.target == "/v1/edge/connection-resolutions") return {200, "{\"data\":null,\"error\":{\"code\":\"NOT_FOUND\"}}"};
    return {404, "no"};
  });
  testing::ShellProcess shell(home.path, {{"VELMORA_CONTROL_PLANE_ORIGIN", host.origin()}});
  // A null key leaves apiKey out of the arguments, which is the case where the shell has nothing
  // to resolve its host with.
  auto download = [&](const std::string& url, value api_key = value()) {
    object args{{"url", url}, {"fileName", "informe.pdf"}};
    if (!api_key.is_null()) args["apiKey"] = api_key;
    return resolved(shell.call("download_generated_file", args));
  };
  // No cached host and no key: nothing is asked.
  EXPECT_EQ(text(download(host.origin() + "/files/informe.pdf").at("error")),
            R"({"code":"HOST_UNRESOLVED","message":"this terminal has no api key to resolve its host with","reason":"this terminal has no api key to resolve its host with","status":503})");
  // The refusal must come before any traffic, so the peer has seen no request, not even to the
  // control plane.
  EXPECT_TRUE(host.requests().empty());
  // The peer's error has a code but no message, so the code is what ends the text.
  EXPECT_EQ(download(host.origin() + "/files/informe.pdf", "").at("error").at("message"),
            "the host address could not be resolved: NOT_FOUND");
  // The file appears after the shell has already answered two calls, so the cached host is looked
  // up per download, and the surrounding blanks must not spoil the comparison.
  testing::write_file(data() + "/host-origin", " " + host.origin() + " \n");
  EXPECT_EQ(text(download(host.origin() + "/files/informe.pdf").at("data")),
            text(object{{"file_name", "informe.pdf"}, {"file_path", downloads() + "/informe.pdf"}}));
  EXPECT_EQ(testing::read_file(downloads() + "/informe.pdf"), "%PDF-1.7 report");
  // This download had no key, so the request must carry no key header at all.
  EXPECT_EQ(host.requests().back().headers.count("x-velmora-api-key"), 0u);
  // Same port and also loopback, but another address: the host is compared as written, and the
  // download is refused with 403.
  EXPECT_EQ(text(download("http://127.0.0.2:" + std::to_string(host.port()) + "/files/informe.pdf").at("error")),
            R"({"code":"COMMAND_FAILED","message":"the download address is not this terminal's host","reason":"the download address is not this terminal's host","status":403})");
  EXPECT_EQ(download(host.origin() + "/files/otro.pdf").at("error").at("message"),
            "generated file download failed with status 404 Not Found");
  // The refused and the failed download both asked for "informe.pdf", which was taken, so a
  // leftover of either would be called "informe (1).pdf".
  EXPECT_FALSE(fs::exists(downloads() + "/informe (1).pdf"));
}

// The end of the input during a charge to a silent bridge: the charge
// answers "cancelled", the bridge ends, and so does the shell.
TEST_F(LineMode, TheEndOfTheInputDuringAChargeCancelsItAndEndsTheBridge) {
  const std::string runtime = home.path + "/resources/card-terminal-runtime";
  const std::string bridge_log = home.path + "/bridge.log";
  testing::write_file(runtime + "/velmora-pos-card-terminal",
                      testing::read_file(std::string(VELMORA_SOURCE_DIR) + "/desktop/testdata/fake_card_bridge.py"), true);
  testing::write_file(home.path + "/bridge.script", "silent\n");
  testing::ShellProcess shell(home.path, {{"FAKE_CARD_BRIDGE_LOG", bridge_log},
                                          {"FAKE_CARD_BRIDGE_SCRIPT", home.path + "/bridge.script"}});
  const int id = shell.send("card_terminal_charge",
                            parse(R"({"payload":{"amount":"12.50","reference":"ab-1","config":{"provider":"redsys_tpvpc",)"
                                  R"("merchant_code":"999008881","terminal":"1","signing_key":"k"}}})"));
  // Waits up to 500 x 20 ms = 10 s for the bridge to log the request, because closing the input
  // earlier would not interrupt a charge in progress.
  for (int i = 0; i < 500 && testing::read_file(bridge_log).find("request ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string started = testing::read_file(bridge_log);
  ASSERT_NE(started.find("request "), std::string::npos) << started;
  // The pid follows "start " (6 characters) in the log, and stoi stops at the first character that
  // is not a digit.
  const pid_t bridge = std::stoi(started.substr(started.find("start ") + 6));
  // Closes the input and allows 3 s for a clean exit. run_command_lines only gets past wait_idle
  // in that time if the charge has been stopped first.
  EXPECT_EQ(shell.close_and_wait(std::chrono::milliseconds(3000)), 0);
  EXPECT_EQ(text(resolved(shell.answer(id, std::chrono::seconds(1)))),
            R"({"data":{"outcome":"cancelled"},"error":null})");
  // Signal 0 sends nothing and only asks whether the pid exists. An ended process that was not yet
  // waited for would still count, so the bridge must be gone completely.
  EXPECT_NE(::kill(bridge, 0), 0);
}

TEST_F(LineMode, ShellLogRotatesOnlyBeyondEightMebibytes) {
  // 8 x 1024 x 1024 = 8388608 bytes is still allowed; a single byte more triggers the rotation.
  struct Case {
    std::size_t size;
    bool rotated;
  } cases[] = {{8388608, false}, {8388609, true}};
  for (const auto& c : cases) {
    testing::TempDir h;
    const std::string log = h.path + "/data/velmora-pos.log", previous = h.path + "/data/velmora-pos.previous.log";
    testing::write_file(log, std::string(c.size, 'x'));
    testing::write_file(previous, "older");
    {
      testing::ShellProcess shell(h.path);
      shell.call("get_desktop_shell_config");
    }
    // The kept log has exactly its old size and the rotated one is empty, so this also shows that
    // a plain start and one call write no log line.
    EXPECT_EQ(fs::file_size(log), c.rotated ? 0u : c.size) << c.size;
    // Rotation replaces the previous log rather than adding to it; without rotation the 5 bytes of
    // "older" remain.
    EXPECT_EQ(fs::file_size(previous), c.rotated ? c.size : 5u) << c.size;
  }
  // With no log to begin with, one is created and no previous file appears.
  testing::ShellProcess fresh(home.path);
  fresh.call("get_desktop_shell_config");
  EXPECT_TRUE(fs::exists(data() + "/velmora-pos.log"));
  EXPECT_FALSE(fs::exists(data() + "/velmora-pos.previous.log"));
}

}  // namespace
}  // namespace velmora::desktop
