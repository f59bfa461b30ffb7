// The agency fixture's bodies, compiled once for the app's test program.

#include "app/testing/agency_test_support.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/json/serialize.hpp>

#include "app/fiscal_send/fiscal_send.hpp"
#include "app/http/route_test_support.hpp"
#include "app/routes/fiscal_certificate_route.hpp"
#include "app/state/app_state.hpp"
#include "base/desktop_signature.hpp"
#include "base/log.hpp"
#include "fiscal/tax_office_client.hpp"
#include "fiscal/tax_office_endpoints.hpp"
#include "shop/settings_kv.hpp"

namespace velmora::app {

void run(const std::string& command) {
  // The assertion returns only from run(), so a caller goes on after a failed command unless it
  // checks for itself.
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(status, 0) << command;
}

// A file that can't be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void StandIn::stop() {
  // The guard matters: kill() with -1 would signal every process the user may signal. Waiting
  // reaps the child, and the reset pid makes a second stop, from TearDown and then the destructor,
  // do nothing.
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

void FiscalSendLoop::SetUp() {
  // The base comes first: user_data() and state exist only after it.
  ActionFixture::SetUp();
  seed_shop_defaults();
  certs = user_data() / "certs";
  records = user_data() / "agency";
  fs::create_directories(certs);
  fs::create_directories(records);
  const std::string d = certs.string();
  run(fmt::format("cd '{}' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                  "-subj '/CN=Agency Test CA'",
                  d));
  run(fmt::format("cd '{}' && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
                  "-subj '/CN=127.0.0.1' && printf 'subjectAltName=IP:127.0.0.1' > san.ext && openssl x509 -req "
                  "-in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile san.ext",
                  d));
  // The serialNumber holds the tax id of kSeedSql's shop, and the export password is the one put
  // into the state below.
  run(fmt::format("cd '{}' && openssl req -x509 -newkey rsa:2048 -nodes -keyout client.key -out client.pem "
                  "-days 2 -subj '/CN=Lavanderia Sol/serialNumber=IDCES-B12345678' && openssl pkcs12 -export "
                  "-in client.pem -inkey client.key -out client.p12 -passout pass:secreto",
                  d));
  seed_fiscal_shop("verifactu");
  in_shop([&](crud::CrudContext& ctx) {
    ASSERT_TRUE(save_global_setting(ctx, "fiscal_certificate_file_path", (certs / "client.p12").string()).ok());
  });
  {
    std::unique_lock lock(state->fiscal_certificate_password_lock);
    state->fiscal_certificate_password = "secreto";
  }
  // Sends are driven by the test.
  state->after_commit_services.run_fiscal_send = [](std::shared_ptr<AppState>,
                                                    boost::json::value) -> boost::asio::awaitable<void> { co_return; };
  peers = user_data() / "peers.json";
  setenv(std::string(fiscal::kFiscalPeersVariable).c_str(), peers.string().c_str(), 1);
  logging::set_line_sink_for_tests([this](std::string_view line) {
    std::lock_guard lock(log_lock);
    log_lines.emplace_back(line);
  });
  // The skip comes last, and gtest still runs TearDown after it, which undoes the environment and
  // the log sink.
  if (!fiscal::fiscal_test_peers_built())
    GTEST_SKIP() << "the loopback tax offices need the test build (-DVELMORA_FISCAL_TEST_PEERS=ON)";
}

void FiscalSendLoop::TearDown() {
  // The sink captures this fixture, so it must be gone before the fixture is. The environment
  // variables belong to the whole process and would otherwise reach the next test.
  logging::set_line_sink_for_tests(nullptr);
  unsetenv(std::string(fiscal::kFiscalPeersVariable).c_str());
  unsetenv(std::string(fiscal::kTaxOfficeDeadlineSetting).c_str());
  agency.stop();
  ActionFixture::TearDown();
}

void FiscalSendLoop::start_agency(const std::string& script, const std::string& options) {
  // Stopping the previous process first lets a test call this again with another script.
  agency.stop();
  const fs::path script_file = records / "script.json";
  std::ofstream(script_file) << script;
  const fs::path port_file = records / "port";
  // A port file left from an earlier start would end the wait below at once with the old port.
  fs::remove(port_file);
  const std::string program = std::string(VELMORA_SOURCE_DIR) + "/tests/fakes/verifactu_stand_in.py";
  const std::vector<std::string> args = {"python3",
                                         program,
                                         port_file.string(),
                                         script_file.string(),
                                         records.string(),
                                         (certs / "server.pem").string(),
                                         (certs / "server.key").string(),
                                         (certs / "client.pem").string()};
  std::vector<std::string> argv_list = args;
  if (!options.empty()) argv_list.push_back(options);
  agency.pid = fork();
  if (agency.pid == 0) {
    std::vector<char*> argv;
    // The pointers refer to the strings in argv_list, which must stay unchanged until execvp.
    for (const auto& a : argv_list) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    // Reached only if execvp fails. _exit ends the child without running the exit handlers it
    // copied from the test program.
    _exit(127);
  }
  // Waits at most 200 times 50 ms, 10 seconds, for the port file to appear.
  for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(port_file)) << "the stand-in did not start";
  agency.port = std::stoi(read_text(port_file));
  write_peers(agency.port);
}

void FiscalSendLoop::write_peers(int port) {
  std::ofstream(peers) << fmt::format(
      R"({{"verifactu_test":"https://127.0.0.1:{0}","ticketbai_araba_test":"https://127.0.0.1:{0}",)"
      R"("ticketbai_gipuzkoa_test":"https://127.0.0.1:{0}","ticketbai_bizkaia_test":"https://127.0.0.1:{0}",)"
      R"("aeat_identity_production":"https://127.0.0.1:{0}",)"
      R"("trust_anchor_pem":"{1}"}})",
      port, (certs / "ca.pem").string());
}

testing::Answer FiscalSendLoop::import_certificate(const fs::path& file, const std::string& password) {
  // The signature covers the body's exact text, so the same string is signed and sent.
  const std::string body =
      boost::json::serialize(boost::json::object{{"source_path", file.string()}, {"password", password}});
  return call(http::verb::post, std::string(kFiscalCertificateImportPath),
              {{"X-Velmora-Desktop-Signature", sign_desktop_request("hmac", kFiscalCertificateImportPath, body)}},
              body);
}

// Leaves name.p12 in certs. The arguments go into single-quoted shell text as they are, so none
// may contain a single quote, and a slash in holder would start another subject field.
void FiscalSendLoop::make_certificate(const std::string& name, const std::string& holder, const std::string& password) {
  run(fmt::format("cd '{0}' && openssl req -x509 -newkey rsa:2048 -nodes -keyout {1}.key -out {1}.pem -days 2 "
                  "-subj '/CN={2}/serialNumber=IDCES-B12345678' && openssl pkcs12 -export -in {1}.pem "
                  "-inkey {1}.key -out {1}.p12 -passout 'pass:{3}'",
                  certs.string(), name, holder, password));
}

void FiscalSendLoop::sale(int n) {
  // n fills the last two digits of the order id: 7 ends it in 1a07. Keep n within 0 to 99 for the
  // id's length, and different for each sale. Three items at 3.00 make the 9.00 paid, so price,
  // quantity and amount change together.
  auto answer = act("open_orders/create", kWorker,
                    fmt::format(R"({{"open_order_id":"5e0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a{:02}","items":[{{"name":)"
                                R"("Camisa","price":"3.00","quantity":"3"}}],"payment":{{"items":[],"payments":)"
                                R"([{{"payment_method":"cash","amount":"9.00"}}],"invoice_type":"simplified"}}}})",
                                n));
  ASSERT_EQ(answer.status, 200u) << answer.text;
}

std::optional<std::string> FiscalSendLoop::send_pass() {
  std::optional<std::string> out;
  testing::run_coroutine([&]() -> boost::asio::awaitable<void> {
    // Called directly, because SetUp has emptied run_fiscal_send.
    out = co_await run_verifactu_batches(state, testing::terminal("Centro", "T1"));
  });
  return out;
}

std::vector<fiscal::FiscalRecord> FiscalSendLoop::chain() {
  std::vector<fiscal::FiscalRecord> out;
  in_shop([&](crud::CrudContext& ctx) {
    crud::RowQuery query;
    // Sorted by record id, so tests can index the records in a fixed order.
    query.sort = {crud::SortKey{rows::fiscal_records_col::fiscal_record_id}};
    out = *rows::query_fiscal_records_rows(ctx, query);
  });
  return out;
}

void FiscalSendLoop::age_attempts() {
  // Moves only records that were tried and aren't completed; a record never tried keeps its null
  // time.
  exec("UPDATE fiscal_records SET last_attempt_at = '2020-01-01T00:00:00.000Z' "
       "WHERE last_attempt_at IS NOT NULL AND status <> 'completed';");
}

// Counts from 0 up to the first missing number: request-0 to request-2 give 3. start_agency
// doesn't delete these files.
int FiscalSendLoop::requests() const {
  int n = 0;
  while (fs::exists(records / fmt::format("request-{}.xml", n))) ++n;
  return n;
}

// Looks within one line at a time, so a text spanning two lines isn't found.
bool FiscalSendLoop::logged(std::string_view text) {
  std::lock_guard lock(log_lock);
  for (const auto& line : log_lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string FiscalSendLoop::all_lines() {
  // The mutex isn't recursive: a test already holding log_lock must not call this or logged().
  std::lock_guard lock(log_lock);
  std::string out;
  for (const auto& line : log_lines) out += line + "\n";
  return out;
}

std::pair<std::string, bool> FiscalSendLoop::pending_state() {
  auto pending = act("orders/fiscal_pending", kWorker, "{}");
  EXPECT_EQ(pending.status, 200u) << pending.text;
  const auto& data = pending.json.at("data");
  // The count is JSON text, so 2 comes back as "2"; a null last_send_failed_at gives false.
  return {boost::json::serialize(data.at("pending_count")), data.at("last_send_failed_at").is_string()};
}

}  // namespace velmora::app
