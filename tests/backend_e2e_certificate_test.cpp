// A certificate import with a new password cut short at each of its steps:
// the next start reads the certificate the saved settings name, opened with
// its own password, whichever the shell hands it.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "backend_process.hpp"
#include "base/desktop_signature.hpp"
#include "fiscal/test_certificate.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr unsigned short kPort = 41888;
constexpr std::string_view kImportPath = "/api/desktop/fiscal/certificate/import";
const std::string kSecret = "c2VjcmV0";  // bootstrap_payload's

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct Shop {
  std::string terminal_id;
  std::string api_key;
};

// The backend on `data` with the start-up line's passwords, through its
// database start-up; stopped (standard input closed) by the caller's scope.
struct Started {
  BackendProcess process;
  Started(const fs::path& data, const std::string& password, const std::vector<std::string>& pending) {
    auto payload = bootstrap_payload(data, std::nullopt);
    payload["fiscal_certificate_password"] = password;
    if (!pending.empty()) {
      boost::json::array list;
      for (const auto& p : pending) list.emplace_back(p);
      payload["fiscal_certificate_pending_passwords"] = std::move(list);
    }
    process.write_stdin(bootstrap_line(payload));
  }
  bool serve(bool initialised = true) {
    if (!process.wait_healthy()) return false;
    if (initialised) {
      http_request(kPort, http::verb::post, "/api/bootstrap/start", {}, "{}");
      wait_for_login_phase(kPort);
    }
    return true;
  }
  ~Started() {
    process.close_stdin();
    process.wait_exit();
  }
};

Response import_certificate(const fs::path& source, const std::string& password) {
  const std::string body =
      boost::json::serialize(boost::json::object{{"source_path", source.string()}, {"password", password}});
  return http_request(kPort, http::verb::post, std::string(kImportPath),
                      {{std::string(kDesktopSignatureHeader), sign_desktop_request(kSecret, kImportPath, body)},
                       {"Content-Type", "application/json"}},
                      body);
}

// The start's choice among its line's passwords, as the shell asks it.
boost::json::value password_choice(const std::string& secret = kSecret) {
  constexpr std::string_view path = "/api/desktop/fiscal/certificate/password-choice";
  auto r = http_request(kPort, http::verb::post, std::string(path),
                        {{std::string(kDesktopSignatureHeader), sign_desktop_request(secret, path, "")}}, "");
  auto reply = boost::json::parse(r.body());
  if (r.result_int() != 200) return reply.at("error").at("code");
  return reply.at("data");
}

// The certificate's status and holder as the settings read tells them.
std::pair<std::string, std::string> certificate_read(const Shop& shop) {
  const Headers terminal{{"X-Velmora-Client-Version", "0.1.0"},
                         {"X-Terminal-ID", shop.terminal_id},
                         {"X-API-Key", shop.api_key},
                         {"Content-Type", "application/json"}};
  auto login = http_request(kPort, http::verb::post, "/api/auth/login", terminal,
                            R"({"account":"admin","password":"97531864"})");
  if (login.result_int() != 200) return {"login " + std::to_string(login.result_int()), ""};
  Headers session = terminal;
  session.emplace_back("X-Session-Token", data_text(boost::json::parse(login.body()), "session_token"));
  session.emplace_back("X-Operation-ID", "0123456789abcdef0123456789abcdef");
  auto read = http_request(kPort, http::verb::post, "/api/settings/global_read", session, "{}");
  if (read.result_int() != 200) return {"read " + std::to_string(read.result_int()), ""};
  auto reply = boost::json::parse(read.body());
  return {data_text(reply, "fiscal_certificate_status"), data_text(reply, "fiscal_certificate_holder")};
}

// Each step of an import of the renewed file (its own password) after the
// earlier one, as a kill there leaves the folder, and the start-up line the
// shell then gives: with the shell still running (the backend alone killed,
// the post failed, or answered and settled) or ended with it. The next
// start reads the file the saved settings name, valid, under its holder;
// the earlier file's copy and the import's copies are gone.
TEST(CertificateImportCutShort, TheNextStartReadsTheFileTheSettingsName) {
  PortsLock lock;
  TempDir dir;
  const fs::path earlier = dir.path / "earlier.p12";
  const fs::path renewed = dir.path / "renewed.p12";
  ASSERT_TRUE(fiscal::testing::write_test_pkcs12(earlier.string(),
                                                 {"Lavanderia Sol", "serialNumber", "IDCES-B12345678"}, "clave-a"));
  ASSERT_TRUE(fiscal::testing::write_test_pkcs12(
      renewed.string(), {"Lavanderia Sol Renovada", "serialNumber", "IDCES-B12345678"}, "clave-b"));

  // The shop with the earlier file imported, then a copy of it with the renewed one.
  const fs::path saved_earlier = dir.path / "saved-earlier";
  const fs::path saved_renewed = dir.path / "saved-renewed";
  Shop shop;
  {
    Started backend(saved_renewed, "", {});
    ASSERT_TRUE(backend.serve(false));
    auto made = boost::json::parse(
        http_request(kPort, http::verb::post, "/api/init", {}, boost::json::serialize(shop_init_body())).body());
    shop = {data_text(made, "terminal_id"), data_text(made, "api_key")};
    wait_for_login_phase(kPort);
    ASSERT_EQ(import_certificate(earlier, "clave-a").result_int(), 200);
  }
  fs::copy(saved_renewed, saved_earlier, fs::copy_options::recursive);
  {
    Started backend(saved_renewed, "clave-a", {});
    ASSERT_TRUE(backend.serve());
    ASSERT_EQ(import_certificate(renewed, "clave-b").result_int(), 200);
  }

  const auto folder = [](const fs::path& data) { return data / "verifactu"; };
  const auto installed = [&](const fs::path& data) { return folder(data) / "verifactu-certificate.p12"; };
  const auto previous = [&](const fs::path& data) { return folder(data) / "verifactu-certificate.p12.previous"; };
  const std::function<void(const fs::path&)> nothing = [](const fs::path&) {};
  const std::function<void(const fs::path&)> copied = [&](const fs::path& data) {
    write_bytes(folder(data) / "verifactu-certificate.p12.import-0f1e2d3c4b5a69788796a5b4c3d2e1f0", bytes_of(renewed));
  };
  const std::function<void(const fs::path&)> renamed = [&](const fs::path& data) {
    fs::create_hard_link(installed(data), previous(data));
    write_bytes(folder(data) / "staged", bytes_of(renewed));
    fs::rename(folder(data) / "staged", installed(data));
  };
  const std::function<void(const fs::path&)> kept_earlier = [&](const fs::path& data) {
    write_bytes(previous(data), bytes_of(earlier));
  };
  const std::vector<std::string> renewed_pending = {"clave-b"};
  const struct {
    const char* name;
    const fs::path& saved;
    std::function<void(const fs::path&)> cut;
    std::string password;
    std::vector<std::string> pending;
    const fs::path& in_force;
    const char* holder;
  } cases[] = {
      {"before the copy, the backend alone", saved_earlier, nothing, "clave-a", renewed_pending, earlier,
       "Lavanderia Sol"},
      {"after the copy, the backend alone", saved_earlier, copied, "clave-a", renewed_pending, earlier,
       "Lavanderia Sol"},
      {"after the rename, the backend alone", saved_earlier, renamed, "clave-a", renewed_pending, earlier,
       "Lavanderia Sol"},
      {"after the rename, the earlier password alone", saved_earlier, renamed, "clave-a", {}, earlier,
       "Lavanderia Sol"},
      {"after the commit, the backend alone", saved_renewed, kept_earlier, "clave-a", renewed_pending, renewed,
       "Lavanderia Sol Renovada"},
      {"after the answer, the backend alone", saved_renewed, nothing, "clave-b", {}, renewed,
       "Lavanderia Sol Renovada"},
      {"before the copy, with the shell", saved_earlier, nothing, "clave-a", renewed_pending, earlier,
       "Lavanderia Sol"},
      {"after the rename, with the shell", saved_earlier, renamed, "clave-a", renewed_pending, earlier,
       "Lavanderia Sol"},
      {"after the commit, with the shell", saved_renewed, kept_earlier, "clave-a", renewed_pending, renewed,
       "Lavanderia Sol Renovada"},
      {"after the answer, with the shell", saved_renewed, nothing, "clave-a", renewed_pending, renewed,
       "Lavanderia Sol Renovada"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = dir.path / ("case-" + std::to_string(n++));
    fs::copy(c.saved, data, fs::copy_options::recursive);
    c.cut(data);
    Started backend(data, c.password, c.pending);
    if (!backend.serve()) {
      ADD_FAILURE() << "no start: " << backend.process.read_stderr();
      continue;
    }
    EXPECT_EQ(certificate_read(shop), std::make_pair(std::string("valid"), std::string(c.holder)));
    // The shell learns which of its line's passwords opened it: an index, no password.
    std::vector<std::string> line{c.password};
    line.insert(line.end(), c.pending.begin(), c.pending.end());
    const std::string opens = &c.in_force == &earlier ? "clave-a" : "clave-b";
    const auto chosen = std::find(line.begin(), line.end(), opens) - line.begin();
    if (!c.pending.empty()) {
      EXPECT_EQ(boost::json::serialize(password_choice()),
                R"({"candidate":)" + std::to_string(chosen) + R"(,"certificate_named":true,"settled":true})");
    }
    EXPECT_EQ(password_choice("another secret"), "FORBIDDEN");
    EXPECT_TRUE(bytes_of(installed(data)) == bytes_of(c.in_force)) << "not in force: " << c.in_force.filename();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder(data))) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"verifactu-certificate.p12"});
  }
}

}  // namespace
}  // namespace velmora::testing
