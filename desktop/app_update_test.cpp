/*
 * Tests the update rules that need no running shell: the version format and order, the endpoint
 * for a version, and minisign verification. The version and endpoint tests use fixed texts, while
 * the signature test creates keys and signatures with the installed minisign program in a
 * temporary folder.
 */
#include "desktop/app_update.hpp"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>

#include <cstdlib>

#include "desktop/minisign.hpp"
#include "desktop/shell_test_support.hpp"

namespace velmora::desktop {
namespace {

// Surrounding spaces are trimmed, inner ones are not. The two long numbers mark the limit of a
// part: 2^64 - 1 is accepted and 2^64 is refused.
TEST(AppUpdate, TargetVersionIsNumericXYZ) {
  auto ok = validate_target_version(" 2.6.0 ");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), "2.6.0");
  EXPECT_TRUE(validate_target_version("0.0.0").ok());
  EXPECT_TRUE(validate_target_version("18446744073709551615.0.1").ok());
  for (const char* bad : {"2.6", "2.6.0.1", "02.6.0", "2.6.x", "2.6.0-beta", "", "2..0", "18446744073709551616.0.0",
                          "+2.6.0", "2.6.0 1"}) {
    auto r = validate_target_version(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "target_version must use numeric x.y.z semantic versioning");
  }
}

// As text "2.10.0" would sort before "2.9.9". A malformed side gives no result instead of an
// order.
TEST(AppUpdate, VersionsCompareByNumberNotText) {
  EXPECT_EQ(compare_versions("2.10.0", "2.9.9"), 1);
  EXPECT_EQ(compare_versions("2.5.0", "2.5.0"), 0);
  EXPECT_EQ(compare_versions("1.99.99", "2.0.0"), -1);
  EXPECT_FALSE(compare_versions("2.5", "2.5.0"));
}

TEST(AppUpdate, EndpointPerVersionInTheSameFolder) {
  boost::json::value one = boost::json::parse(R"(["https://files.example/bucket/stable/pos/laundry/latest.json"])");
  EXPECT_EQ(resolve_updater_endpoint(one, std::nullopt).value(),
            "https://files.example/bucket/stable/pos/laundry/latest.json");
  EXPECT_EQ(resolve_updater_endpoint(one, std::string("2.6.0")).value(),
            "https://files.example/bucket/stable/pos/laundry/velmora_pos-2.6.0.json");
  // Wrong counts and wrong types share one message prefix; rfind with position 0 tests just the
  // start of the text.
  for (const char* bad : {R"([])", R"(["https://a/latest.json","https://b/latest.json"])", R"([1])", R"("x")",
                          R"(null)"}) {
    auto r = resolve_updater_endpoint(boost::json::parse(bad), std::nullopt);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("updater requires exactly one endpoint: ", 0), 0u) << r.error();
  }
  // One string passes the count rule, so this reaches the URL parser and gets the other prefix.
  auto invalid = resolve_updater_endpoint(boost::json::parse(R"(["not a url"])"), std::nullopt);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().rfind("updater endpoint is invalid: ", 0), 0u);
}

// Signed by the minisign program itself: prehashed (default) and legacy.
TEST(Minisign, VerifiesSignaturesOfTheMinisignProgram) {
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  testing::TempDir dir;
  const std::string d = dir.path;
  testing::write_file(d + "/installer", std::string(100000, 'v') + "payload");
  ASSERT_EQ(std::system(("cd " + d + " && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("cd " + d + " && minisign -S -s key.sec -m installer >/dev/null 2>&1").c_str()), 0);
  // -l asks for the legacy, non-prehashed format. The copy has its own name so that its signature
  // does not replace installer.minisig.
  ASSERT_EQ(std::system(("cd " + d + " && cp installer legacy && minisign -S -l -s key.sec -m legacy >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string pub = testing::read_file(d + "/key.pub");
  const std::string data = testing::read_file(d + "/installer");
  const std::string sig = testing::read_file(d + "/installer.minisig");
  EXPECT_TRUE(verify_minisign(pub, sig, data).ok());
  EXPECT_TRUE(verify_minisign(pub, testing::read_file(d + "/legacy.minisig"), data).ok());
  EXPECT_FALSE(verify_minisign(pub, sig, data + "x").ok());
  std::string forged_comment = sig;
  // The newline keeps the search from matching inside "untrusted comment: ". The pattern is 18
  // characters long, so the replaced one is the first of the comment itself, which the signature
  // file also signs.
  forged_comment.replace(forged_comment.find("\ntrusted comment: ") + 18, 1, "X");
  EXPECT_FALSE(verify_minisign(pub, forged_comment, data).ok());
  ASSERT_EQ(std::system(("cd " + d + " && minisign -G -W -p other.pub -s other.sec >/dev/null 2>&1").c_str()), 0);
  // A well-formed key that did not make the signature must fail as well.
  EXPECT_FALSE(verify_minisign(testing::read_file(d + "/other.pub"), sig, data).ok());
  EXPECT_FALSE(verify_minisign("", sig, data).ok());
}

}  // namespace
}  // namespace velmora::desktop
