/*
 * Checks the asset bundle from both ends: the index and bodies the bundling tool made, and the
 * lookup that serves them. The fixture bundle is compared with its source folder on disk, so each
 * expected body and script hash is read or computed afresh. Further tests cover path resolution,
 * key building and the pages embedded in the program.
 */
#include "desktop/web_assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <set>

#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {

// Declared here because the header only declares the embedded bundle.
const WebAssetBundle& fixture_web_assets();

namespace {

namespace fs = std::filesystem;

TEST(WebAssets, EveryKeySitsInItsOwnSlotAndOthersAreAbsent) {
  const auto& b = fixture_web_assets();
  const std::string root = std::string(VELMORA_SOURCE_DIR) + "/desktop/testdata/web_fixture";
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Built as the tool builds its keys: "/" plus the relative path with forward slashes.
    const std::string key = "/" + fs::relative(e.path(), root).generic_string();
    auto body = find_web_asset(b, key);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(*body, testing::read_file(e.path().string())) << key;
  }
  // As many slots as files means that the table has no gaps; with the lookups above, each file has
  // a slot of its own.
  EXPECT_EQ(b.slots.size(), files);
  EXPECT_EQ(b.displacements.size(), (files + 4) / 5);
  // Identical files share one body.
  std::size_t shared = 0;
  // Compares ordered pairs, so two entries with one body count twice, once from each side.
  for (const auto& s : b.slots)
    for (const auto& t : b.slots)
      if (&s != &t && s.body.data() == t.body.data()) ++shared;
  EXPECT_EQ(shared, 2u);  // index.html and copy.html
  // Absent keys, also those landing on an occupied slot.
  for (const char* key : {"/Index.html", "/index.htm", "index.html", "/missing.js", "/clients/"})
    EXPECT_FALSE(find_web_asset(b, key)) << key;
}

// The table covers missing and trailing slashes, percent-encoding, backslashes, queries and
// fragments. Unknown names, also ones that differ only in case, end at the root page.
TEST(WebAssets, RequestsResolveToTheFirstCandidate) {
  const auto& b = fixture_web_assets();
  struct Case {
    const char* path;
    const char* title;  // the page served, or the body for non-pages
    const char* type;
  } cases[] = {
      {"/", "<title>root</title>", "text/html"},
      {"", "<title>root</title>", "text/html"},
      {"/clients", "<title>clients</title>", "text/html"},
      {"/clients/", "<title>clients</title>", "text/html"},
      {"/404", "<title>404</title>", "text/html"},
      {"/product%2Dmanagement/", "<title>products</title>", "text/html"},
      {"/customer-display/index.html", "<title>display</title>", "text/html"},
      {"/no/such/page", "<title>root</title>", "text/html"},
      {"/Index.html", "<title>root</title>", "text/html"},
      {"/flags/cn.svg", "<svg", "image/svg+xml"},
      {"/flags\\cn.svg", "<svg", "image/svg+xml"},
      {"/_next/static/chunks/a1b2.js?v=3#x", "console.log", "text/javascript"},
      {"/data.json", "avatars", "application/json"},
      {"/notes.txt", "plain text", "text/plain"},
      {"/pixel.png", "PNG", "image/png"},
      {"/%zz", "<title>root</title>", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = resolve_asset_request(b, c.path);
    ASSERT_TRUE(r.ok()) << c.path;
    // The title only has to occur in the body: "PNG" is found in the image's signature.
    EXPECT_NE(r.value().body.find(c.title), std::string::npos) << c.path;
    EXPECT_EQ(r.value().content_type, c.type) << c.path;
  }
}

// Computes the hash source from the file on disk, so the bundled text is checked against a
// separate calculation.
std::string openssl_hash_source(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr), 1);
  // Holds the 44 Base64 characters of a 32-byte digest and the closing NUL.
  unsigned char text[64];
  const int n = EVP_EncodeBlock(text, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)) + "'";
}

TEST(WebAssets, OneScriptHashPerScriptAsset) {
  const auto& b = fixture_web_assets();
  const std::string root = std::string(VELMORA_SOURCE_DIR) + "/desktop/testdata/web_fixture";
  std::set<std::string> expected;  // data.json is no script
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".js")
      expected.insert(openssl_hash_source(testing::read_file(e.path().string())));
  // Fixes the number of scripts first, so an empty fixture cannot pass the loop below unnoticed.
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(b.script_hashes.size(), expected.size());
  for (auto h : b.script_hashes) {
    // 8 characters for the opening quote and "sha256-", 44 of Base64 and the closing quote make
    // 53.
    EXPECT_EQ(h.size(), 53u);
    EXPECT_EQ(expected.count(std::string(h)), 1u) << h;
  }
  EXPECT_TRUE(b.page_hashes.empty());
}

TEST(WebAssets, KeysFromPaths) {
  EXPECT_EQ(asset_key_from_path("index.html"), "/index.html");
  EXPECT_EQ(asset_key_from_path("/a//./b\\c"), "/a/b/c");
  // A ".." is not resolved. The key is merely compared with the bundle's keys and never opens a
  // file.
  EXPECT_EQ(asset_key_from_path("a/../b"), "/a/../b");
  EXPECT_EQ(asset_key_from_path(""), "/");
}

TEST(WebAssets, TheEmbeddedBundleServesThePlaceholderPage) {
  auto page = resolve_asset_request(embedded_web_assets(), "/index.html");
  ASSERT_TRUE(page.ok());
  // HTML bodies pass through replace_invalid_utf8, so this equality also needs the page on disk to
  // be valid UTF-8.
  EXPECT_EQ(page.value().body, testing::read_file(std::string(VELMORA_SOURCE_DIR) + "/web/index.html"));
  auto display = resolve_asset_request(embedded_web_assets(), "/customer-display/index.html");
  ASSERT_TRUE(display.ok());
  EXPECT_EQ(display.value().content_type, "text/html");
}

}  // namespace
}  // namespace velmora::desktop
