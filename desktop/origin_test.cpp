#include "desktop/origin.hpp"

#include <gtest/gtest.h>

#include "desktop/generated_files.hpp"

namespace velmora::desktop {
namespace {

TEST(TargetUrl, TrimsBlanksAndSlashesAndRefusesWhatIsNoUrl) {
  struct Case {
    const char* origin;
    const char* url;    // expected URL, or null
    const char* error;  // expected error text when no URL
  } cases[] = {
      {"https://host.example", "https://host.example/health", nullptr},
      {"  https://host.example//  ", "https://host.example/health", nullptr},
      {"https://host.example/base/", "https://host.example/base/health", nullptr},
      {"  / // ", nullptr, "target origin is required"},
      {"", nullptr, "target origin is required"},
      {"127.0.0.1:41888", nullptr, "relative URL without a base"},
      {"host.example", nullptr, "relative URL without a base"},
      {"https://", nullptr, "empty host"},
      {"ftp://host.example", "ftp://host.example/health", nullptr},
  };
  for (const auto& c : cases) {
    auto r = build_target_url(c.origin, "/health");
    if (c.url) {
      ASSERT_TRUE(r.ok()) << c.origin << ": " << r.error();
      EXPECT_EQ(r.value(), c.url);
    } else {
      ASSERT_FALSE(r.ok()) << c.origin;
      EXPECT_EQ(r.error(), c.error) << c.origin;
    }
  }
}

TEST(DownloadOrigin, LocalBackendOrTheCachedHost) {
  EXPECT_EQ(url_origin_text("https://Host.Example:443/a?b").value_or(""), "https://host.example");
  EXPECT_EQ(url_origin_text("http://127.0.0.1:41888/x").value_or(""), "http://127.0.0.1:41888");
  EXPECT_FALSE(url_origin_text("not a url"));
  const std::optional<std::string> none;
  const std::optional<std::string> host = std::string("  https://shop.example \n");
  struct Case {
    const char* url;
    const std::optional<std::string>* host;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:41888/api/orders/documents-export/t", &none, true},
      {"http://127.0.0.1:41889/x", &none, false},
      {"http://localhost:41888/x", &none, false},
      {"https://shop.example/x", &host, true},
      {"https://shop.example:443/x", &host, true},
      {"http://shop.example/x", &host, false},
      {"https://other.example/x", &host, false},
      {"garbage", &host, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_download_origin(c.url, *c.host), c.allowed) << c.url;
}

}  // namespace
}  // namespace velmora::desktop
