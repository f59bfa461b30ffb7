// A client without credentials that holds the whole connection table does
// not lock the tills out.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned short kApiPort = 41888;
constexpr const char* kVersion = "0.1.0";  // app_version of the fixture's start-up line
constexpr std::size_t kTable = 24;
constexpr auto kIdleLimit = 1500ms;

// How the connections are held.
enum class Form {
  Idle,          // connected, nothing sent
  DribbledHead,  // a request head, one byte at a time
  KeptAlive,     // a request, then the next one shortly before the idle limit
  SlowBody,      // a 2 MiB body, one byte at a time
  UnreadReplies, // a long run of requests in one go, no reply ever read
  FreshHeads,    // a partial request head, the connection reopened every 0.7 s
};

// Connections of the unread-replies form: more than the table holds.
constexpr std::size_t kUnreadHolders = 300;
// Requests each of them sends at once; with a small receive buffer their
// replies outgrow what the sockets take.
constexpr std::size_t kPipelined = 600;

// Holds `count` connections in one form on a thread of its own, opening a
// new one for each the backend closes.
class TableHolder {
 public:
  TableHolder(Form form, std::size_t count) : form_(form), slots_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~TableHolder() {
    stop_ = true;
    thread_.join();
  }
  // Connections opened so far, reopened ones included.
  std::size_t opened() const { return opened_.load(); }

 private:
  struct Slot {
    std::unique_ptr<RawClient> client;
    Clock::time_point next;
    std::size_t sent = 0;
  };

  void open(Slot& slot, Clock::time_point now) {
    try {
      slot.client = std::make_unique<RawClient>(kApiPort);
    } catch (const std::exception&) {
      return;
    }
    ++opened_;
    slot.sent = 0;
    switch (form_) {
      case Form::Idle:
        break;
      case Form::DribbledHead:
        slot.client->send("GET /health HTTP/1.1\r\n");
        break;
      case Form::KeptAlive:
        slot.client->send(request_head("GET /health"));
        break;
      case Form::SlowBody:
        slot.client->send(request_head("POST /api/init", "Content-Length: 2097152\r\n"));
        break;
      case Form::FreshHeads:
        slot.client->send("GET /health HTTP/1.1\r\nHo");
        break;
      case Form::UnreadReplies: {
        int small = 4096;
        ::setsockopt(slot.client->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::string run;
        for (std::size_t i = 0; i < kPipelined; ++i) run += request_head("GET /health");
        slot.client->send(run);
        break;
      }
    }
    slot.next = now + pace();
  }

  Clock::duration pace() const {
    return form_ == Form::KeptAlive ? kIdleLimit * 8 / 10 : form_ == Form::FreshHeads ? 700ms : 250ms;
  }

  void step(Slot& slot, Clock::time_point now) {
    static const std::string padding = "X-Pad: 1\r\n";
    if (now < slot.next) return;
    switch (form_) {
      case Form::Idle:
        break;
      case Form::DribbledHead:
        slot.client->send(std::string(1, padding[slot.sent++ % padding.size()]));
        break;
      case Form::KeptAlive:
        slot.client->send(request_head("GET /health"));
        break;
      case Form::SlowBody:
        slot.client->send(" ");
        break;
      case Form::UnreadReplies:
        break;
      case Form::FreshHeads:
        slot.client.reset();
        return;
    }
    slot.next = now + pace();
  }

  void run() {
    while (!stop_) {
      auto now = Clock::now();
      for (auto& slot : slots_) {
        if (!slot.client) {
          open(slot, now);
          continue;
        }
        if (form_ == Form::UnreadReplies) {
          // Never read: only the end of the connection is looked for.
          pollfd ended{slot.client->fd(), POLLRDHUP, 0};
          if (::poll(&ended, 1, 0) > 0) slot.client.reset();
          continue;
        }
        pollfd ready{slot.client->fd(), POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0) {
          char sink[4096];
          if (::recv(slot.client->fd(), sink, sizeof sink, 0) <= 0) {
            slot.client.reset();
            continue;
          }
        }
        step(slot, now);
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  const Form form_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

// One request on a new connection, answered within a second.
struct Probe {
  unsigned status = 0;
  Clock::duration took{};
};

Probe probe(const std::string& request) {
  auto start = Clock::now();
  Probe result;
  try {
    RawClient client(kApiPort);
    client.send(request);
    if (auto answer = client.read_response(1s)) result.status = answer->result_int();
  } catch (const std::exception&) {
  }
  result.took = Clock::now() - start;
  return result;
}

// The header lines of a till signed in as the new shop's admin.
std::string signed_in_till() {
  auto headers = signed_in_till_headers(kApiPort, kVersion);
  if (!headers) ADD_FAILURE() << "no sign-in";
  return headers.value_or(std::string());
}

TEST(BackendConnections, ATillIsServedWhileAClientHoldsTheWholeTable) {
  const std::string table = std::to_string(kTable);
  const std::string idle = std::to_string(kIdleLimit.count());
  Environment env({{"VELMORA_HTTP_MAX_CONNECTIONS", table.c_str()}, {"VELMORA_HTTP_IDLE_TIMEOUT_MS", idle.c_str()}});
  RunningBackend backend;
  std::string read_headers = signed_in_till();
  ASSERT_FALSE(HasFailure()) << "no sign-in";
  read_headers += "Content-Length: 2\r\n";
  const std::string signed_in_read = request_head("POST /api/locations/list", read_headers) + "{}";
  const std::string health = request_head("GET /health");

  const struct {
    const char* name;
    Form form;
    std::size_t held;
  } forms[] = {{"idle", Form::Idle, kTable},
               {"dribbled head", Form::DribbledHead, kTable},
               {"kept alive", Form::KeptAlive, kTable},
               {"slow body", Form::SlowBody, kTable},
               {"unread replies", Form::UnreadReplies, kUnreadHolders}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    TableHolder holder(f.form, f.held);
    for (int i = 0; i < 500 && holder.opened() < f.held; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(holder.opened(), f.held);
    std::this_thread::sleep_for(300ms);
    for (int round = 0; round < 5; ++round) {
      for (const std::string* request : {&health, &signed_in_read}) {
        Probe answer = probe(*request);
        EXPECT_EQ(answer.status, 200u) << "round " << round << ": " << request->substr(0, request->find('\r'));
        EXPECT_LT(answer.took, 1s);
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  // The table was full: room was made for the probes.
  std::string logged;
  for (int i = 0; i < 100 && logged.find("connection limit reached") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    logged = backend.process.read_stdout();
  }
  EXPECT_NE(logged.find("connection limit reached"), std::string::npos);
}

// Peers that connect and send nothing are not taken in while they are
// silent: a full table of them neither has one closed for a till's fresh
// request nor keeps it waiting, and one of them that speaks late is answered.
TEST(BackendConnections, PeersThatConnectAndSendNothingLeaveTheTableToTheTills) {
  const std::string table = std::to_string(kTable);
  Environment env({{"VELMORA_HTTP_MAX_CONNECTIONS", table.c_str()}});
  RunningBackend backend;
  constexpr std::size_t kSilent = kTable * 4;
  std::vector<std::unique_ptr<RawClient>> silent;
  const auto opened = Clock::now();
  for (std::size_t i = 0; i < kSilent; ++i) silent.push_back(std::make_unique<RawClient>(kApiPort));
  // Past the age at which the listener closes a silent connection at the cap.
  std::this_thread::sleep_for(400ms);
  const std::string health = request_head("GET /health");
  for (int round = 0; round < 3; ++round) EXPECT_EQ(probe(health).status, 200u) << "round " << round;
  silent.back()->send(health);
  auto late = silent.back()->read_response(2s);
  EXPECT_TRUE(late && late->result_int() == 200) << "a silent peer that spoke late";
  silent.pop_back();
  std::size_t closed = 0;
  for (auto& peer : silent) {
    pollfd ended{peer->fd(), POLLIN | POLLRDHUP, 0};
    if (::poll(&ended, 1, 0) > 0) ++closed;
  }
  // The kernel hands them over a second after they connected, at the earliest.
  if (Clock::now() - opened > 900ms) GTEST_SKIP() << "the machine was too slow to look in time";
  EXPECT_EQ(closed, 0u);
}

constexpr const char* kImportUpload = "POST /api/items/import/raw-preview?file_name=lista.csv";

// A body that stops is ended at the request limit on every route that reads
// one, whatever its own limit lets the whole take (a photo 2.5 times the
// request limit, an import upload hours), with its connection.
TEST(BackendConnections, ABodyThatStopsIsEndedWithItsConnection) {
  constexpr auto kRequestLimit = 4s;
  Environment env({{"VELMORA_HTTP_REQUEST_TIMEOUT_MS", "4000"}});
  RunningBackend backend;
  const std::string till = signed_in_till();
  const std::string mebibyte(1 << 20, 'x');
  const struct {
    const char* name;
    std::string head;
  } cases[] = {
      {"photo", request_head("POST /api/open-orders/photo", till + "Content-Length: 5242880\r\n")},
      {"photo without credentials", request_head("POST /api/open-orders/photo", "Content-Length: 5242880\r\n")},
      {"import upload", request_head(kImportUpload, till + "Content-Length: 104857600\r\n")},
      {"certificate import", request_head("POST /api/desktop/fiscal/certificate/import", "Content-Length: 2097152\r\n")},
      {"action", request_head("POST /api/locations/list", till + "Content-Length: 2097152\r\n")},
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<RawClient>(kApiPort));
    EXPECT_TRUE(clients.back()->send(c.head + mebibyte)) << c.name;
  }
  // The limit, the deadline timer's step (at most a second) and some slack;
  // a photo's whole request would last 10 s.
  const auto ended_by = Clock::now() + kRequestLimit + 3s;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ended_by - Clock::now());
    EXPECT_TRUE(clients[i]->closed_by_server(std::max(left, 1ms)));
  }
}

// The till's header lines with one header's value replaced.
std::string with_header(const std::string& lines, const std::string& name, const std::string& value) {
  const std::size_t at = lines.find(name + ": ");
  if (at == std::string::npos) return lines + name + ": " + value + "\r\n";
  const std::size_t end = lines.find("\r\n", at);
  return lines.substr(0, at) + name + ": " + value + lines.substr(end);
}

// A route that needs credentials answers a request without valid ones from
// its head, without waiting for its body, as it answers the whole request,
// and ends the connection; with valid ones it reads the body that follows.
TEST(BackendConnections, ARouteThatNeedsCredentialsAnswersWithoutThemFromTheHead) {
  RunningBackend backend;
  const std::string till = signed_in_till();
  ASSERT_FALSE(HasFailure()) << "no sign-in";
  const std::string version = std::string("X-Velmora-Client-Version: ") + kVersion + "\r\n";
  // A body the route takes: without valid credentials it is never looked at.
  const std::string query = R"({"keyword":null,"status":null,"sort_by":"created_at","sort_order":"desc"})";
  const struct {
    const char* name;
    const char* target;
    std::string headers;
    std::string body = "{}";
  } cases[] = {
      {"photo without anything", "POST /api/open-orders/photo", ""},
      {"photo without a terminal", "POST /api/open-orders/photo", version},
      {"photo with a session that is not one", "POST /api/open-orders/photo",
       with_header(till, "X-Session-Token", "0123456789abcdef0123456789abcdef")},
      {"action with a wrong key", "POST /api/locations/list", with_header(till, "X-API-Key", "WRONG")},
      {"sign-in with a wrong key", "POST /api/auth/login", with_header(till, "X-API-Key", "WRONG")},
      {"client log without a terminal", "POST /api/client-log", version,
       R"({"event":"page","path":"/","detail":null})"},
      {"export without a session", "POST /api/gift-cards/export", with_header(till, "X-Session-Token", "none"),
       query},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient whole;
    whole.send(request_head(c.target, c.headers + "Content-Length: " + std::to_string(c.body.size()) + "\r\n") +
               c.body);
    auto expected = whole.read_response(5s);
    ASSERT_TRUE(expected) << "no answer to the whole request";
    EXPECT_GE(expected->result_int(), 400u);
    RawClient head_only;
    head_only.send(request_head(c.target, c.headers + "Content-Length: 1048576\r\n"));
    auto answer = head_only.read_response(3s);
    ASSERT_TRUE(answer) << "no answer from the head";
    EXPECT_EQ(answer->result_int(), expected->result_int());
    EXPECT_EQ(answer->body(), expected->body());
    EXPECT_EQ((*answer)[http::field::connection], "close");
    EXPECT_TRUE(head_only.closed_by_server(3s));
  }
  // Valid credentials: the body is read once it comes.
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);
  RawClient photo;
  photo.send(request_head("POST /api/open-orders/photo", till + "Content-Length: 22\r\n"));
  EXPECT_EQ(photo.wait(300ms), RawClient::Wait::Silent);
  photo.send(jpeg);
  auto stored = photo.read_response(5s);
  ASSERT_TRUE(stored) << "no answer to the photo";
  EXPECT_EQ(stored->result_int(), 200u) << stored->body();
}

// Look-ups of a terminal by its credentials (every credentials check starts
// with one) in the statement log after `from`, which moves to its end.
std::size_t credential_reads(const std::filesystem::path& log, std::uintmax_t& from) {
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::size_t reads = 0;
  for (std::string line; std::getline(in, line);) {
    reads += line.rfind("SQL ", 0) == 0 && line.find("FROM terminals WHERE terminal_id = ?1 AND api_key = ?2") !=
                                               std::string::npos;
  }
  from = std::filesystem::file_size(log);
  return reads;
}

// A request whose body comes after its head has its credentials read once,
// from the head, as in one piece, on every kind of route that checks them
// there, with the same answer; a body that comes more than a second after
// its head has them read again, so a sign-out meanwhile holds.
TEST(BackendConnections, ARequestCheckedFromItsHeadReadsItsCredentialsOnce) {
  TempDir logs;
  const auto log = logs.path / "statements.log";
  Environment env({{"VELMORA_STATEMENT_LOG", log.c_str()}});
  RunningBackend backend;
  const std::string till = signed_in_till();
  ASSERT_FALSE(HasFailure()) << "no sign-in";
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);
  int sent = 0;
  struct Case {
    const char* name;
    const char* target;
    std::string body;
    bool recorded = false;  // a new operation id and terminal name each time
  };
  // One piece, then the head and 100 ms later the body: the same status and reads.
  auto compare = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    std::uintmax_t from = std::filesystem::file_size(log);
    int status[2] = {0, 0};
    std::size_t reads[2] = {0, 0};
    for (int apart = 0; apart < 2; ++apart) {
      std::string headers = till;
      std::string body = c.body;
      if (c.recorded) {
        const std::string n = std::to_string(++sent);
        headers += "X-Operation-ID: 4ead" + std::string(28 - n.size(), '0') + n + "\r\n";
        body = R"({"terminal_name":"Caja )" + n + R"(","location_name":"Centro"})";
      }
      const std::string head = request_head(c.target, headers + "Content-Length: " + std::to_string(body.size()) + "\r\n");
      RawClient client;
      if (apart) {
        client.send(head);
        EXPECT_EQ(client.wait(100ms), RawClient::Wait::Silent);
        client.send(body);
      } else {
        client.send(head + body);
      }
      auto answer = client.read_response(5s);
      ASSERT_TRUE(answer) << "no answer";
      status[apart] = static_cast<int>(answer->result_int());
      reads[apart] = credential_reads(log, from);
    }
    EXPECT_EQ(status[0], 200);
    EXPECT_EQ(status[1], status[0]);
    EXPECT_GE(reads[0], 1u);
    EXPECT_EQ(reads[1], reads[0]);
  };
  const std::string gift_cards = R"({"keyword":null,"status":null,"sort_by":"created_at","sort_order":"desc"})";
  for (const Case& c : {Case{"session read action", "POST /api/locations/list", "{}"},
                        Case{"recorded write action", "POST /api/terminals/create", "", true},
                        Case{"terminal action", "POST /api/auth/accounts", "{}"},
                        Case{"client log", "POST /api/client-log", R"({"event":"page","path":"/","detail":null})"},
                        Case{"photo", "POST /api/open-orders/photo", jpeg},
                        Case{"export", "POST /api/gift-cards/export", gift_cards}}) {
    compare(c);
  }
  {
    SCOPED_TRACE("signed out between head and body");
    RawClient late;
    late.send(request_head("POST /api/locations/list", till + "Content-Length: 2\r\n"));
    std::this_thread::sleep_for(1300ms);
    RawClient out;
    out.send(request_head("POST /api/auth/logout", till + "Content-Length: 2\r\n") + "{}");
    auto signed_out = out.read_response(5s);
    ASSERT_TRUE(signed_out) << "no answer to the sign-out";
    EXPECT_EQ(signed_out->result_int(), 200u) << signed_out->body();
    late.send("{}");
    auto refused = late.read_response(5s);
    ASSERT_TRUE(refused) << "no answer";
    EXPECT_EQ(refused->result_int(), 401u) << refused->body();
  }
  // Last: a sign-in ends the session the cases above used.
  compare(Case{"sign-in", "POST /api/auth/login", R"({"account":"admin","password":"97531864"})"});
}

// One request in one piece on a new connection, its answer parsed; null
// (and a failure) unless it succeeds.
json::value call(const std::string& target, const std::string& headers, const std::string& body) {
  RawClient client;
  client.send(request_head("POST " + target, headers + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
              body);
  auto answer = client.read_response(5s);
  if (!answer) {
    ADD_FAILURE() << "no answer to " << target;
    return nullptr;
  }
  if (answer->result_int() != 200) {
    ADD_FAILURE() << target << ": " << answer->body();
    return nullptr;
  }
  return json::parse(answer->body());
}

std::string operation_header() {
  static int sent = 0;
  const std::string n = std::to_string(++sent);
  return "X-Operation-ID: 7e0c" + std::string(28 - n.size(), '0') + n + "\r\n";
}

// A revocation that commits between a request's head and its body refuses
// the body, however soon after the head it comes: a sign-out, the worker
// turned off or demoted, the terminal's key changed or the terminal gone.
// The body would make a new worker.
TEST(BackendConnections, ABodyAfterARevocationIsRefusedHoweverSoonItComes) {
  RunningBackend backend;
  const std::string admin = signed_in_till();
  ASSERT_FALSE(HasFailure()) << "no sign-in";
  const std::string version = std::string("X-Velmora-Client-Version: ") + kVersion + "\r\n";
  enum class By { Itself, Admin };
  const struct {
    const char* name;
    const char* role;
    const char* made;  // the role of the worker the held body makes
    By by;
    const char* revoking;  // %w the victim's worker id, %t its terminal id
    const char* body;
    unsigned refused;
  } cases[] = {
      {"signed out", "ADMIN", "ADMIN", By::Itself, "/api/auth/logout", "{}", 401},
      {"worker turned off", "ADMIN", "ADMIN", By::Admin, "/api/workers/update", R"({"worker_id":%w,"is_active":false})", 401},
      {"admin demoted", "ADMIN", "ADMIN", By::Admin, "/api/workers/update", R"({"worker_id":%w,"role":"WORKER"})", 403},
      {"manager demoted", "MANAGER", "WORKER", By::Admin, "/api/workers/update", R"({"worker_id":%w,"role":"WORKER"})", 403},
      {"terminal key changed", "ADMIN", "ADMIN", By::Admin, "/api/terminals/unbind", R"({"terminal_id":"%t"})", 401},
      {"terminal deleted", "ADMIN", "ADMIN", By::Admin, "/api/terminals/delete",
       R"({"location_name":"Centro","terminal_id":"%t"})", 401},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(++n);
    auto worker_body = [&](const std::string& account, const std::string& role) {
      return R"({"account":")" + account + R"(","password":"97531864","full_name":"Worker )" + tag +
             R"(","role":")" + role + R"(","is_active":true})";
    };
    // The victim: a worker of the role signed in on a terminal of its own.
    auto terminal = call("/api/terminals/create", admin + operation_header(),
                         R"({"terminal_name":"Caja R)" + tag + R"(","location_name":"Centro"})");
    auto worker = call("/api/workers/create", admin + operation_header(), worker_body("victim" + tag, c.role));
    ASSERT_FALSE(terminal.is_null() || worker.is_null());
    const std::string terminal_id = data_text(terminal, "terminal_id");
    const std::string worker_id = std::to_string(worker.at("data").at("worker_id").as_int64());
    const std::string till = version + "X-Terminal-ID: " + terminal_id + "\r\nX-API-Key: " +
                             data_text(terminal, "api_key") + "\r\n";
    auto login = call("/api/auth/login", till, R"({"account":"victim)" + tag + R"(","password":"97531864"})");
    ASSERT_FALSE(login.is_null());
    const std::string victim = till + "X-Session-Token: " + data_text(login, "session_token") + "\r\n";

    const std::string made = worker_body("made" + tag, c.made);
    RawClient held;
    held.send(request_head("POST /api/workers/create", victim + operation_header() + "Content-Length: " +
                                                           std::to_string(made.size()) + "\r\n"));
    // Its head is checked meanwhile.
    EXPECT_EQ(held.wait(150ms), RawClient::Wait::Silent);
    std::string body = c.body;
    for (auto [mark, value] : {std::pair<std::string, std::string>{"%w", worker_id}, {"%t", terminal_id}}) {
      if (auto at = body.find(mark); at != std::string::npos) body.replace(at, 2, value);
    }
    ASSERT_FALSE(call(c.revoking, c.by == By::Itself ? victim : admin + operation_header(), body).is_null());
    held.send(made);
    auto answer = held.read_response(5s);
    ASSERT_TRUE(answer) << "no answer to the held body";
    EXPECT_EQ(answer->result_int(), c.refused) << answer->body();
  }
}

// Two uploads sending a byte every half second hold no upload turn: a small
// file is answered at once beside them, and they are not cut.
TEST(BackendConnections, ASmallUploadIsAnsweredBesideTwoTricklingOnes) {
  RunningBackend backend;
  const std::string till = signed_in_till();
  RawClient trickling[2];
  for (auto& client : trickling) client.send(request_head(kImportUpload, till + "Content-Length: 1048576\r\n") + "a;b\n");
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (auto& client : trickling) client.send("c");
      for (int i = 0; i < 50 && !stop; ++i) std::this_thread::sleep_for(10ms);
    }
  });
  // Both are past their caller's check and receiving.
  std::this_thread::sleep_for(500ms);
  const std::string csv = "nombre;precio\nCamisa;12,50\n";
  RawClient small(kApiPort);
  small.send(request_head(kImportUpload, till + "Content-Length: " + std::to_string(csv.size()) + "\r\n") + csv);
  auto answer = small.read_response(5s);
  stop = true;
  trickle.join();
  ASSERT_TRUE(answer.has_value()) << "no answer beside the trickling uploads";
  EXPECT_EQ(answer->result_int(), 200u) << answer->body();
  for (auto& client : trickling) EXPECT_EQ(client.wait(0ms), RawClient::Wait::Silent);
}

// Reads an answer's head, then its body of `length` bytes: at most `rate`
// bytes a second for `slow_for`, at once after it. The body bytes read
// before the connection ended.
std::size_t read_paced(RawClient& client, std::size_t length, std::size_t rate, Clock::duration slow_for) {
  std::size_t head_end;
  while ((head_end = client.received.find("\r\n\r\n")) == std::string::npos) {
    if (client.wait(10s) != RawClient::Wait::Data) return 0;
  }
  std::size_t got = client.received.size() - head_end - 4;
  client.received.clear();
  // Ten reads a second while slow.
  std::vector<char> sink(std::max<std::size_t>(rate / 10, 64 * 1024));
  const auto start = Clock::now();
  while (got < length) {
    bool slow = Clock::now() - start < slow_for;
    if (slow) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(got * 1'000'000 / rate));
    }
    pollfd ready{client.fd(), POLLIN, 0};
    if (::poll(&ready, 1, 10'000) <= 0) break;
    std::size_t want = std::min(slow ? rate / 10 : sink.size(), length - got);
    ssize_t n = ::recv(client.fd(), sink.data(), want, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void write_file(const std::filesystem::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(1 << 20, 'v');
  for (std::size_t left = size; left > 0; left -= std::min(left, block.size())) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(left, block.size())));
  }
}

// A client without credentials keeps more partial heads than the table
// holds, each reopened every 0.7 s; beside it a till downloads 16 MiB and
// uploads 40 MiB, both steadily, and both end whole.
TEST(BackendConnections, ATillsLongTransfersOutlastFreshHeads) {
  constexpr std::size_t kCap = 32;
  const std::string cap = std::to_string(kCap);
  Environment env({{"VELMORA_HTTP_MAX_CONNECTIONS", cap.c_str()}});
  RunningBackend backend;
  const std::string till = signed_in_till();
  ASSERT_FALSE(HasFailure()) << "no sign-in";
  constexpr std::size_t kDownload = 16u << 20;
  constexpr std::size_t kUpload = 40u << 20;
  write_file(backend.dir.path / "web" / "export.bin", kDownload);

  TableHolder churn(Form::FreshHeads, kCap + 8);
  for (int i = 0; i < 500 && churn.opened() < kCap; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(churn.opened(), kCap);
  std::this_thread::sleep_for(300ms);

  // The upload at some 16 MiB a second; its answer (the file is no
  // spreadsheet) comes once the whole body is in.
  std::optional<Response> uploaded;
  std::size_t sent = 0;
  std::thread upload([&] {
    RawClient client;
    client.send(request_head("POST /api/items/import/raw-preview?file_name=lista.xlsx",
                             till + "Content-Length: " + std::to_string(kUpload) + "\r\n"));
    const std::string piece(256 * 1024, 'u');
    const auto start = Clock::now();
    while (sent < kUpload && client.send(piece)) {
      sent += piece.size();
      std::this_thread::sleep_until(start + std::chrono::microseconds(sent / 16));
    }
    uploaded = client.read_response(30s);
  });
  RawClient download;
  download.send(request_head("GET /export.bin", till));
  // At some 4 MiB a second.
  std::size_t got = read_paced(download, kDownload, 4u << 20, std::chrono::hours(1));
  upload.join();
  EXPECT_EQ(got, kDownload);
  EXPECT_EQ(sent, kUpload);
  ASSERT_TRUE(uploaded) << "the upload had no answer";
  EXPECT_EQ(uploaded->result_int(), 400) << uploaded->body();
  EXPECT_GT(churn.opened(), 2 * kCap) << "the heads were reopened";
}

// Between a slow reader's window updates its reply waits on it: with a
// client churning fresh heads at the cap, a till's page download that takes
// nothing for 3 s is kept, its request having carried the terminal's
// credentials, and one without them is cut once its full window has been
// quiet for the age set here (the floor rate set so high that what the
// first read took earns it no more).
TEST(BackendConnections, ATillsPausedDownloadOutlastsFreshHeads) {
  constexpr std::size_t kCap = 16;
  const std::string cap = std::to_string(kCap);
  Environment env({{"VELMORA_HTTP_MAX_CONNECTIONS", cap.c_str()},
                   {"VELMORA_HTTP_FULL_WINDOW_AGE_MS", "1000"},
                   {"VELMORA_HTTP_BODY_FLOOR_RATE", "1073741824"}});
  RunningBackend backend;
  const std::string till = signed_in_till();
  ASSERT_FALSE(HasFailure()) << "no sign-in";
  constexpr std::size_t kDownload = 16u << 20;
  write_file(backend.dir.path / "web" / "export.bin", kDownload);
  const struct {
    const char* name;
    std::string headers;
    bool whole;
  } cases[] = {{"a till's", till, true}, {"one without credentials", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient download;
    download.send(request_head("GET /export.bin", c.headers));
    // Its head, then nothing taken while the churn goes on.
    ASSERT_EQ(download.wait(5s), RawClient::Wait::Data);
    {
      TableHolder churn(Form::FreshHeads, kCap + 8);
      std::this_thread::sleep_for(3s);
      EXPECT_GT(churn.opened(), kCap);
    }
    std::size_t got = read_paced(download, kDownload, 1u << 30, 0s);
    if (c.whole) {
      EXPECT_EQ(got, kDownload);
    } else {
      EXPECT_LT(got, kDownload);
    }
  }
}

// With the reply-stall limit at 4 s, readers that take a reply slower than
// the socket frees a third of its send buffer in that time, but steadily,
// keep their connection; one that stops is cut. A reader's window reopens
// by a share of its receive buffer: the limit shortened from 30 s, the
// readers' buffers are kept small alike, and the floor rate raised to half
// the slower one's, so what the stopped one's buffer took buys it seconds.
TEST(BackendConnections, SteadySlowReadersAreNotCut) {
  Environment env({{"VELMORA_HTTP_REPLY_STALL_TIMEOUT_MS", "4000"}, {"VELMORA_HTTP_BODY_FLOOR_RATE", "16384"}});
  RunningBackend backend;
  constexpr std::size_t kFile = 16u << 20;
  write_file(backend.dir.path / "web" / "export.bin", kFile);
  const struct Reader {
    const char* name;
    std::size_t rate;
  } readers[] = {{"32 KiB/s", 32 * 1024}, {"64 KiB/s", 64 * 1024}};
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i <= std::size(readers); ++i) {
    clients.push_back(std::make_unique<RawClient>());
    int small = 32 * 1024;
    ::setsockopt(clients.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    clients.back()->send(request_head("GET /export.bin"));
  }
  // Each for 8 s, twice the limit, then the rest at once.
  std::vector<std::size_t> got(std::size(readers));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(readers); ++i) {
    threads.emplace_back([&, i] { got[i] = read_paced(*clients[i], kFile, readers[i].rate, 8s); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < std::size(readers); ++i) {
    SCOPED_TRACE(readers[i].name);
    EXPECT_EQ(got[i], kFile);
  }
  // The last one took nothing after what the sockets held: cut meanwhile.
  EXPECT_LT(read_paced(*clients.back(), kFile, 1, 0s), kFile);
}

}  // namespace
}  // namespace velmora::testing
