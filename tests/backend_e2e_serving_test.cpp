// Routing, cross-origin answers and static pages of a running backend.
#include <gtest/gtest.h>

#include <fstream>

#include "backend_process.hpp"

namespace velmora::testing {
namespace {

// Binary mode puts the bytes on disk exactly as given, so a body can be compared in full. The
// temporary stream closes at the end of its statement, so the file is complete before a following
// request asks for it.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Port 41888 is the API listener and 41889 the page listener. Each test starts a backend of its
// own and reaches it on these fixed ports, so the tests rely on running one after another.
TEST(BackendServing, RoutingAnswers) {
  RunningBackend backend;
  auto head = http_request(41888, http::verb::head, "/health");
  EXPECT_EQ(head.result_int(), 200);
  // A HEAD reply carries the length a GET would have, with no body after it, so this number
  // changes whenever the health text does.
  EXPECT_EQ(head[http::field::content_length], "37");
  EXPECT_EQ(head.body(), "");

  auto post_health = http_request(41888, http::verb::post, "/health");
  EXPECT_EQ(post_health.result_int(), 405);
  EXPECT_EQ(post_health[http::field::allow], "GET,HEAD");
  EXPECT_EQ(post_health.body(), "");

  // The page wildcard admits GET only.
  auto post_page = http_request(41888, http::verb::post, "/orders");
  EXPECT_EQ(post_page.result_int(), 405);

  // No trailing-slash folding: "/health/" is a page path.
  auto trailing = http_request(41888, http::verb::get, "/health/");
  EXPECT_EQ(trailing.result_int(), 404);
  EXPECT_EQ(trailing.body(), "frontend asset not found");
}

TEST(BackendServing, CrossOriginPolicy) {
  RunningBackend backend;
  // The page listener's own origin. The API answers on another port, which makes it cross-origin
  // to a browser.
  const std::string page_origin = "http://127.0.0.1:41889";
  auto preflight = http_request(41888, http::verb::options, "/api/orders/list",
                                {{"Origin", page_origin}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(preflight.result_int(), 200);
  EXPECT_EQ(preflight[http::field::access_control_allow_origin], page_origin);
  EXPECT_EQ(preflight[http::field::access_control_allow_methods], "GET,POST");
  // Looks for one name within the list, so other allowed headers may come and go.
  EXPECT_NE(preflight[http::field::access_control_allow_headers].find("x-velmora-client-version"),
            std::string::npos);
  // Reading a missing field gives an empty string, so absence is checked by count.
  EXPECT_EQ(preflight.count(http::field::access_control_max_age), 0u);
  EXPECT_EQ(preflight.count(http::field::access_control_allow_credentials), 0u);
  EXPECT_EQ(preflight.body(), "");

  auto other = http_request(41888, http::verb::options, "/no/such/route", {{"Origin", "http://localhost:41889"}});
  EXPECT_EQ(other.result_int(), 200);
  EXPECT_EQ(other.count(http::field::access_control_allow_origin), 0u);

  // A foreign origin is still served; without the allow-origin header the browser keeps the reply
  // from the calling script.
  auto served = http_request(41888, http::verb::get, "/health", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(served.result_int(), 200);
  EXPECT_EQ(served.count(http::field::access_control_allow_origin), 0u);
  EXPECT_EQ(served[http::field::access_control_expose_headers], "content-disposition");
  EXPECT_EQ(served[http::field::vary], "origin, access-control-request-method, access-control-request-headers");

  // The page listener has no cross-origin layer.
  auto page = http_request(41889, http::verb::options, "/", {{"Origin", page_origin}});
  EXPECT_EQ(page.result_int(), 405);
}

TEST(BackendServing, StaticPagesAndContentTypes) {
  RunningBackend backend;
  // The pages are written once the backend is up, so lookups must find files that were not there
  // at its start.
  auto web = backend.dir.path / "web";
  write_file(web / "index.html", "<html>home</html>");
  write_file(web / "APP.JS", "js");
  write_file(web / "archive.tar.gz", "gz");
  write_file(web / ".env", "env");
  write_file(web / "orders" / "index.html", "<html>orders</html>");
  // Requested below as "/__next.app.orders.page.txt": the dots after "__next.app" stand for folder
  // separators, while the one before "txt" stays.
  write_file(web / "__next.app" / "orders" / "page.txt", "flight");
  write_file(web / "manifest.webmanifest", "{}");
  // An empty content_type marks a target that must get the 404 text.
  struct Case {
    std::string target;
    std::string content_type;
    std::string body;
  };
  // Extensions match in any letter case, and unknown ones fall back to octet-stream. A folder
  // serves its index.html with or without the slash. Dot segments are refused, not collapsed:
  // "/a/./../orders" would otherwise reach the existing orders page.
  const std::vector<Case> cases = {
      {"/", "text/html; charset=utf-8", "<html>home</html>"},
      {"/APP.JS", "application/javascript; charset=utf-8", "js"},
      {"/archive.tar.gz", "application/octet-stream", "gz"},
      {"/.env", "application/octet-stream", "env"},
      {"/orders/", "text/html; charset=utf-8", "<html>orders</html>"},
      {"/orders", "text/html; charset=utf-8", "<html>orders</html>"},
      {"/a/./../orders", "", ""},
      {"/../x", "", ""},
      {"/./orders", "", ""},
      {"/__next.app.orders.page.txt", "text/plain; charset=utf-8", "flight"},
  };
  for (unsigned short port : {41888, 41889}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(port) + c.target);
      auto response = http_request(port, http::verb::get, c.target);
      if (c.content_type.empty()) {
        EXPECT_EQ(response.result_int(), 404);
        EXPECT_EQ(response.body(), "frontend asset not found");
        continue;
      }
      EXPECT_EQ(response.result_int(), 200);
      EXPECT_EQ(response[http::field::content_type], c.content_type);
      EXPECT_EQ(response.body(), c.body);
    }
  }
  // The manifest route exists on the API listener only.
  auto manifest = http_request(41888, http::verb::get, "/manifest.webmanifest?lang=cn");
  EXPECT_EQ(manifest[http::field::content_type], "application/manifest+json; charset=utf-8");
  EXPECT_NE(manifest.body().find(R"("lang":"zh-CN")"), std::string::npos) << "status=" << manifest.result_int() << " body=[" << manifest.body() << "]";
  // The "{}" is the file written above: here the name is a plain asset, while on 41888 the route
  // wins over that same file.
  EXPECT_EQ(http_request(41889, http::verb::get, "/manifest.webmanifest").body(), "{}");
  // API routes exist on the API listener only.
  EXPECT_EQ(http_request(41889, http::verb::get, "/health").body(), "frontend asset not found");
}

TEST(BackendServing, ManifestAndPublicOriginBeforeSignIn) {
  RunningBackend backend;
  auto manifest = http_request(41888, http::verb::get, "/manifest.webmanifest?lang=cn&api_key=a/b");
  EXPECT_EQ(manifest.result_int(), 200);
  EXPECT_EQ(manifest[http::field::content_type], "application/manifest+json; charset=utf-8");
  // rfind from position 0 returns 0 only when the body starts with this text, which also pins the
  // order of the keys.
  EXPECT_EQ(manifest.body().rfind(R"({"background_color":"#ffffff","description":"Velmora POS","display":"standalone",)", 0),
            0u)
      << manifest.body();
  // The key arrives as "a/b" and must be encoded again, its slash as %2F, to stay one query value.
  EXPECT_NE(manifest.body().find(R"("start_url":"/connect?api_key=a%2Fb&lang=cn&install=1","theme_color":"#0f766e"})"),
            std::string::npos);
  // The language code is case-sensitive: "CN" is not "cn" and falls back to Spanish. A key of two
  // spaces counts as blank and is left out of start_url.
  auto spanish = http_request(41888, http::verb::get, "/manifest.webmanifest?lang=CN&api_key=%20%20");
  EXPECT_NE(spanish.body().find(R"("lang":"es-ES")"), std::string::npos);
  EXPECT_NE(spanish.body().find(R"("start_url":"/connect?lang=es&install=1")"), std::string::npos);
  auto twice = http_request(41888, http::verb::get, "/manifest.webmanifest?api_key=a&api_key=b");
  EXPECT_EQ(twice.result_int(), 400);
  EXPECT_EQ(twice.body(), "Failed to deserialize query string: duplicate field `api_key`");

  const std::string none = R"({"data":{"public_origin":null},"error":null})";
  // A forwarding header sent by the client must not change the answer.
  for (const Headers& headers : {Headers{}, Headers{{"X-Forwarded-For", "203.0.113.9"}}}) {
    auto origin = http_request(41888, http::verb::get, "/api/bootstrap/public-origin", headers);
    EXPECT_EQ(origin.result_int(), 200);
    EXPECT_EQ(origin.body(), none);
  }
  EXPECT_EQ(http_request(41888, http::verb::post, "/api/bootstrap/public-origin").result_int(), 405);
  // The page listener has no such route: a file lookup.
  EXPECT_EQ(http_request(41889, http::verb::get, "/api/bootstrap/public-origin").body(), "frontend asset not found");
}

TEST(BackendServing, PathTraversalAndLinksOutsideAreRefused) {
  RunningBackend backend;
  auto web = backend.dir.path / "web";
  write_file(backend.dir.path / "secret.txt", "secret");
  // Unlike write_file, this creates no folder, so web must already exist when the backend is up.
  std::filesystem::create_symlink(backend.dir.path / "secret.txt", web / "linked.txt");
  // The same climb spelled with plain dots, encoded dots (%2e), encoded slashes (%2F) and encoded
  // backslashes (%5C), then a drive-letter path.
  for (std::string target : {"/../secret.txt", "/%2e%2e/secret.txt", "/a/..%2F..%2Fsecret.txt",
                             "/%5C..%5Csecret.txt", "/C:/Windows/win.ini"}) {
    SCOPED_TRACE(target);
    auto response = http_request(41889, http::verb::get, target);
    EXPECT_EQ(response.result_int(), 404);
    // Fails on the file's content and also on a reply that echoes the requested name.
    EXPECT_EQ(response.body().find("secret"), std::string::npos);
  }
  auto linked = http_request(41889, http::verb::get, "/linked.txt");
  // The request path has nothing to refuse, so the 403 depends on where the link leads, not on how
  // the target is spelled.
  EXPECT_EQ(linked.result_int(), 403);
  EXPECT_EQ(linked.body(), "frontend asset is outside dist root");
}

}  // namespace
}  // namespace velmora::testing
