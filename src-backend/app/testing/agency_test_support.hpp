#pragma once

// The fiscal send loop's and the identity checks' fixture: the shop of the
// action tests switched to Verifactu, a fiscal certificate, its CA and the
// loopback stand-in of the agency (tests/fakes/verifactu_stand_in.py, HTTPS
// with a client certificate required) started per test, the log captured.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/testing/action_test_support.hpp"
#include "fiscal/fiscal_queue.hpp"
#include "fiscal/tax_office_client.hpp"

namespace velmora::app {

namespace fs = std::filesystem;
using testing::kWorker;

// Runs a shell command, its output dropped; a failure fails the test.
void run(const std::string& command);
std::string read_text(const fs::path& path);

// The stand-in process, stopped with the object.
struct StandIn {
  pid_t pid = -1;
  int port = 0;
  ~StandIn() { stop(); }
  void stop();
};

class FiscalSendLoop : public testing::ActionFixture {
 protected:
  fs::path certs;
  fs::path records;
  fs::path peers;
  StandIn agency;
  std::mutex log_lock;
  std::vector<std::string> log_lines;

  // The certificates, the shop switched to Verifactu, the peers' file and
  // the log captured; skipped without the test build's loopback peers.
  void SetUp() override;
  void TearDown() override;

  // `options`: the stand-in's JSON options (TLS version, receive buffer).
  void start_agency(const std::string& script, const std::string& options = "");
  void write_peers(int port);
  // The desktop shell's certificate import of a file with its password.
  testing::Answer import_certificate(const fs::path& file, const std::string& password);
  // A PKCS#12 file of the tenant's tax id with its own key.
  void make_certificate(const std::string& name, const std::string& holder, const std::string& password);
  void sale(int n);
  // One pass of the location's loop, as its task runs it.
  std::optional<std::string> send_pass();
  std::vector<fiscal::FiscalRecord> chain();
  // The agency's waiting time taken as passed.
  void age_attempts();
  // The requests the stand-in took (request-<n>.xml).
  int requests() const;
  bool logged(std::string_view text);
  std::string all_lines();
  // Every exchange with a tax office ends within a second.
  void short_deadline() { setenv(std::string(fiscal::kTaxOfficeDeadlineSetting).c_str(), "1000", 1); }
  static constexpr std::string_view kReplyDeadline =
      "reading the answer from 127.0.0.1: the deadline of 1 s passed";
  // A stand-in answer of a byte every 100 ms, closed after 20 s.
  static constexpr std::string_view kTrickle = R"({"kind":"trickle","every_ms":100,"seconds":20})";
  // The call's result, checked to end well before the trickle does.
  template <class Call>
  auto before_the_trickle_ends(Call call) {
    const auto started = std::chrono::steady_clock::now();
    auto out = call();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    return out;
  }
  // The answer's pending count and whether it names a failed send.
  std::pair<std::string, bool> pending_state();
};

}  // namespace velmora::app
