// Live refresh between tills on the running backend: realtime sockets on /ws,
// what a write sends them, slow and vanished subscribers, and the shutdown.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {
namespace json = boost::json;

constexpr unsigned short kApiPort = 41888;
using Ops = std::vector<std::string>;

Response post(const std::string& target, const json::value& body, const Headers& headers) {
  return http_request(kApiPort, http::verb::post, target, headers, json::serialize(body));
}

json::value data_of(const Response& response) {
  EXPECT_EQ(response.result_int(), 200u) << response.body();
  return json::parse(response.body()).at("data");
}

std::string text_of(const json::value& v) { return json::value_to<std::string>(v); }

std::string operation_id() {
  static std::atomic<int> n = 0;
  char id[33];
  std::snprintf(id, sizeof id, "%032d", ++n);
  return id;
}

struct Terminal {
  std::string id;
  std::string key;
  std::string location;
  Headers session;  // signed in as admin on this terminal

  std::string query(const std::string& capability = "realtime") const {
    return "/ws?terminal_id=" + id + "&api_key=" + key + "&capability=" + capability;
  }
};

Headers sign_in(const std::string& terminal_id, const std::string& api_key) {
  Headers headers{{"X-Velmora-Client-Version", "0.1.0"}, {"X-Terminal-ID", terminal_id}, {"X-API-Key", api_key}};
  json::object login{{"account", "admin"}, {"password", "97531864"}};
  auto session = data_of(post("/api/auth/login", login, headers)).as_object();
  headers.emplace_back("X-Session-Token", text_of(session.at("session_token")));
  return headers;
}

// A write as `t`; the reply, whose invalidated operations go to `ops`.
Response write(const Terminal& t, const std::string& action, const json::value& body, Ops* ops = nullptr,
               const std::string& id = operation_id()) {
  Headers headers = t.session;
  headers.emplace_back("X-Operation-ID", id);
  auto reply = post("/api/" + action, body, headers);
  if (ops && reply.result_int() == 200) {
    ops->clear();
    auto parsed = json::parse(reply.body());
    for (const auto& name : parsed.at("invalidated_operations").as_array()) {
      ops->push_back(text_of(name));
    }
  }
  return reply;
}

std::string changed(const Ops& ops) {
  json::array names;
  for (const auto& name : ops) names.emplace_back(name);
  return json::serialize(json::object{{"operations", names}, {"type", "operations_changed"}});
}

Ops operations_of(const std::string& frame) {
  auto message = json::parse(frame).as_object();
  EXPECT_EQ(message.at("type"), "operations_changed") << frame;
  Ops ops;
  for (const auto& name : message.at("operations").as_array()) ops.push_back(text_of(name));
  return ops;
}

// T1 (the host), T2 at Centro, T3 at Norte: one shop, each signed in.
struct Shop {
  RunningBackend backend;
  Terminal t1, t2, t3;
  Terminal off;  // inactive

  Shop() {
    const json::object init = shop_init_body();
    auto host = data_of(post("/api/init", init, {})).as_object();
    for (int i = 0; i < 3000; ++i) {
      auto state = data_of(http_request(kApiPort, http::verb::get, "/api/bootstrap/state")).as_object();
      if (state.at("phase") == "login") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    t1 = {text_of(host.at("terminal_id")), text_of(host.at("api_key")), "Centro", {}};
    t1.session = sign_in(t1.id, t1.key);
    data_of(write(t1, "locations/create", json::object{{"location_name", "Norte"}}));
    t2 = created("Caja 2", "Centro", true);
    t3 = created("Caja 3", "Norte", true);
    off = created("Caja 4", "Centro", false);
    // A write invalidates the reads the backend has seen touch its tables.
    data_of(write(t1, "terminals/list", json::object{}));
    data_of(write(t1, "locations/list", json::object{}));
  }

  Terminal created(const std::string& name, const std::string& location, bool active) {
    auto row = data_of(write(t1, "terminals/create",
                             json::object{{"terminal_name", name}, {"location_name", location}, {"is_active", active}}))
                   .as_object();
    Terminal t{text_of(row.at("terminal_id")), text_of(row.at("api_key")), location, {}};
    if (active) t.session = sign_in(t.id, t.key);
    return t;
  }

  // A write as T2 that every other realtime socket hears of.
  Response rename(const Terminal& by, const std::string& name, Ops* ops = nullptr,
                  const std::string& id = operation_id()) {
    return write(by, "terminals/update",
                 json::object{{"location_name", by.location}, {"terminal_id", by.id}, {"terminal_name", name}}, ops,
                 id);
  }

  std::string log() { return backend.process.read_stdout() + backend.process.read_stderr(); }

  void expect_no_key_logged() {
    std::string text = log();
    for (const auto* t : {&t1, &t2, &t3, &off}) EXPECT_EQ(text.find(t->key), std::string::npos) << t->key;
  }
};

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

Response upgrade_request(const std::string& target) {
  return http_request(kApiPort, http::verb::get, target,
                      {{"Connection", "Upgrade"},
                       {"Upgrade", "websocket"},
                       {"Sec-WebSocket-Version", "13"},
                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
}

TEST(BackendRealtime, AWriteReachesTheShopsOtherTerminalsOnce) {
  Shop shop;
  struct Refusal {
    std::string query;
    unsigned status;
    std::string message;
  };
  const std::string id = "terminal_id=" + shop.t2.id;
  const std::string key = "&api_key=" + shop.t2.key;
  const Refusal refusals[] = {
      {id + "&api_key=WRONG&capability=realtime", 401, "terminal websocket credentials are invalid"},
      {"terminal_id=" + shop.off.id + "&api_key=" + shop.off.key + "&capability=realtime", 403, "终端已停用"},
      {id + key + "&capability=REALTIME", 400, "请求参数无效"},
      {id + key, 400, "请求参数无效"},
      {id + key + "&capability=realtime&x=1", 400, "请求参数无效"},
      {"terminal_id=%20%20" + key + "&capability=realtime", 400, "terminal_id and api_key are required"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.query);
    auto answer = upgrade_request("/ws?" + r.query);
    EXPECT_EQ(answer.result_int(), r.status) << answer.body();
    EXPECT_EQ(text_of(json::parse(answer.body()).at("error").at("message")), r.message);
  }

  WebSocketClient ws1(kApiPort, shop.t1.query());
  // Connecting T3 stamps it and tells T1.
  WebSocketClient ws3(kApiPort, shop.t3.query());
  EXPECT_FALSE(operations_of(ws1.read()).empty());
  auto rows = data_of(write(shop.t1, "terminals/list", json::object{})).as_array();
  for (const auto& row : rows) {
    if (text_of(row.at("terminal_id")) != shop.t3.id) continue;
    EXPECT_TRUE(std::regex_match(text_of(row.at("last_online_at")),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
        << row.at("last_online_at");
  }
  WebSocketClient ws2(kApiPort, shop.t2.query());
  EXPECT_FALSE(operations_of(ws1.read()).empty());
  EXPECT_FALSE(operations_of(ws3.read()).empty());

  Ops ops;
  const std::string update_id = operation_id();
  data_of(shop.rename(shop.t2, "Caja dos", &ops, update_id));
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ws1.read(), changed(ops));
  EXPECT_EQ(ws3.read(), changed(ops));

  // A read, a refused write and a replay send nothing: T1's next frame is
  // the next write's, and T2 heard nothing of its own writes.
  data_of(write(shop.t2, "terminals/list", json::object{}));
  EXPECT_EQ(write(shop.t2, "terminals/update", json::object{{"terminal_id", shop.t2.id}}).result_int(), 400u);
  EXPECT_EQ(shop.rename(shop.t2, "Caja dos", nullptr, update_id).result_int(), 200u);
  // Pages' frames are dropped and keep the socket open; a ping is answered.
  ws1.write("hello");
  ws1.write_binary(std::string("\x00\x01\x02", 3));
  ws1.ping();
  Ops next;
  data_of(shop.rename(shop.t2, "Caja 2", &next));
  EXPECT_EQ(ws1.read(), changed(next));
  EXPECT_EQ(ws3.read(), changed(next));
  Ops from_t1;
  data_of(shop.rename(shop.t1, "Caja uno", &from_t1));
  ASSERT_FALSE(from_t1.empty());
  EXPECT_EQ(ws2.read(), changed(from_t1));
  EXPECT_EQ(ws3.read(), changed(from_t1));
  data_of(shop.rename(shop.t2, "Caja dos", &next));
  EXPECT_EQ(ws1.read(), changed(next));
  EXPECT_EQ(ws3.read(), changed(next));
  EXPECT_GE(ws1.pongs(), 1u);

  // A message over 64 KiB closes the socket with 1009.
  ws3.write(std::string(70'000, 'x'));
  boost::system::error_code ended;
  ws3.read(ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(ws3.close_code(), 1009u);
  shop.expect_no_key_logged();
}

TEST(BackendRealtime, ResetSocketsLeaveNothingBehind) {
  // Hundreds of opens of one terminal at once, each kept while it lives.
  Environment many({{"VELMORA_WS_OPEN_BURST", "100000"}, {"VELMORA_WS_PER_TERMINAL", "100000"}});
  Shop shop;
  // T1's own connections: their stamps reach no socket of T1.
  WebSocketClient live(kApiPort, shop.t1.query());
  auto churn = [&](int count) {
    for (int i = 0; i < count; ++i) {
      WebSocketClient gone(kApiPort, shop.t1.query());
      gone.reset();
    }
  };
  churn(50);
  long before = rss_kib(shop.backend.process.pid());
  churn(500);
  Ops ops;
  auto start = std::chrono::steady_clock::now();
  data_of(shop.rename(shop.t2, "Caja dos", &ops));
  EXPECT_EQ(live.read(), changed(ops));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  long after = rss_kib(shop.backend.process.pid());
  EXPECT_LT(after - before, 5 * 1024) << before << " KiB before, " << after << " KiB after";
}

// Whether a reading socket's frames carry the writes (made by several
// clients at once, so in no known order): one frame per write with its list;
// or, where the socket fell behind, fewer frames, each a written list or a
// sorted union of written lists.
bool frames_cover(std::vector<Ops> frames, std::vector<Ops> writes) {
  std::sort(frames.begin(), frames.end());
  std::sort(writes.begin(), writes.end());
  if (frames == writes) return true;
  if (frames.empty() || frames.size() >= writes.size()) return false;
  std::set<std::string> written;
  for (const auto& w : writes) written.insert(w.begin(), w.end());
  return std::all_of(frames.begin(), frames.end(), [&](const Ops& frame) {
    std::set<std::string> names(frame.begin(), frame.end());
    bool is_list = std::binary_search(writes.begin(), writes.end(), frame);
    bool is_union = std::is_sorted(frame.begin(), frame.end()) && names.size() == frame.size() &&
                    std::includes(written.begin(), written.end(), names.begin(), names.end());
    return is_list || is_union;
  });
}

TEST(BackendRealtime, StalledSubscriberIsCutOffWhileOthersGetEveryChange) {
  Shop shop;
  WebSocketClient stalled(kApiPort, shop.t3.query(), 4096);
  WebSocketClient reading(kApiPort, shop.t1.query());
  std::mutex lock;
  std::vector<Ops> frames;
  std::atomic<bool> stop = false;
  std::thread reader([&] {
    while (!stop) {
      auto ops = operations_of(reading.read());
      std::lock_guard guard(lock);
      frames.push_back(std::move(ops));
    }
  });
  long before = rss_kib(shop.backend.process.pid());
  // Four clients write at once (two rename a terminal, two update a
  // location) until the stalled socket is cut off. How much its kernel
  // buffers take first varies, so no fixed count of writes is sure to do it.
  std::vector<Ops> writes;
  std::atomic<int> refused = 0, finished = 0;
  std::atomic<bool> dropped = false;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 5000 && !dropped; ++i) {
        Ops ops;
        auto reply = w % 2 == 0 ? shop.rename(shop.t2, "Caja " + std::to_string(i), &ops)
                                : write(shop.t2, "locations/update",
                                        json::object{{"location_name", "Norte"}, {"is_active", true}}, &ops);
        if (reply.result_int() != 200) ++refused;
        std::lock_guard guard(lock);
        writes.push_back(std::move(ops));
      }
      ++finished;
    });
  }
  std::string log;
  while (finished < 4) {
    log = shop.log();  // also keeps the log pipe drained
    if (log.find("realtime subscriber dropped") != std::string::npos) dropped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(refused, 0);
  bool covered = false;
  for (int wait = 0; wait < 500 && !covered; ++wait) {
    {
      std::lock_guard guard(lock);
      covered = frames_cover(frames, writes);
    }
    if (!covered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(covered) << frames.size() << " frames for " << writes.size() << " writes";
  stop = true;
  data_of(shop.rename(shop.t2, "Caja 2"));  // one more frame ends the reader
  reader.join();
  long after = rss_kib(shop.backend.process.pid());
  EXPECT_LT(after - before, 50 * 1024) << before << " KiB before, " << after << " KiB after";
  ASSERT_TRUE(dropped) << writes.size() << " writes did not cut the stalled socket off";
  auto at = log.find("realtime subscriber dropped");
  EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(shop.t3.id), std::string::npos);

  // The stalled socket gets what was pending, then 1013. Its tiny receive
  // buffer sat at a zero window while the writes ran, and the kernel may not
  // announce the space a read frees before its next window probe, which backs
  // off to many seconds: a ping before each read carries the open window.
  boost::system::error_code ended;
  std::size_t pending = 0;
  while (!ended) {
    stalled.ping(ended);
    auto frame = stalled.read(ended);
    if (!ended) {
      EXPECT_FALSE(operations_of(frame).empty());
      ++pending;
    }
  }
  EXPECT_GT(pending, 0u);
  EXPECT_EQ(stalled.close_code(), 1013u);

  WebSocketClient again(kApiPort, shop.t3.query());
  Ops ops;
  data_of(shop.rename(shop.t2, "Caja dos", &ops));
  EXPECT_EQ(again.read(), changed(ops));
  shop.expect_no_key_logged();
}

TEST(BackendRealtime, AWriteThatEndsATerminalsCredentialsClosesItsChannels) {
  Shop shop;
  struct Case {
    const char* name;
    const Terminal* writer;
    const Terminal* ended;
    std::string action;
    json::object body;
  } cases[] = {
      {"delete", &shop.t2, &shop.t3, "terminals/delete",
       json::object{{"location_name", shop.t3.location}, {"terminal_id", shop.t3.id}}},
      {"unbind gives a new key", &shop.t1, &shop.t2, "terminals/unbind", json::object{{"terminal_id", shop.t2.id}}},
  };
  // T1's socket hears the others' writes and stays open throughout.
  WebSocketClient staying(kApiPort, shop.t1.query());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketClient realtime(kApiPort, c.ended->query());
    WebSocketClient print(kApiPort, c.ended->query("print"));
    Ops ops;
    data_of(write(*c.writer, c.action, c.body, &ops));
    if (c.writer != &shop.t1) {
      // After the stamps of the two upgrades, the write.
      std::string frame;
      for (int frames = 0; frames < 4 && frame != changed(ops); ++frames) frame = staying.read();
      EXPECT_EQ(frame, changed(ops));
    }
    for (auto* ws : {&realtime, &print}) {
      // What was pending when the write committed may come first; then the close.
      boost::system::error_code ended;
      for (int frames = 0; frames < 3 && !ended; ++frames) ws->read(ended);
      EXPECT_TRUE(ended);
      EXPECT_EQ(ws->close_code(), 1008u);
    }
    EXPECT_EQ(upgrade_request(c.ended->query()).result_int(), 401u);
  }
}

// One till's id and key, as every till's pages carry them: past a few
// channels its oldest give way, past a burst of opens the next are refused
// (after a pause, closing) before any database work; the other tills go on.
TEST(BackendRealtime, OneTerminalsKeyHoldsAFewChannelsAndOpensAtABoundedRate) {
  struct Case {
    const char* per_terminal;
    const char* burst;
    int held;      // T3's sockets opened and kept
    int churned;   // T2's opens after them, each closed at once
    int replaced;  // T3's first sockets closed for the later ones
    int refused;   // T2's opens refused for their rate
  } cases[] = {
      {"4", "8", 6, 10, 2, 2},
      {"2", "5", 5, 7, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.per_terminal);
    Environment bounds({{"VELMORA_WS_PER_TERMINAL", c.per_terminal},
                        {"VELMORA_WS_OPEN_BURST", c.burst},
                        {"VELMORA_WS_OPENS_PER_MINUTE", "1"}});
    Shop shop;
    std::vector<std::unique_ptr<WebSocketClient>> held;
    for (int i = 0; i < c.held; ++i) held.push_back(std::make_unique<WebSocketClient>(kApiPort, shop.t3.query()));
    for (int i = 0; i < c.replaced; ++i) {
      boost::system::error_code ended;
      held[i]->read(ended);
      EXPECT_TRUE(ended) << i;
      EXPECT_EQ(held[i]->close_code(), 4000u) << i;
    }
    int refused = 0;
    for (int i = 0; i < c.churned; ++i) {
      auto reply = upgrade_request(shop.t2.query());
      if (reply.result_int() == 429) {
        ++refused;
        EXPECT_EQ(reply[http::field::retry_after], "5");
        EXPECT_FALSE(reply.keep_alive());
      } else {
        EXPECT_EQ(reply.result_int(), 101u) << reply.body();
      }
    }
    EXPECT_EQ(refused, c.refused);
    // T3's channels left hear T2's stamps; T1 still sells and opens its own.
    for (int i = c.replaced; i < c.held; ++i) EXPECT_FALSE(operations_of(held[i]->read()).empty()) << i;
    WebSocketClient t1(kApiPort, shop.t1.query());
    Ops ops;
    data_of(shop.rename(shop.t2, "Caja dos", &ops));
    EXPECT_EQ(t1.read(), changed(ops));
    EXPECT_NE(shop.log().find("terminal websocket open refused"), std::string::npos);
    EXPECT_NE(shop.log().find("terminal websocket replaced by a newer one of its terminal"), std::string::npos);
    shop.expect_no_key_logged();
  }
}

// An upgrade the protocol refuses gets 400 before any credential check: a
// Sec-WebSocket-Key that is not 16 bytes in Base64, a key or a version given twice.
TEST(BackendRealtime, AnUpgradeTheProtocolRefusesGetsBadRequest) {
  Shop shop;
  const std::string good_key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string version = "Sec-WebSocket-Version: 13\r\n";
  const struct Case {
    const char* name;
    std::string fields;
    unsigned status;
  } cases[] = {
      {"as the protocol has it", good_key + version, 101},
      {"a key of 15 bytes", "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA\r\n" + version, 400},
      {"a key of 17 bytes", "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAAA=\r\n" + version, 400},
      {"a key not in Base64", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=!\r\n" + version, 400},
      {"two keys", good_key + good_key + version, 400},
      {"two versions", good_key + version + version, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(kApiPort);
    ASSERT_TRUE(client.send("GET " + shop.t1.query() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                            "Upgrade: websocket\r\n" + c.fields + "\r\n"));
    auto answer = client.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result_int(), c.status) << answer->body();
  }
}

// A till that reopens its channel writes its last online time once in a
// while, not at every open: its other tills hear one stamp, then the next write.
TEST(BackendRealtime, ReopensOfATerminalStampItsLastOnlineTimeAtABoundedRate) {
  Shop shop;
  WebSocketClient ws1(kApiPort, shop.t1.query());
  { WebSocketClient first(kApiPort, shop.t2.query()); }
  EXPECT_FALSE(operations_of(ws1.read()).empty());
  for (int i = 0; i < 4; ++i) {
    WebSocketClient again(kApiPort, shop.t2.query(i % 2 ? "print" : "realtime"));
  }
  Ops ops;
  data_of(shop.rename(shop.t2, "Caja dos", &ops));
  EXPECT_EQ(ws1.read(), changed(ops));
}

// Opens that name no terminal spend one budget in all, however many ids
// and keys they make up: past it they are refused before any database
// work, while a till whose key passed before still opens.
TEST(BackendRealtime, OpensOfMadeUpTerminalsAreBoundedInAll) {
  Shop shop;
  { WebSocketClient till(kApiPort, shop.t1.query()); }
  // All at once: a refusal held is answered after a pause.
  std::vector<std::unique_ptr<RawClient>> opens;
  for (int i = 0; i < 200; ++i) {
    opens.push_back(std::make_unique<RawClient>(kApiPort));
    ASSERT_TRUE(opens.back()->send("GET /ws?terminal_id=X" + std::to_string(i) + "&api_key=K" + std::to_string(i) +
                                   "&capability=realtime HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                                   "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
  }
  std::map<unsigned, int> answers;
  for (auto& open : opens) {
    auto reply = open->read_response();
    ASSERT_TRUE(reply);
    ++answers[reply->result_int()];
    if (reply->result_int() == 429) {
      EXPECT_EQ(reply->body(), "too many failed WebSocket opens");
    }
  }
  EXPECT_GT(answers[429], 0);
  EXPECT_GE(answers[401], 64);
  EXPECT_EQ(answers[401] + answers[429], 200);
  WebSocketClient till(kApiPort, shop.t1.query());
  Ops ops;
  data_of(shop.rename(shop.t2, "Caja dos", &ops));
  EXPECT_EQ(till.read(), changed(ops));
}

// Upgraded channels are bounded on their own: they take no room from the
// HTTP connections, whose kept-alive ones stay beside newcomers.
TEST(BackendRealtime, HeldChannelsTakeNoRoomFromTheConnectionCap) {
  Environment cap({{"VELMORA_HTTP_MAX_CONNECTIONS", "8"}});
  Shop shop;
  std::vector<std::unique_ptr<WebSocketClient>> held;
  for (const auto* t : {&shop.t1, &shop.t2, &shop.t3}) {
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<WebSocketClient>(kApiPort, t->query()));
  }
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  RawClient kept(kApiPort);
  ASSERT_TRUE(kept.send(health));
  auto first = kept.read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->result_int(), 200u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(http_request(kApiPort, http::verb::get, "/health").result_int(), 200u) << i;
  ASSERT_TRUE(kept.send(health));
  auto again = kept.read_response();
  ASSERT_TRUE(again) << "the kept-alive connection was closed for room";
  EXPECT_EQ(again->result_int(), 200u);
}

TEST(BackendRealtime, ClosingStandardInputSendsGoingAwayToEverySocket) {
  Shop shop;
  WebSocketClient realtime(kApiPort, shop.t1.query());
  WebSocketClient print(kApiPort, shop.t2.query("print"));
  EXPECT_FALSE(operations_of(realtime.read()).empty());  // T2's stamp
  shop.backend.process.close_stdin();
  for (auto* ws : {&realtime, &print}) {
    boost::system::error_code ended;
    ws->read(ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(ws->close_code(), 1001u);
  }
  EXPECT_EQ(shop.backend.process.wait_exit(), 0);
}

}  // namespace
}  // namespace velmora::testing
