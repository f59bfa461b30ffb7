#pragma once

// The control-plane service as an HTTPS stand-in on 127.0.0.1: a test
// certificate authority, replies scripted per path, every request recorded.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing {

// A certificate authority made for one test, and server certificates it signs.
class TestCa {
 public:
  explicit TestCa(const std::string& name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certificate_pem() const { return cert_pem_; }
  // A certificate for the IP address 127.0.0.1 and its private key (PEM).
  std::pair<std::string, std::string> issue_for_loopback() const;
  void write_pem(const std::filesystem::path& file) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string cert_pem_;
};

struct StandInRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::chrono::steady_clock::time_point at;
};

struct StandInReply {
  unsigned status = 200;
  std::string body;
  // Held back this long before answering (a hung service).
  std::chrono::milliseconds delay{0};
};

class ControlPlaneStandIn {
 public:
  using Script = std::function<StandInReply(const StandInRequest&)>;

  // Serves with a certificate of `ca`; `script` answers every request.
  ControlPlaneStandIn(const TestCa& ca, Script script);
  ~ControlPlaneStandIn();
  ControlPlaneStandIn(const ControlPlaneStandIn&) = delete;
  ControlPlaneStandIn& operator=(const ControlPlaneStandIn&) = delete;

  std::string origin() const;
  void set_script(Script script);
  std::vector<StandInRequest> requests() const;
  // Waits until `done` holds for the requests so far; false after `limit`.
  bool wait_until(const std::function<bool(const std::vector<StandInRequest>&)>& done,
                  std::chrono::milliseconds limit) const;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace velmora::testing
