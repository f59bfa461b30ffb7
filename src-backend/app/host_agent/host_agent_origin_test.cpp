// The public origin check against the URL Standard's own results.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "app/state/app_state.hpp"
#include "app/startup/app_state_build.hpp"
#include "app/host_agent/host_agent_origin.hpp"
#include "app/startup/host_agent_start.hpp"

namespace velmora::app {
namespace {

struct OriginCase {
  const char* input;
  // The origin published, or "!" and the refusal; "!parse" stands for any
  // text of the URL parser.
  const char* expected;
  // Where libcurl refuses otherwise: a URL without "//" after its scheme
  // fails to parse instead of failing the scheme rule.
  const char* differs = nullptr;
};

// Expected values written by Node's WHATWG `URL` (origin, hostname, protocol)
// with the host rules applied on top.
constexpr OriginCase kOriginCases[] = {
    {"https://shop.example.com", "https://shop.example.com"},
    {"  https://shop.example.com/\n", "https://shop.example.com"},
    {"\xc2\xa0" "\xe3\x80\x80" "https://shop.example.com\t", "https://shop.example.com"},
    {"https://shop.example.com/path?q=1#frag", "https://shop.example.com"},
    {"https://user:pw@shop.example.com/", "https://shop.example.com"},
    {"https://shop.example.com:443", "https://shop.example.com"},
    {"http://shop.example.com:80/x", "http://shop.example.com"},
    {"http://shop.example.com:8080", "http://shop.example.com:8080"},
    {"https://shop.example.com:8443/", "https://shop.example.com:8443"},
    {"HTTPS://SHOP.Example.COM", "https://shop.example.com"},
    {"ftp://shop.example.com", "!public origin scheme must be http or https"},
    {"ws://shop.example.com", "!public origin scheme must be http or https"},
    {"mailto:someone@example.com", "!public origin scheme must be http or https", "!parse"},
    {"https://localhost", "!public origin must not be localhost"},
    {"http://LOCALHOST:3000", "!public origin must not be localhost"},
    {"https://localhost.", "https://localhost."},
    {"https://127.0.0.1", "!public origin must not be localhost"},
    {"http://127.0.0.1:41888", "!public origin must not be localhost"},
    {"https://[::1]", "!public origin must not be localhost"},
    {"https://[::1]:8443", "!public origin must not be localhost"},
    {"https://[0:0:0:0:0:0:0:1]", "!public origin must not be localhost"},
    {"http://0x7f.1", "!public origin must not be localhost"},
    {"http://2130706433", "!public origin must not be localhost"},
    {"http://0177.0.0.1", "!public origin must not be localhost"},
    {"http://127.1", "!public origin must not be localhost"},
    {"https://127.0.0.2", "https://127.0.0.2"},
    {"https://192.168.1.10", "https://192.168.1.10"},
    {"https://[2001:db8::1]:8443", "https://[2001:db8::1]:8443"},
    {"https://[2001:0db8:0000:0000:0000:0000:0000:0001]", "https://[2001:db8::1]"},
    {"https://app.localhost", "https://app.localhost"},
    {"https://[::ffff:127.0.0.1]", "https://[::ffff:7f00:1]"},
    {"https://[::FFFF:C0A8:10A]:8443/x", "https://[::ffff:c0a8:10a]:8443"},
    {"https://[2001:db8:0:0:1:0:0:1]", "https://[2001:db8::1:0:0:1]"},
    {"https://[2001:db8:0:1:1:1:1:1]", "https://[2001:db8:0:1:1:1:1:1]"},
    {"https://[::]", "https://[::]"},
    {"https:shop.example", "https://shop.example"},
    {"http:/shop.example:8080/x", "http://shop.example:8080"},
    {"HTTPS:\\\\shop.example", "https://shop.example"},
    {"https:///shop.example", "https://shop.example"},
    {"https:localhost", "!public origin must not be localhost"},
    {"https://b\xc3\xbc" "cher.example", "https://xn--bcher-kva.example"},
    {"https://M\xc3\x9c" "NCHEN.de", "https://xn--mnchen-3ya.de"},
    {"https://fa\xc3\x9f" ".de", "https://xn--fa-hia.de"},
    {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
    {"https://\xd1\x81" "\xd0\xb0" "\xd0\xb9" "\xd1\x82" ".\xd1\x80" "\xd1\x84", "https://xn--80aswg.xn--p1ai"},
    {"https://shop.example.com.", "https://shop.example.com."},
    {"not a url", "!parse"},
    {"", "!parse"},
    {"https://", "!parse"},
    {"https://exa mple.com", "!parse"},
    {"http://[::1", "!parse"},
};

TEST(PublicOrigin, MatchesTheUrlStandard) {
  for (const auto& c : kOriginCases) {
    auto got = public_origin_form(c.input);
    const std::string expected = c.differs ? c.differs : c.expected;
    if (expected.starts_with("!")) {
      ASSERT_FALSE(got.ok()) << c.input << " gave " << (got.ok() ? *got : "");
      if (expected != "!parse") {
        EXPECT_EQ(got.error(), expected.substr(1)) << c.input;
      } else {
        EXPECT_FALSE(got.error().starts_with("public origin")) << c.input << ": " << got.error();
      }
    } else {
      ASSERT_TRUE(got.ok()) << c.input << ": " << got.error();
      EXPECT_EQ(*got, expected) << c.input;
    }
  }
}

TEST(PublicOrigin, ARefusedOriginKeepsTheLastAcceptedOne) {
  auto state = build_app_state("secret", "", "/tmp", "/bin/false", "https://127.0.0.1:9", "0.1.0");
  const HostAgentHost host = host_agent_host(state);
  EXPECT_FALSE(state->public_origin.has_value());
  EXPECT_FALSE(check_public_origin(host, "https://localhost").ok());
  EXPECT_FALSE(state->public_origin.has_value());
  ASSERT_TRUE(check_public_origin(host, " https://Shop.Example.com:443/x ").ok());
  EXPECT_EQ(state->public_origin, "https://shop.example.com");
  EXPECT_EQ(check_public_origin(host, "ftp://shop.example.com").error(), "public origin scheme must be http or https");
  EXPECT_EQ(state->public_origin, "https://shop.example.com");
}

}  // namespace
}  // namespace velmora::app
