// The tunnel child: how it is started, watched, replaced and ended.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/state/app_state.hpp"
#include "app/startup/app_state_build.hpp"
#include "app/host_agent/host_agent_tunnel.hpp"
#include "base/log.hpp"
#include "database/db_test_support.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
namespace bj = boost::json;
using namespace std::chrono_literals;

const fs::path kStandIn = fs::path(VELMORA_SOURCE_DIR) / "tests/tools/tunnel_stand_in.py";

class TunnelChild : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TUNNEL_STAND_IN_DIR", dir.path.c_str(), 1);
    ::setenv("VELMORA_SECRET_FOR_TEST", "x", 1);
    logging::set_line_sink_for_tests([this](std::string_view line) {
      std::lock_guard lock(log_lock);
      log += std::string(line) + "\n";
    });
  }
  void TearDown() override {
    logging::set_line_sink_for_tests(nullptr);
    ::unsetenv("VELMORA_SECRET_FOR_TEST");
  }
  // The stand-in's record of its start, waited for.
  bj::object record_of(pid_t pid) {
    const fs::path path = dir.path / ("start-" + std::to_string(pid) + ".json");
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return bj::parse(text.str()).as_object();
  }
  void ask_exit(pid_t pid, int code) { std::ofstream(dir.path / ("exit-" + std::to_string(pid))) << code; }
  std::string logged() {
    std::lock_guard lock(log_lock);
    return log;
  }

  db::testing::TempDir dir;
  std::mutex log_lock;
  std::string log;
};

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Ended, and not reaped yet.
bool exited_unreaped(pid_t pid, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(TunnelChild, StartedBareAndEndedWithItsThread) {
  auto pid = start_tunnel_child(kStandIn, "tok-1");
  ASSERT_TRUE(pid.ok()) << pid.error();
  auto record = record_of(*pid);
  EXPECT_EQ(bj::serialize(record.at("argv")), R"(["tunnel","run","--token","tok-1"])");
  for (const auto& [name, value] : record.at("env").as_object()) {
    EXPECT_FALSE(name.starts_with("VELMORA_")) << name;
  }
  EXPECT_TRUE(record.at("env").as_object().contains("TUNNEL_STAND_IN_DIR"));
  const auto& fds = record.at("fds").as_object();
  EXPECT_EQ(fds.size(), 3u) << bj::serialize(fds);
  for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(fds.at(fd), "/dev/null") << fd;
  terminate_tunnel_child(*pid);
  EXPECT_TRUE(gone(*pid));

  // A child made by a thread is killed when that thread ends.
  pid_t orphan = -1;
  std::thread([&] { orphan = *start_tunnel_child(kStandIn, "tok-2"); }).join();
  int status = 0;
  ASSERT_EQ(::waitpid(orphan, &status, 0), orphan);
  EXPECT_EQ(tunnel_exit_status(status), "signal: 9");

  auto missing = start_tunnel_child(dir.path / "no-such-program", "tok");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(TunnelChild, KeptRestartedAndReplaced) {
  auto state = build_app_state("secret", "", dir.path, kStandIn, "https://127.0.0.1:9", "0.1.0");
  ASSERT_TRUE(ensure_tunnel_process(state->host_agent, state->cloudflared_binary_path, "tok-a").ok());
  const pid_t first = state->host_agent.tunnel->pid;
  record_of(first);
  ASSERT_TRUE(ensure_tunnel_process(state->host_agent, state->cloudflared_binary_path, "tok-a").ok());
  EXPECT_EQ(state->host_agent.tunnel->pid, first);
  EXPECT_EQ(logged(), "");

  ask_exit(first, 1);
  ASSERT_TRUE(exited_unreaped(first, 5s));
  ASSERT_TRUE(ensure_tunnel_process(state->host_agent, state->cloudflared_binary_path, "tok-a").ok());
  const pid_t second = state->host_agent.tunnel->pid;
  EXPECT_NE(second, first);
  EXPECT_NE(logged().find("cloudflared process exited and will be restarted"), std::string::npos) << logged();
  EXPECT_NE(logged().find("exit code: 1"), std::string::npos) << logged();
  record_of(second);

  ASSERT_TRUE(ensure_tunnel_process(state->host_agent, state->cloudflared_binary_path, "tok-b").ok());
  const pid_t third = state->host_agent.tunnel->pid;
  EXPECT_TRUE(gone(second));  // terminated and reaped before the new start
  EXPECT_EQ(bj::serialize(record_of(third).at("argv")), R"(["tunnel","run","--token","tok-b"])");
  EXPECT_EQ(logged().find("exited", logged().find("exit code: 1") + 1), std::string::npos) << logged();

  stop_tunnel_process(state->host_agent);
  EXPECT_TRUE(gone(third));
  EXPECT_FALSE(state->host_agent.tunnel.has_value());

  auto broken = build_app_state("secret", "", dir.path, dir.path / "missing", "https://127.0.0.1:9", "0.1.0");
  EXPECT_EQ(ensure_tunnel_process(broken->host_agent, broken->cloudflared_binary_path, "tok").error(),
            "No such file or directory");
  EXPECT_FALSE(broken->host_agent.tunnel.has_value());
}

}  // namespace
}  // namespace velmora::app
