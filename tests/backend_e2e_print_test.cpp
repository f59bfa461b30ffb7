// Remote printing on the running backend: a stand-in for the desktop shell
// holds T2's print channel on /ws, writes each "tcp" command's bytes to a
// loopback listener standing in for the network printer, and acknowledges.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <thread>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {
namespace json = boost::json;

// Every request and socket in these tests goes to this one fixed port, so two backends cannot run
// side by side on the same machine.
constexpr unsigned short kApiPort = 41888;

Response post(const std::string& target, const json::value& body, const Headers& headers) {
  return http_request(kApiPort, http::verb::post, target, headers, json::serialize(body));
}

// A status other than 200 is recorded as a failure with the body shown, but the call goes on. If
// the body then has no "data" member, at() throws and the test ends there.
json::value data_of(const Response& response) {
  EXPECT_EQ(response.result_int(), 200u) << response.body();
  return json::parse(response.body()).at("data");
}

std::string text_of(const json::value& v) { return json::value_to<std::string>(v); }

// Setup gives the first terminal's id and key, and the login made with them gives the session
// token. The returned headers carry all of these, so callers can pass them on unchanged.
Headers signed_in_admin() {
  const json::object init = shop_init_body();
  auto host = data_of(http_request(kApiPort, http::verb::post, "/api/init", {}, json::serialize(init))).as_object();
  // Polls for at most 3000 rounds of 10 ms, about 30 seconds plus the requests themselves. If the
  // phase never becomes "login", the loop just ends and the login below is tried anyway.
  for (int i = 0; i < 3000; ++i) {
    auto state = data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/state")).as_object();
    if (state.at("phase") == "login") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Headers headers{{"X-Velmora-Client-Version", "0.1.0"},
                  {"X-Terminal-ID", text_of(host.at("terminal_id"))},
                  {"X-API-Key", text_of(host.at("api_key"))}};
  json::object login{{"account", "admin"}, {"password", "97531864"}};
  auto session = data_of(post("/api/auth/login", login, headers)).as_object();
  // Added only after the login, whose own request goes out with the terminal headers alone.
  headers.emplace_back("X-Session-Token", text_of(session.at("session_token")));
  return headers;
}

// The counter is padded with zeros to 32 digits, so the first call gives 31 zeros and a 1. The
// buffer holds 33 characters to leave room for the terminating zero. The counter is a plain int,
// so call this from one thread only.
std::string operation_id() {
  static int n = 0;
  char id[33];
  std::snprintf(id, sizeof id, "%032d", ++n);
  return id;
}

// Takes the headers by value, so the operation id added here stays out of the caller's set and the
// next write gets a new one.
Response write(const std::string& action, const json::value& body, Headers headers) {
  headers.emplace_back("X-Operation-ID", operation_id());
  return post("/api/" + action, body, headers);
}

std::string decode_base64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  // EVP_DecodeBlock returns three bytes for every four characters and counts padding as zero
  // bytes, so n is too large for padded text.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // "TQ==" decodes to n = 3 and is cut to 1 byte, "TWE=" to 2. The "==" test must come first,
  // because such text also ends with "=". Malformed text gives n = -1, which becomes a huge size
  // and makes resize throw.
  out.resize(static_cast<std::size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return out;
}

// The printer: records what each connection wrote until it closed.
using LoopbackPrinter = LoopbackListener;

// The desktop shell's print side for one terminal.
struct ShellStandIn {
  WebSocketClient ws;

  // The id and key go into the query without escaping, so they must hold only characters that are
  // valid there.
  ShellStandIn(const std::string& terminal_id, const std::string& api_key)
      : ws(kApiPort, "/ws?terminal_id=" + terminal_id + "&api_key=" + api_key + "&capability=print") {}
  json::object next_task() { return json::parse(ws.read()).as_object(); }
  // Kept apart from execute(), so a test can print without acknowledging, or acknowledge an id
  // that is not in flight.
  void ack(const std::string& task_id) {
    ws.write(json::serialize(json::object{{"type", "print_ack"}, {"task_id", task_id}}));
  }
  // Executes a "tcp" command: its bytes to its host and port.
  static void execute(const json::object& task) {
    // Host and port are read from the task and not from the test's own listener, so bytes arriving
    // there also show that the saved connection came through the backend intact.
    const auto& command = task.at("command");
    const auto& connection = command.at("connection");
    send_bytes(text_of(connection.at("printer_connection_host")),
               static_cast<unsigned short>(connection.at("printer_connection_port").as_int64()),
               decode_base64(text_of(command.at("bytes_base64"))));
  }
};

// Sends the WebSocket handshake as an ordinary HTTP request, so the status and JSON body of a
// refusal can be read like those of other responses.
Response upgrade_request(const std::string& query) {
  return http_request(kApiPort, http::verb::get, "/ws?" + query,
                      {{"Connection", "Upgrade"},
                       {"Upgrade", "websocket"},
                       {"Sec-WebSocket-Version", "13"},
                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
}

std::string message_of(const Response& response) {
  return text_of(json::parse(response.body()).at("error").at("message"));
}

// One backend serves the whole test and the steps build on each other: tasks left unacknowledged
// in one step are what the next step expects to receive.
TEST(BackendPrint, RemoteTestPrintsReachThePrinterThroughThePrintChannel) {
  RunningBackend backend;
  Headers admin = signed_in_admin();
  auto t2 = data_of(write("terminals/create", json::object{{"terminal_name", "Caja 2"}, {"location_name", "Centro"}}, admin));
  const std::string t2_id = text_of(t2.at("terminal_id"));
  const std::string t2_key = text_of(t2.at("api_key"));
  // This terminal has a correct id and key but is inactive, so its refusal can be told from that
  // of a wrong key: 403 against 401.
  auto off = data_of(write("terminals/create",
                           json::object{{"terminal_name", "Caja 3"}, {"location_name", "Centro"}, {"is_active", false}}, admin));

  struct Refusal {
    std::string query;
    unsigned status;
    std::string message;
  };
  // Each row spoils one thing in an otherwise good query: an extra parameter, the case of the
  // capability, an id that decodes to two spaces and counts as missing, the key, or the terminal's
  // active state.
  const Refusal refusals[] = {
      {"terminal_id=" + t2_id + "&api_key=" + t2_key + "&capability=print&x=1", 400, "请求参数无效"},
      {"terminal_id=" + t2_id + "&api_key=" + t2_key + "&capability=PRINT", 400, "请求参数无效"},
      {"terminal_id=%20%20&api_key=" + t2_key + "&capability=print", 400, "terminal_id and api_key are required"},
      {"terminal_id=" + t2_id + "&api_key=WRONG&capability=print", 401, "terminal websocket credentials are invalid"},
      {"terminal_id=" + text_of(off.at("terminal_id")) + "&api_key=" + text_of(off.at("api_key")) + "&capability=print",
       403, "终端已停用"},
  };
  for (const auto& r : refusals) {
    // Names the query in a failure message, since all rows share the same two checks.
    SCOPED_TRACE(r.query);
    auto answer = upgrade_request(r.query);
    EXPECT_EQ(answer.result_int(), r.status) << answer.body();
    EXPECT_EQ(message_of(answer), r.message);
  }

  // Must exist before the printer is saved, because its port goes into the saved connection.
  LoopbackPrinter printer;
  auto saved = data_of(write("printers/save",
                             json::object{{"name", "Cocina"},
                                          {"execution_terminal_id", t2_id},
                                          {"connection", {{"printer_connection_type", "tcp"},
                                                          {"printer_connection_host", "127.0.0.1"},
                                                          {"printer_connection_port", printer.port()}}},
                                          {"settings", {{"paper_size", "80mm"}, {"is_cut_enabled", true}}}},
                             admin));
  const json::object test_body{{"printer_id", saved.at("printer_id")}};
  // No shell holds T2's channel yet, so the request is refused instead of being answered as
  // queued. It uses post() directly because data_of() would report the 409 as a failure.
  auto offline = post("/api/printers/test", test_body, admin);
  EXPECT_EQ(offline.result_int(), 409u);
  EXPECT_EQ(message_of(offline), "远程打印终端不可用，请重试");

  // Held by pointer so the connection can be dropped in the middle of the test.
  auto shell = std::make_unique<ShellStandIn>(t2_id, t2_key);
  auto terminals = data_of(post("/api/terminals/list", json::object{}, admin)).as_array();
  // Starts false, so the check also fails if T2 is absent from the list.
  bool stamped = false;
  for (const auto& t : terminals) {
    if (text_of(t.at("terminal_id")) == t2_id) stamped = !t.at("last_online_at").is_null();
  }
  EXPECT_TRUE(stamped);

  // Two prints: the second goes out only after the first's ack.
  for (int i = 0; i < 2; ++i) {
    // Comparing the whole serialized object also rules out extra fields. The answer comes before
    // the shell has read any task.
    EXPECT_EQ(json::serialize(data_of(post("/api/printers/test", test_body, admin))), R"({"status":"queued"})");
  }
  auto first = shell->next_task();
  EXPECT_EQ(first.at("type"), "print_task");
  // Checks the raw text, not just the values: "type" must come first and "task_id" directly after
  // it.
  EXPECT_EQ(json::serialize(first).find(R"({"type":"print_task","task_id":")"), 0u);
  ShellStandIn::execute(first);
  std::string bytes = printer.take();
  EXPECT_EQ(bytes, decode_base64(text_of(first.at("command").at("bytes_base64"))));
  // A new terminal prints images: the raster of an 80 mm page.
  EXPECT_EQ(bytes.rfind(std::string("\x1B\x40\x1B\x61\x00\x1D\x76\x30\x00\x48\x00", 11), 0), 0u);
  EXPECT_NE(text_of(first.at("command").at("print_html")).find("PRUEBA DE IMPRESION"), std::string::npos);
  shell->ack("00000000000000000000000000000000");  // not the task in flight: nothing moves
  shell->ack(text_of(first.at("task_id")));
  auto second = shell->next_task();
  EXPECT_NE(second.at("task_id"), first.at("task_id"));
  ShellStandIn::execute(second);
  // Both test prints must match byte for byte, although their task ids differ.
  EXPECT_EQ(printer.take(), bytes);
  shell->ack(text_of(second.at("task_id")));

  // The connection ends with the third task unacknowledged: on reconnect it
  // goes out again first, with its own id, and the fourth after its ack.
  for (int i = 0; i < 2; ++i) data_of(post("/api/printers/test", test_body, admin));
  auto third = shell->next_task();
  // The old connection is destroyed before the new one is opened, so this is a drop followed by a
  // reconnect, unlike the replacement further down.
  shell.reset();
  auto again = std::make_unique<ShellStandIn>(t2_id, t2_key);
  EXPECT_EQ(again->next_task().at("task_id"), third.at("task_id"));
  again->ack(text_of(third.at("task_id")));
  auto fourth = again->next_task();
  // Neither the task just acknowledged nor the earlier one may come back.
  EXPECT_NE(fourth.at("task_id"), third.at("task_id"));
  EXPECT_NE(fourth.at("task_id"), second.at("task_id"));

  // A replacing connection gets the task the one it replaced had taken, then the next.
  data_of(post("/api/printers/test", test_body, admin));
  // The previous connection is still open here, and the fourth task it took has not been
  // acknowledged.
  auto replacing = std::make_unique<ShellStandIn>(t2_id, t2_key);
  EXPECT_EQ(replacing->next_task().at("task_id"), fourth.at("task_id"));
  replacing->ack(text_of(fourth.at("task_id")));
  auto fifth = replacing->next_task();
  EXPECT_NE(fifth.at("task_id"), fourth.at("task_id"));

  // A frame over 64 KiB ends the connection.
  replacing->ws.write(std::string(70 * 1024, ' '));
  // The frame is 71,680 bytes against a limit of 65,536. The write alone proves nothing, so the
  // end of the connection is observed by the next read, which reports it through the error code.
  boost::system::error_code ended;
  replacing->ws.read(ended);
  EXPECT_TRUE(ended);

  // A GET of /ws that is no upgrade is refused by the WebSocket layer.
  auto plain = http_request(kApiPort, http::verb::get, "/ws?terminal_id=" + t2_id + "&api_key=" + t2_key + "&capability=print");
  // The query is the one accepted for T2 before, so only the absent upgrade headers can cause the
  // refusal. Any error status will do.
  EXPECT_GE(plain.result_int(), 400u);
}

}  // namespace
}  // namespace velmora::testing
