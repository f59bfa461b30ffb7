// Starts the backend program and checks, for every action of the table, the
// answers that come before any database work.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "app/pipeline/action_table.hpp"
#include "app/pipeline/operation_pipeline.hpp"
#include "backend_process.hpp"

namespace {

namespace http = boost::beast::http;
using velmora::app::action_route;
using velmora::app::action_specs;

constexpr const char* kVersion = "9.8.7";

struct Answer {
  unsigned status = 0;
  std::string body;
  std::string code;
  std::string message;
};

std::optional<Answer> request(http::verb method, const std::string& target, std::string body, bool with_version) {
  try {
    velmora::testing::Headers headers{{"Host", "127.0.0.1"}};
    if (with_version) headers.emplace_back("X-Velmora-Client-Version", kVersion);
    headers.emplace_back("Content-Type", "application/json");
    auto res = velmora::testing::http_request(41888, method, target, headers, body);
    Answer a{res.result_int(), res.body(), "", ""};
    boost::system::error_code ec;
    auto json = boost::json::parse(a.body, ec);
    if (!ec && json.is_object() && json.as_object().contains("error") && json.at("error").is_object()) {
      a.code = json.at("error").at("code").as_string().c_str();
      a.message = json.at("error").at("message").as_string().c_str();
    }
    return a;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

class Backend {
 public:
  Backend() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("velmora-e2e-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_ / "dist");
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], 0);
      close(fds[1]);
      int log = open((dir_ / "backend.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 1);
      dup2(log, 2);
      execl(VELMORA_BACKEND_PATH, VELMORA_BACKEND_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    stdin_ = fds[1];
    std::string line = R"({"backend_hmac_secret":"secret","fiscal_certificate_password":"","user_data_path":")" +
                       dir_.string() + R"(","frontend_runtime":{"kind":"static_export","frontend_dist_path":")" +
                       (dir_ / "dist").string() +
                       R"("},"cloudflared_binary_path":"/bin/true","control_plane_origin":"https://cp.invalid","app_version":")" +
                       kVersion + "\"}\n";
    if (write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
  }
  ~Backend() {
    close(stdin_);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool wait_healthy() {
    for (int i = 0; i < 300; ++i) {
      auto a = request(http::verb::get, "/health", "", false);
      if (a && a->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
};

TEST(ActionRoutesEndToEnd, EveryActionRefusesOtherMethodsVersionAndOversizedBody) {
  Backend backend;
  ASSERT_TRUE(backend.wait_healthy()) << "backend did not become healthy";
  for (const auto& spec : action_specs()) {
    const std::string route = action_route(spec);
    auto get = request(http::verb::get, route, "", true);
    ASSERT_TRUE(get) << route;
    EXPECT_EQ(get->status, 405u) << route;

    auto no_version = request(http::verb::post, route, "{}", false);
    ASSERT_TRUE(no_version) << route;
    EXPECT_EQ(no_version->status, 426u) << route;
    EXPECT_EQ(no_version->code, "CLIENT_VERSION_MISMATCH") << route;
    EXPECT_EQ(no_version->message, "当前客户端版本与主机不一致，请更新版本") << route;
    EXPECT_EQ(no_version->body,
              R"({"data":null,"error":{"code":"CLIENT_VERSION_MISMATCH","message":"当前客户端版本与主机不一致，请更新版本"}})");
  }
  const std::string oversized(velmora::app::kMaxActionBody + 1, ' ');
  for (const char* route : {"/api/orders/list", "/api/items/create", "/api/auth/login"}) {
    auto big = request(http::verb::post, route, oversized, true);
    ASSERT_TRUE(big) << route;
    EXPECT_EQ(big->status, 400u) << route;
    EXPECT_EQ(big->code, "INVALID_BODY") << route;
    EXPECT_EQ(big->message, "请求内容无效") << route;
    // The version is checked before the body's size.
    auto big_without_version = request(http::verb::post, route, oversized, false);
    ASSERT_TRUE(big_without_version) << route;
    EXPECT_EQ(big_without_version->status, 426u) << route;
    EXPECT_EQ(big_without_version->code, "CLIENT_VERSION_MISMATCH") << route;
  }
}

}  // namespace
