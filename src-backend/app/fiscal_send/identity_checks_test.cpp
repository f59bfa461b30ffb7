// The agency's identity checks against its loopback stand-in: the exchange,
// the route (also over a loopback listener, its caller half-closing or
// leaving), and the places the checks wait in: each caller's share of
// them, a caller that leaves giving its place back, the refusal of a check
// that found none and its log lines.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/fiscal_send/tax_office_threads.hpp"
#include "app/http/http_server_test_support.hpp"
#include "app/http/route_test_support.hpp"
#include "app/http/router.hpp"
#include "app/process/runtime.hpp"
#include "app/testing/agency_test_support.hpp"
#include "base/error_catalogue.hpp"
#include "base/log_rate.hpp"
#include "fiscal/aeat_identity.hpp"
#include "fiscal/tax_office_client.hpp"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kIdentityPath = "/aeat-identity";
// The identity service takes each request and never answers it.
constexpr std::string_view kSilentIdentity = R"({"silent_paths":["/wlpl/BURT-JDIT/ws/VNifV2SOAP"]})";
constexpr std::string_view kCashierCheck = R"({"client_tax_id":"B12345674","client_name":"Ana"})";
constexpr std::string_view kOwnerCheck = R"({"client_tax_id":"12345678Z","client_name":"Propietaria"})";

// The owner on a till of her own; the cashier, rosa, on T1 (kWorker) and
// T3; marta on T1 or T3.
const testing::Who kOwner{"Centro", "T4", "KEY-FOUR", 1};
const testing::Who kCashierT3{"Norte", "T3", "KEY-THREE", 6};
const testing::Who kMartaT1{"Centro", "T1", "KEY-ONE", 5};
const testing::Who kMartaT3{"Norte", "T3", "KEY-THREE", 5};
constexpr std::string_view kBusyMessage = "税务身份核验繁忙，请稍后重试";

template <class Done>
bool within(std::chrono::seconds limit, Done done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The fixture's router on a loopback listener, run by two threads until destroyed.
struct ServedRouter {
  net::io_context io;
  net::steady_timer stop{io, std::chrono::steady_clock::time_point::max()};
  unsigned short port = 0;
  std::vector<std::thread> threads;

  ServedRouter(const Router& router, std::shared_ptr<AppState> state) {
    net::ip::tcp::acceptor acceptor(io, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    port = acceptor.local_endpoint().port();
    ShutdownSignal shutdown = [this]() -> net::awaitable<void> {
      boost::system::error_code ec;
      co_await stop.async_wait(net::redirect_error(net::use_awaitable, ec));
    };
    Service service = [&router](RouteRequest& request) { return dispatch(router, request); };
    net::co_spawn(io, serve_listener(std::move(acceptor), std::move(service), std::move(state), shutdown, {}),
                  net::detached);
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~ServedRouter() {
    net::post(io, [this] { stop.cancel(); });
    for (auto& t : threads) t.join();
  }
  ServedRouter(const ServedRouter&) = delete;
  ServedRouter& operator=(const ServedRouter&) = delete;
};

// Everything the peer sends until it ends the connection (or 10 s pass).
std::string read_to_end(int fd) {
  std::string out;
  char piece[4096];
  for (ssize_t n; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) out.append(piece, static_cast<std::size_t>(n));
  return out;
}

class IdentityChecks : public FiscalSendLoop {
 protected:
  void SetUp() override {
    FiscalSendLoop::SetUp();
    if (IsSkipped()) return;
    exec("INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, is_host, "
         "is_active) VALUES ('B12345678', 'laundry', 'Centro', 'T4', 'Caja 4', 'KEY-FOUR', 0, 1);");
  }

  testing::Answer check(const testing::Headers& headers, std::string_view body,
                        std::function<bool()> caller_left = nullptr) {
    return call(http::verb::post, "/api/clients" + std::string(kIdentityPath), headers, std::string(body),
                std::move(caller_left));
  }
  // Whether a request the agency took holds `text`.
  bool reached_agency(std::string_view text) const {
    for (int n = 0; n < requests(); ++n) {
      if (read_text(records / fmt::format("request-{}.xml", n)).find(text) != std::string::npos) return true;
    }
    return false;
  }
  // certs/<name>.p12, holder "Titular <name>", issued for the tax id under
  // the stand-in's trusted client certificate with a key of the kind
  // openssl's -newkey names, the shop's password.
  void issue_under_client(const std::string& name, std::string_view key, std::string_view tax_id) {
    run(fmt::format("cd '{0}' && openssl req -new -newkey {1} -nodes -keyout {2}.key -out {2}.csr "
                    "-subj '/CN=Titular {2}/serialNumber=IDCES-{3}' && openssl x509 -req -in {2}.csr -CA client.pem "
                    "-CAkey client.key -CAcreateserial -out {2}.pem -days 2 && openssl pkcs12 -export -in {2}.pem "
                    "-inkey {2}.key -out {2}.p12 -passout pass:secreto",
                    certs.string(), key, name, tax_id));
  }
  std::size_t lines_with(std::string_view text) {
    std::lock_guard lock(log_lock);
    std::size_t n = 0;
    for (const auto& line : log_lines) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(IdentityChecks, ThroughTheAgencysService) {
  start_agency(R"([{"kind":"vnif"},{"kind":"vnif","resultado":"NO IDENTIFICADO","nombre":"OTRO"},)"
               R"({"kind":"bare","status":503},{"kind":"vnif","nombre":" "},{"kind":"vnif","resultado":" "}])");
  const std::string p12 = (certs / "client.p12").string();
  auto company = fiscal::check_tax_identity(p12, "secreto", " b12345674 ", "Lavandería Sol");
  ASSERT_TRUE(company) << company.error();
  EXPECT_EQ(company->client_tax_id, "B12345674");
  EXPECT_EQ(company->client_name, "EMPRESA REGISTRADA SL");  // a legal entity is sent without a name
  const std::string sent = read_text(records / "request-0.xml");
  EXPECT_NE(sent.find("<vnif:Nif>B12345674</vnif:Nif><vnif:Nombre></vnif:Nombre>"), std::string::npos);
  auto refused = fiscal::check_tax_identity(p12, "secreto", "12345678Z", "Ana");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "NO IDENTIFICADO");
  EXPECT_NE(read_text(records / "request-1.xml").find("<vnif:Nombre>Ana</vnif:Nombre>"), std::string::npos);
  // An answer other than 2xx names the host it came from.
  EXPECT_EQ(fiscal::check_tax_identity(p12, "secreto", "12345678Z", "Ana").error(),
            "AEAT VNifV2 returned HTTP 503 (answer from 127.0.0.1)");
  // So does one that does not read as an answer.
  EXPECT_EQ(fiscal::check_tax_identity(p12, "secreto", "12345678Z", "Ana").error(),
            "AEAT VNifV2 response is missing Nombre (answer from 127.0.0.1)");
  EXPECT_EQ(fiscal::check_tax_identity(p12, "secreto", "12345678Z", "Ana").error(),
            "AEAT VNifV2 response is missing Resultado (answer from 127.0.0.1)");
  EXPECT_EQ(fiscal::check_tax_identity(p12, "secreto", "B1", "Ana").error(), "client_tax_id is invalid");
  EXPECT_EQ(requests(), 5);
}

TEST_F(IdentityChecks, Route) {
  start_agency("[]");
  auto ok = check(signed_in(), R"({"client_tax_id":" b12345674 ","client_name":"Lavandería Sol"})");
  ASSERT_EQ(ok.status, 200u) << ok.text;
  EXPECT_NE(ok.text.find(R"("data":{"client_name":"EMPRESA REGISTRADA SL","client_tax_id":"B12345674"})"),
            std::string::npos)
      << ok.text;
  auto invalid = check(signed_in(), R"({"client_tax_id":"B1","client_name":"Ana"})");
  EXPECT_EQ(invalid.status, 400u);
  EXPECT_EQ(invalid.code(), "AEAT_IDENTITY_NOT_VERIFIED");
  EXPECT_EQ(invalid.text.find("client_tax_id is invalid"), std::string::npos);  // the detail is not sent
  EXPECT_EQ(requests(), 1);
  auto anonymous = check({}, R"({"client_tax_id":"B12345674","client_name":"Ana"})");
  EXPECT_NE(anonymous.status, 200u);
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(identity_check_threads().taken(), 0u);
}

// A certificate in force that cannot sign this shop's records, another
// company's or one whose key a TicketBAI file cannot be signed with, is
// refused as a sale is and never reaches the agency; the same EC key under
// Verifactu goes. Each is issued under the stand-in's trusted client
// certificate, so the agency would take any of them.
TEST_F(IdentityChecks, ACertificateThatCannotSignForTheShopIsNeverSent) {
  start_agency("[]");
  constexpr std::string_view kEc = "ec -pkeyopt ec_paramgen_curve:P-256";
  constexpr std::string_view kMismatch = "certificate tax id does not match tenant tax id";
  const struct {
    const char* name;
    std::string_view key;
    const char* tax_id;
    const char* provider;
    std::string_view why;  // empty: sent
  } cases[] = {
      {"another company's", "rsa:2048", "B87654321", "verifactu", kMismatch},
      {"another company's under TicketBAI", "rsa:2048", "B87654321", "ticketbai_araba", kMismatch},
      {"the shop's with an EC key under TicketBAI", kEc, "B12345678", "ticketbai_araba",
       fiscal::kTicketbaiRsaRequired},
      {"the shop's with an EC key under Verifactu", kEc, "B12345678", "verifactu", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = fmt::format("case-{}", ++n);
    issue_under_client(file, c.key, c.tax_id);
    in_shop([&](crud::CrudContext& ctx) {
      ASSERT_TRUE(save_global_setting(ctx, "fiscal_certificate_file_path", (certs / (file + ".p12")).string()).ok());
      ASSERT_TRUE(save_global_setting(ctx, "fiscal_provider", c.provider).ok());
    });
    const int before = requests();
    auto answer = check(headers_of(kWorker), kCashierCheck);
    auto read = act("settings/global_read", testing::kAdmin);
    ASSERT_EQ(read.status, 200u) << read.text;
    const auto& status = read.json.at("data").at("fiscal_certificate_status");
    if (c.why.empty()) {
      EXPECT_EQ(answer.status, 200u) << answer.text;
      EXPECT_EQ(requests(), before + 1);
      EXPECT_NE(status, "unreadable");
      continue;
    }
    EXPECT_EQ(answer.status, 400u) << answer.text;
    EXPECT_EQ(answer.code(), "AEAT_CERTIFICATE_UNAVAILABLE");
    EXPECT_EQ(requests(), before);
    // The settings read says so, and the log says why.
    EXPECT_EQ(status, "unreadable");
    bool logged_why = false;
    {
      std::lock_guard lock(log_lock);
      for (const auto& line : log_lines)
        logged_why = logged_why || (line.find("fiscal certificate in force cannot sign this shop's records") !=
                                        std::string::npos &&
                                    line.find(c.why) != std::string::npos);
    }
    EXPECT_TRUE(logged_why) << all_lines();
  }
  EXPECT_EQ(identity_check_threads().taken(), 0u);
}

// A check is sent with the certificate it checked: the file in force
// replaced, renamed over, while the check waits for a place (the caller's
// share held by two checks the agency holds) by one that cannot sign this
// shop's records does not reach the agency in its stead. Each is issued
// under the stand-in's trusted client certificate, so the agency would take
// any of them.
TEST_F(IdentityChecks, ACheckIsSentWithTheCertificateItCheckedNotTheFileInForceLater) {
  constexpr std::string_view kEc = "ec -pkeyopt ec_paramgen_curve:P-256";
  const struct {
    const char* name;
    std::string_view key;
    const char* tax_id;
    const char* provider;
  } cases[] = {
      {"another company's", "rsa:2048", "B87654321", "verifactu"},
      {"another company's under TicketBAI", "rsa:2048", "B87654321", "ticketbai_araba"},
      {"the shop's with an EC key under TicketBAI", kEc, "B12345678", "ticketbai_araba"},
  };
  const std::string good = "/commonName=Lavanderia Sol/serialNumber=IDCES-B12345678";
  const fs::path in_force = certs / "in-force.p12";
  const auto rosa = headers_of(kWorker);
  auto& threads = identity_check_threads();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = fmt::format("refused-{}", ++n);
    issue_under_client(file, c.key, c.tax_id);
    fs::copy_file(certs / "client.p12", in_force, fs::copy_options::overwrite_existing);
    in_shop([&](crud::CrudContext& ctx) {
      ASSERT_TRUE(save_global_setting(ctx, "fiscal_certificate_file_path", in_force.string()).ok());
      ASSERT_TRUE(save_global_setting(ctx, "fiscal_provider", c.provider).ok());
    });
    // Each case's agency numbers its requests from 0.
    for (const auto& entry : fs::directory_iterator(records))
      if (entry.path().filename().string().starts_with("request-")) fs::remove(entry.path());
    start_agency("[]", std::string(kSilentIdentity));
    std::atomic<bool> gone[3] = {false, false, false};
    std::vector<testing::Answer> answers(3);
    std::vector<std::thread> checks;
    auto start = [&](int i) {
      checks.emplace_back([&, i] {
        answers[static_cast<std::size_t>(i)] = check(rosa, kCashierCheck, [&, i] { return gone[i].load(); });
      });
    };
    start(0);
    start(1);
    EXPECT_TRUE(within(20s, [&] { return requests() == 2 && threads.taken() == 2; }));
    start(2);  // past rosa's share: checked, then it waits
    EXPECT_TRUE(within(20s, [&] { return threads.waiting() == 1; }));
    fs::copy_file(certs / (file + ".p12"), certs / "next.p12", fs::copy_options::overwrite_existing);
    fs::rename(certs / "next.p12", in_force);
    gone[0] = true;  // its place goes to the waiting check
    EXPECT_TRUE(within(20s, [&] { return requests() == 3; }));
    agency.stop();
    for (auto& t : checks) t.join();
    for (int i = 0; i < requests(); ++i)
      EXPECT_EQ(read_text(records / fmt::format("request-{}.peer", i)), good) << "request " << i;
    // A check asked now, after the change, is refused as a sale is.
    auto later = check(rosa, kCashierCheck);
    EXPECT_EQ(later.code(), "AEAT_CERTIFICATE_UNAVAILABLE");
    EXPECT_EQ(threads.taken(), 0u);
  }
}

// Identity checks held by a silent agency take threads of their own: a
// check past them waits its bounded time, is refused as busy and never
// leaves, and meanwhile the blocking pool's work and a sale's fiscal send
// run as if they were not there.
TEST_F(IdentityChecks, HeldByASilentAgencyTheyHoldNothingElse) {
  static_assert(kIdentityCheckThreads == 2 * kIdentityCheckShare);
  setenv(std::string(fiscal::kTaxOfficeDeadlineSetting).c_str(), "30000", 1);
  start_agency("[]", std::string(kSilentIdentity));
  sale(1);
  // Two callers' shares fill every place.
  const auto rosa = headers_of(kWorker);
  const auto marta = headers_of(kMartaT3);
  const auto owner = headers_of(kOwner);
  const std::vector<const testing::Headers*> senders = {&rosa, &rosa, &marta, &marta};
  const int held = static_cast<int>(kIdentityCheckThreads);
  std::atomic<int> ended{0};
  std::vector<testing::Answer> answers(senders.size());
  std::vector<std::thread> checks;
  for (std::size_t i = 0; i < senders.size(); ++i)
    checks.emplace_back([&, i] {
      answers[i] = check(*senders[i], kCashierCheck);
      ended += 1;
    });
  EXPECT_TRUE(within(20s, [&] { return requests() >= held; }));
  auto refused = check(owner, kOwnerCheck);
  int pooled = 0;
  testing::run_coroutine([&]() -> boost::asio::awaitable<void> { pooled = co_await run_blocking([] { return 7; }); });
  EXPECT_EQ(send_pass(), std::nullopt);
  const int ended_meanwhile = ended.load();
  agency.stop();  // the held checks end with their connections
  for (auto& t : checks) t.join();
  EXPECT_EQ(pooled, 7);
  EXPECT_EQ(ended_meanwhile, 0);
  EXPECT_EQ(chain().at(0).status, "completed");
  EXPECT_EQ(requests(), held + 1);  // the held checks and the send
  EXPECT_FALSE(reached_agency("Propietaria"));
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.code(), "AEAT_IDENTITY_CHECK_BUSY");
  EXPECT_EQ(refused.message(), kBusyMessage);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.code(), "AEAT_IDENTITY_NOT_VERIFIED");
  }
  EXPECT_TRUE(logged("identity check refused: no place came within 2000 ms")) << all_lines();
  EXPECT_EQ(identity_check_threads().taken(), 0u);
}

// However many checks one caller sends (a session, a worker signed in on
// two tills, a till whose sessions follow each other), they hold its share
// of the places and the owner's check reaches the agency at once; the
// caller's checks past its share are refused as busy, in their own words.
TEST_F(IdentityChecks, OneCallersChecksLeaveAPlaceForAnother) {
  struct Case {
    std::string_view name;
    std::vector<testing::Who> cashiers;  // signed in in turn, each sending its checks
    int checks_each;
  };
  const Case cases[] = {
      {"one session, 4 checks", {kWorker}, 4},
      {"one session, 8 checks", {kWorker}, 8},
      {"one worker on two tills, 3 checks each", {kWorker, kCashierT3}, 3},
      {"two workers in turn on one till, 3 checks each", {kWorker, kMartaT1}, 3},
  };
  const auto owner = headers_of(kOwner);
  const int share = static_cast<int>(kIdentityCheckShare);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_agency("[]", std::string(kSilentIdentity));
    std::vector<testing::Answer> answers(c.cashiers.size() * static_cast<std::size_t>(c.checks_each));
    std::atomic<int> ended{0};
    std::vector<std::thread> checks;
    std::size_t next = 0;
    for (const auto& who : c.cashiers) {
      const auto headers = headers_of(who);
      for (int i = 0; i < c.checks_each; ++i)
        checks.emplace_back([&, headers, at = &answers[next++]] {
          *at = check(headers, kCashierCheck);
          ended += 1;
        });
      EXPECT_TRUE(within(20s, [&] { return requests() >= share; }));
    }
    testing::Answer owners;
    std::thread owner_check([&] { owners = check(owner, kOwnerCheck); });
    EXPECT_TRUE(within(20s, [&] { return reached_agency("Propietaria"); }));
    EXPECT_EQ(requests(), share + 1);
    // The cashier's checks past its share end within their wait.
    const int past_share = static_cast<int>(answers.size()) - share;
    EXPECT_TRUE(within(20s, [&] { return ended.load() >= past_share; }));
    agency.stop();
    for (auto& t : checks) t.join();
    owner_check.join();
    int busy = 0;
    int held = 0;
    for (const auto& answer : answers) {
      if (answer.status == 503u) {
        ++busy;
        EXPECT_EQ(answer.code(), "AEAT_IDENTITY_CHECK_BUSY");
        EXPECT_EQ(answer.message(), kBusyMessage);
      }
      if (answer.code() == "AEAT_IDENTITY_NOT_VERIFIED") ++held;
    }
    EXPECT_EQ(held, share);  // ended by the agency's stop
    EXPECT_GE(busy, c.checks_each - share);
    EXPECT_EQ(requests(), share + 1);
    EXPECT_EQ(identity_check_threads().taken(), 0u);
  }
}

// A check whose caller has gone stops: one waiting for a place leaves its
// wait without reaching the agency; one waiting for the agency ends its
// exchange well before the deadline and gives its place back to the next.
TEST_F(IdentityChecks, AnAbandonedCheckGivesItsPlaceBack) {
  setenv(std::string(fiscal::kTaxOfficeDeadlineSetting).c_str(), "60000", 1);
  start_agency("[]", std::string(kSilentIdentity));
  const auto rosa = headers_of(kWorker);
  auto& threads = identity_check_threads();
  std::atomic<bool> gone[3] = {false, false, false};
  std::atomic<bool> ended[3] = {false, false, false};
  std::vector<testing::Answer> answers(3);
  std::vector<std::thread> checks;
  auto start = [&](int i) {
    checks.emplace_back([&, i] {
      answers[static_cast<std::size_t>(i)] = check(rosa, kCashierCheck, [&, i] { return gone[i].load(); });
      ended[i] = true;
    });
  };
  start(0);
  start(1);
  EXPECT_TRUE(within(20s, [&] { return requests() == 2 && threads.taken() == 2; }));
  start(2);  // past rosa's share: it waits
  EXPECT_TRUE(within(20s, [&] { return threads.waiting() == 1; }));
  gone[2] = true;
  EXPECT_TRUE(within(20s, [&] { return ended[2].load(); }));
  EXPECT_TRUE(logged("AEAT identity check given up: its caller left at=waiting for a place")) << all_lines();
  EXPECT_EQ(requests(), 2);
  gone[0] = true;
  EXPECT_TRUE(within(20s, [&] { return ended[0].load() && threads.taken() == 1; }));
  // The agency saw it go (whichever of the two it took first).
  EXPECT_TRUE(within(20s, [&] {
    return fs::exists(records / "request-0.unanswered") || fs::exists(records / "request-1.unanswered");
  }));
  EXPECT_TRUE(logged("waiting for the answer from 127.0.0.1: the caller left")) << all_lines();
  // The place it gave back serves rosa's next check.
  testing::Answer next;
  std::thread next_check([&] { next = check(rosa, kOwnerCheck); });
  EXPECT_TRUE(within(20s, [&] { return reached_agency("Propietaria"); }));
  const std::size_t errors_before_the_stop = lines_with(" ERROR ");
  agency.stop();
  for (auto& t : checks) t.join();
  next_check.join();
  EXPECT_EQ(answers[1].code(), "AEAT_IDENTITY_NOT_VERIFIED");
  EXPECT_EQ(next.code(), "AEAT_IDENTITY_NOT_VERIFIED");
  EXPECT_EQ(threads.taken(), 0u);
  // Given up, neither is refused as busy nor a failure of the backend's.
  for (const int i : {0, 2}) {
    EXPECT_NE(answers[static_cast<std::size_t>(i)].status, 503u);
    EXPECT_EQ(answers[static_cast<std::size_t>(i)].code(), "");
  }
  EXPECT_EQ(errors_before_the_stop, 0u) << all_lines();
  EXPECT_EQ(lines_with("AEAT_IDENTITY_CHECK_BUSY"), 0u) << all_lines();
}

// Over the listener: a check sent whole is answered though its caller
// shuts its sending side at once (it still reads), whenever the agency
// answers; one whose caller resets the connection is given up without a
// refusal, an ERROR line or a place kept.
TEST_F(IdentityChecks, ACallerThatShutsItsSendingSideIsAnsweredOneThatLeavesIsNot) {
  enum class Caller { HalfCloses, Stays, Resets, Closes };
  const struct {
    std::string_view name;
    Caller caller;
    double agency_seconds;
  } cases[] = {
      {"half-closes at once, answered at once", Caller::HalfCloses, 0.0},
      {"half-closes at once, answered after 1 s", Caller::HalfCloses, 1.0},
      {"stays, answered after 1 s", Caller::Stays, 1.0},
      {"resets while the agency holds it", Caller::Resets, 1.0},
      // Its socket closed whole sends the FIN of a half-close.
      {"closes while the agency holds it", Caller::Closes, 5.0},
  };
  std::string script = "[";
  for (const auto& c : cases)
    script += fmt::format(R"({}{{"kind":"vnif","answer_after":[[1,{}]]}})", script.size() > 1 ? "," : "",
                          c.agency_seconds);
  start_agency(script + "]");
  ServedRouter server(router, state);
  const auto owner = headers_of(kOwner);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int asked = requests();
    std::string request = "POST /api/clients/aeat-identity HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : owner) request += name + ": " + value + "\r\n";
    request += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", kOwnerCheck.size(),
                           kOwnerCheck);
    const int fd = connect_loopback(server.port, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    if (c.caller == Caller::HalfCloses) ::shutdown(fd, SHUT_WR);
    if (c.caller == Caller::Resets || c.caller == Caller::Closes) {
      EXPECT_TRUE(within(20s, [&] { return requests() == asked + 1; }));
      const std::size_t given_up = lines_with("AEAT identity check given up: its caller left");
      if (c.caller == Caller::Resets) {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
      ::close(fd);
      EXPECT_TRUE(within(20s, [&] { return identity_check_threads().taken() == 0; }));
      EXPECT_TRUE(within(5s, [&] { return lines_with("AEAT identity check given up: its caller left") == given_up + 1; }))
          << all_lines();
      continue;
    }
    const std::string answer = read_to_end(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
    EXPECT_NE(answer.find(R"("client_name":"Propietaria")"), std::string::npos) << answer;
    EXPECT_EQ(requests(), asked + 1);
  }
  EXPECT_EQ(lines_with("AEAT_IDENTITY_CHECK_BUSY"), 0u) << all_lines();
  EXPECT_EQ(lines_with(" ERROR "), 0u) << all_lines();
  EXPECT_EQ(identity_check_threads().taken(), 0u);
}

// A flood of checks past a caller's share is refused as busy, each refusal
// written at the edge's bounded rate, the rest counted.
TEST_F(IdentityChecks, RefusalsForWantOfAPlaceLogWithinTheRate) {
  start_agency("[]", std::string(kSilentIdentity));
  const auto rosa = headers_of(kWorker);
  const int flood = 60;
  std::vector<testing::Answer> answers(flood);
  std::atomic<int> ended{0};
  std::vector<std::thread> checks;
  for (int i = 0; i < flood; ++i)
    checks.emplace_back([&, i] {
      answers[static_cast<std::size_t>(i)] = check(rosa, kCashierCheck);
      ended += 1;
    });
  const int share = static_cast<int>(kIdentityCheckShare);
  // Every check past the share is answered before the agency stops.
  EXPECT_TRUE(within(30s, [&] { return ended.load() >= flood - share; }));
  const std::size_t refusal_lines = lines_with("identity check refused");
  agency.stop();
  for (auto& t : checks) t.join();
  int busy = 0;
  for (const auto& answer : answers) busy += answer.code() == "AEAT_IDENTITY_CHECK_BUSY" ? 1 : 0;
  EXPECT_EQ(busy, flood - share);
  // The refusals came within two of the rate's seconds at most.
  EXPECT_LE(refusal_lines, 2 * logging::RateLimits{}.lines_per_kind) << all_lines();
  EXPECT_GE(refusal_lines, 1u);
}

}  // namespace
}  // namespace velmora::app
