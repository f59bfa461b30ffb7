/*
 * Tests the start-up line from JSON text to settings, and the reading of one line from a
 * descriptor. The parsing tests start from one valid object, change or remove members, and look at
 * the result or the error text. The last test uses real pipes, since what is left unread in the
 * descriptor is part of the behaviour.
 */
#include "app/startup/bootstrap_payload.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

namespace velmora::app {
namespace {

// A line that parses as it stands. The blank before "/data" is there to show that values are not
// trimmed, and the pending passwords are left out because they are optional.
boost::json::object payload(boost::json::object runtime = {{"kind", "static_export"}, {"frontend_dist_path", "/w"}}) {
  return {{"backend_hmac_secret", "s"},      {"fiscal_certificate_password", ""},
          {"user_data_path", " /data"},      {"frontend_runtime", std::move(runtime)},
          {"cloudflared_binary_path", "/c"}, {"control_plane_origin", "https://cp"},
          {"app_version", "1.2.3"}};
}

std::string text(const boost::json::object& object) { return boost::json::serialize(object); }

TEST(BootstrapPayload, AcceptsAndKeepsValuesAsReceived) {
  // The line ending is still on the text when it is parsed, as read_first_line leaves it there; a
  // carriage return before it must do no harm either.
  auto parsed = parse_bootstrap_payload(text(payload()) + "\r\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->user_data_path, " /data");
  EXPECT_EQ(parsed->fiscal_certificate_password, "");
  ASSERT_TRUE(std::holds_alternative<StaticExport>(parsed->frontend_runtime.value));
  EXPECT_EQ(std::get<StaticExport>(parsed->frontend_runtime.value).frontend_dist_path, "/w");

  // No frontend_dist_path is given here: only a static export needs one.
  auto dev = parse_bootstrap_payload(text(payload({{"kind", "dev_server"}})));
  ASSERT_TRUE(dev.ok()) << dev.error();
  EXPECT_TRUE(std::holds_alternative<DevServer>(dev->frontend_runtime.value));
}

TEST(BootstrapPayload, BlankChecksInOrder) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> blanks;
    boost::json::object runtime;
    std::string error;
  };
  // White space outside ASCII, which must count as blank just like spaces and tabs.
  boost::json::object static_blank = {{"kind", "static_export"}, {"frontend_dist_path", "\xE3\x80\x80"}};
  boost::json::object dev = {{"kind", "dev_server"}};
  // Two of the cases have two blank members and pin the order: with both the cloudflared path and
  // the export folder blank, the folder is reported, as it stands earlier in the table.
  const std::vector<Case> cases = {
      {{{"app_version", "   "}}, dev, "missing app_version"},
      {{{"cloudflared_binary_path", ""}}, dev, "missing cloudflared_binary_path"},
      {{{"cloudflared_binary_path", ""}}, static_blank, "missing frontend_dist_path"},
      {{{"backend_hmac_secret", "\t"}, {"user_data_path", ""}}, dev, "missing backend_hmac_secret"},
      {{{"user_data_path", "\xC2\xA0"}}, dev, "missing user_data_path"},
      {{{"control_plane_origin", "\n"}}, dev, "missing control_plane_origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto object = payload(c.runtime);
    for (const auto& [name, value] : c.blanks) object[name] = value;
    auto parsed = parse_bootstrap_payload(text(object));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(BootstrapPayload, StrictReading) {
  auto with_extra = payload();
  with_extra["extra"] = 1;
  auto extra_runtime = payload({{"kind", "static_export"}, {"frontend_dist_path", "/w"}, {"x", 1}});
  // A member known to the other kind is still refused beside "dev_server", which is what
  // json_ignore_extra_members = false on DevServer asks for.
  auto extra_dev = payload({{"kind", "dev_server"}, {"frontend_dist_path", "/w"}});
  auto missing = payload();
  missing.erase("app_version");
  auto wrong_type = payload();
  // Null is not an empty text: the password may be "" but not null.
  wrong_type["fiscal_certificate_password"] = nullptr;
  for (std::string line : {text(with_extra), text(extra_runtime), text(extra_dev), text(missing), text(wrong_type),
                           text(payload()) + " x", std::string(""), text(payload({{"kind", "other"}}))}) {
    SCOPED_TRACE(line);
    auto parsed = parse_bootstrap_payload(line);
    ASSERT_FALSE(parsed.ok());
    // The position shows that the decoder refused the line; the errors of the blank checks carry
    // none.
    EXPECT_NE(parsed.error().find(" at line 1 column "), std::string::npos) << parsed.error();
  }
}

// The passwords of imports the shell posted without an answer: absent as
// an older line leaves them, a list of texts otherwise, never quoted.
TEST(BootstrapPayload, PendingCertificatePasswordsAreAnOptionalListOfTexts) {
  auto absent = parse_bootstrap_payload(text(payload()));
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_TRUE(absent->fiscal_certificate_pending_passwords->empty());
  auto given = payload();
  // The empty entry must survive, as the list gets no blank check.
  given["fiscal_certificate_pending_passwords"] = boost::json::array{"clave-b", ""};
  auto parsed = parse_bootstrap_payload(text(given));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed->fiscal_certificate_pending_passwords, (std::vector<std::string>{"clave-b", ""}));
  // A bare text, a list with a number in it, and null. The first two hold a password, so the
  // search below can tell whether the error repeats it.
  const boost::json::value bad_members[] = {"clave-secreta", boost::json::array{"clave-secreta", 7}, nullptr};
  for (const auto& bad : bad_members) {
    auto line = payload();
    line["fiscal_certificate_pending_passwords"] = bad;
    auto refused = parse_bootstrap_payload(text(line));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().find("clave-secreta"), std::string::npos) << refused.error();
  }
}

TEST(BootstrapPayload, ReadsOnlyTheFirstLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string input = "first\nsecond\n";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  auto first = read_first_line(fds[0]);
  ASSERT_TRUE(first.ok());
  // The line feed stays in the result.
  EXPECT_EQ(*first, "first\n");
  ::close(fds[1]);
  // Finds "second" whole only because the first call read nothing beyond its own line feed.
  auto second = read_first_line(fds[0]);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "second\n");
  // The write end is closed by now, so this read meets the end of input; with it open the call
  // would block.
  auto end = read_first_line(fds[0]);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, "");
  ::close(fds[0]);

  ASSERT_EQ(::pipe(fds), 0);
  // 0xFF occurs in no valid UTF-8. The line feed ends the read, so the write end can stay open
  // here.
  ASSERT_EQ(::write(fds[1], "\xFF\n", 2), 2);
  EXPECT_FALSE(read_first_line(fds[0]).ok());
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace velmora::app
