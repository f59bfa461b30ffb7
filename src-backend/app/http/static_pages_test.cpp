/*
 * Checks path resolution, content types, file answers and the manifest by calling the functions
 * directly, without a listener or the coroutine handlers. Path resolution and content types are
 * tested on names alone, while the serving tests build a real export in a temporary directory,
 * because links and open errors need a file system. Replies are compared by status, type and exact
 * text, so a change of wording in an answer fails here too.
 */
#include "app/http/static_pages.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/http/route_test_support.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using testing::reply_body;

// A throwaway export directory that is deleted with all its content when the test ends. The root
// sits one level below the base, so a test can put files beside the export that are outside it yet
// still cleaned up. The base must stay declared before the root, which is built from it.
struct ExportRoot {
  fs::path base = fs::temp_directory_path() / ("velmora-pages-" + std::to_string(std::random_device{}()));
  fs::path root = base / "out";
  ExportRoot() { fs::create_directories(root); }
  ~ExportRoot() { fs::remove_all(base); }
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the test asks for the file.
    std::ofstream(root / relative, std::ios::binary) << text;
  }
};

TEST(StaticPages, ResolveAssetPath) {
  // This directory need not exist: the function works on the text of the path and never looks at
  // the disk.
  const fs::path root = "/srv/out";
  struct Case {
    std::string request;
    std::optional<fs::path> expected;
  };
  // Two near pairs mark the borders: ".env" is a plain name but "./a" is refused, and "a/b/" loses
  // its slash but "a/.." is refused, although it would not leave the root.
  const std::vector<Case> cases = {
      {"/a/./b.js", root / "a" / "b.js"},
      {"//a//b.js", root / "a" / "b.js"},
      {"", root},
      {"/", root},
      {"a/b/", root / "a" / "b"},
      {".env", root / ".env"},
      {"/../secret.txt", std::nullopt},
      {"/a/../../b", std::nullopt},
      {"a/..", std::nullopt},
      {"./a", std::nullopt},
      {"/C:/Windows/win.ini", std::nullopt},
      {"\\..\\x", std::nullopt},
      {"a\\..\\x", std::nullopt},
      {"a/b:stream", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(resolve_asset_path(root, c.request), c.expected);
  }
}

TEST(StaticPages, ContentTypes) {
  // "archive.tar.gz" is judged by "gz" alone, and "trailing." has an empty extension; neither is
  // in the table. "page.htm" shows that a near miss of "html" does not match.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"APP.JS", "application/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.map", "application/json; charset=utf-8"},
      {"manifest.webmanifest", "application/manifest+json; charset=utf-8"},
      {"x.JPEG", "image/jpeg"},
      {"f.woff2", "font/woff2"},
      {"archive.tar.gz", "application/octet-stream"},
      {".env", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"page.htm", "application/octet-stream"},
      {"..", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    EXPECT_EQ(content_type_for(fs::path("/x") / name), type) << name;
  }
}

TEST(StaticPages, ServeAnswers) {
  ExportRoot pages;
  pages.write("index.html", "home");
  pages.write("sub/page.js", "js");
  std::ofstream(pages.base / "secret.txt") << "secret";
  // Two links with opposite targets: the first leads out of the export and must be refused, the
  // second stays within it and must be served.
  fs::create_symlink(pages.base / "secret.txt", pages.root / "link.txt");
  fs::create_symlink(pages.root / "sub" / "page.js", pages.root / "inside.js");

  auto home = serve_frontend_asset(pages.root, pages.root / "index.html");
  EXPECT_EQ(home.message.result_int(), 200);
  EXPECT_EQ(home.message[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(reply_body(home), "home");

  EXPECT_EQ(reply_body(serve_frontend_asset(pages.root, pages.root / "inside.js")), "js");

  auto outside = serve_frontend_asset(pages.root, pages.root / "link.txt");
  EXPECT_EQ(outside.message.result_int(), 403);
  EXPECT_EQ(reply_body(outside), "frontend asset is outside dist root");

  auto missing = serve_frontend_asset(pages.root, pages.root / "nope.js");
  EXPECT_EQ(missing.message.result_int(), 404);
  EXPECT_EQ(reply_body(missing), "frontend asset not found");
  EXPECT_EQ(missing.message[http::field::content_type], "text/plain; charset=utf-8");

  // A directory inside the root passes both the lookup and the containment check and fails at
  // opening, hence 500 and the system's own message instead of 404.
  auto directory = serve_frontend_asset(pages.root, pages.root / "sub");
  EXPECT_EQ(directory.message.result_int(), 500);
  EXPECT_EQ(reply_body(directory), "Is a directory");

  // The root is resolved first: a missing root is a 500, not a 404.
  auto no_root = serve_frontend_asset(pages.base / "missing", pages.base / "missing" / "index.html");
  EXPECT_EQ(no_root.message.result_int(), 500);
  EXPECT_EQ(reply_body(no_root), "No such file or directory");
}

TEST(StaticPages, PathHandlerFallbacks) {
  ExportRoot pages;
  // The "orders" page exists as a directory, so the request falls through to its index. The flight
  // file exists in nested form only, so it is found just by rewriting the dotted name.
  pages.write("orders/index.html", "orders");
  pages.write("__next.app/orders/page.txt", "flight");
  pages.write("__next.x.txt", "plain");
  EXPECT_EQ(reply_body(frontend_path_response(pages.root, "orders")), "orders");
  EXPECT_EQ(reply_body(frontend_path_response(pages.root, "__next.app.orders.page.txt")), "flight");
  EXPECT_EQ(reply_body(frontend_path_response(pages.root, "__next.x.txt")), "plain");
  // Two pieces before ".txt" are too few for the rewrite, and the "__next.app" directory does not
  // answer for this name.
  EXPECT_EQ(frontend_path_response(pages.root, "__next.app.txt").message.result_int(), 404);
  EXPECT_EQ(frontend_path_response(pages.root, "missing").message.result_int(), 404);
  // The "orders" page exists, yet a path with ".." gets the same 404 text as a missing file.
  EXPECT_EQ(reply_body(frontend_path_response(pages.root, "../orders")), "frontend asset not found");
}

TEST(StaticPages, WebManifest) {
  auto whole = web_manifest_response("lang=cn&api_key=a/b");
  EXPECT_EQ(whole.result_int(), 200);
  EXPECT_EQ(whole[http::field::content_type], "application/manifest+json; charset=utf-8");
  // Compared byte for byte, so this also pins the sorted order of the keys. The slash in the key
  // comes back as "%2F" in the start URL.
  EXPECT_EQ(whole.body(),
            R"({"background_color":"#ffffff","description":"Velmora POS","display":"standalone","icons":[)"
            R"({"purpose":"any","sizes":"192x192","src":"/pwa-icon-192.png","type":"image/png"},)"
            R"({"purpose":"any","sizes":"512x512","src":"/pwa-icon-512.png","type":"image/png"},)"
            R"({"purpose":"maskable","sizes":"512x512","src":"/pwa-maskable-512.png","type":"image/png"}],)"
            R"("lang":"zh-CN","name":"Velmora POS","scope":"/","short_name":"Velmora POS",)"
            R"("start_url":"/connect?api_key=a%2Fb&lang=cn&install=1","theme_color":"#0f766e"})");

  struct Case {
    std::string query;
    std::string lang;
    std::string start_url;
  };
  // In the third case the pluses decode to spaces and are trimmed, leaving "k1". The fourth key is
  // blank after trimming and drops out. The last one is decoded and encoded back to the same text,
  // with "~", ".", "_" and "-" left as they are.
  const std::vector<Case> cases = {
      {"", "es-ES", "/connect?lang=es&install=1"},
      {"lang=CN", "es-ES", "/connect?lang=es&install=1"},
      {"lang=%20cn%20&api_key=+k1+", "zh-CN", "/connect?api_key=k1&lang=cn&install=1"},
      {"api_key=%20%20", "es-ES", "/connect?lang=es&install=1"},
      {"api_key=K%C3%B1%20~x.y_z-", "es-ES", "/connect?api_key=K%C3%B1%20~x.y_z-&lang=es&install=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto response = web_manifest_response(c.query);
    // Stops the test on another status, since the plain text of a 400 is not JSON and parsing it
    // would throw.
    ASSERT_EQ(response.result_int(), 200);
    auto manifest = boost::json::parse(response.body()).as_object();
    EXPECT_EQ(manifest.at("lang"), c.lang.c_str());
    EXPECT_EQ(manifest.at("start_url"), c.start_url.c_str());
  }

  // A repeated or unknown name refuses the whole query, even next to a valid key, and names are
  // case-sensitive: "Lang" is unknown.
  const std::pair<std::string, std::string> refused[] = {
      {"api_key=a&api_key=b", "duplicate field `api_key`"},
      {"zzz=1", "unknown field `zzz`, expected `api_key` or `lang`"},
      {"api_key=k&other=1", "unknown field `other`, expected `api_key` or `lang`"},
      {"Lang=cn", "unknown field `Lang`, expected `api_key` or `lang`"},
  };
  for (const auto& [query, reason] : refused) {
    SCOPED_TRACE(query);
    auto response = web_manifest_response(query);
    EXPECT_EQ(response.result_int(), 400);
    EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(response.body(), "Failed to deserialize query string: " + reason);
  }
}

}  // namespace
}  // namespace velmora::app
