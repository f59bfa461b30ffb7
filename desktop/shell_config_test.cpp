/*
 * Checks two decisions by table: which language a raw installer file decodes to, and which monitor
 * the customer display gets. The decoding is called directly on strings. The monitor choice asks a
 * window host, so a fake one is filled from each case before the call. Failures are checked by
 * their code, and in the table by their status as well.
 */
#include "desktop/shell_config.hpp"

#include <gtest/gtest.h>

#include "desktop/customer_display.hpp"

namespace velmora::desktop {
namespace {

TEST(InstallerLanguage, DecodedLikeTheInstallerWroteIt) {
  using namespace std::string_literals;
  // The `s` suffix matters where a case holds NULs: a plain literal would be cut at the first one
  // when it became a string.
  struct Case {
    std::string raw;
    std::optional<std::string> language;
  } cases[] = {
      {"es", "es"},      {"ES", "es"},          {"  es \n", "es"}, {"Es\0\0"s, "es"},    {"CN", "cn"},
      {"en", {}},        {"it", {}},            {"zh", {}},        {"es-ES", {}},        {"", {}},
      {"es\0"s, "es"},   {"es\0cn\0\0"s, {}},   {"\0es"s, "es"},   {"e\0s"s, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_installer_language(c.raw), c.language) << c.raw;
}

// Answers from its fields, so a test sets the screen layout by assignment; the calls that would
// change a window succeed and do nothing.
struct FakeWindows : platform::WindowHost {
  bool main = true;
  std::vector<platform::Monitor> list;
  std::optional<platform::Monitor> current;
  bool window_exists(std::string_view label) override { return label == "main" && main; }
  TextResult<std::vector<platform::Monitor>> monitors() override { return list; }
  TextResult<std::optional<platform::Monitor>> main_window_monitor() override { return current; }
  TextResult<void> create_customer_display(const platform::Monitor&) override { return {}; }
  TextResult<void> show(std::string_view) override { return {}; }
  TextResult<void> set_fullscreen(std::string_view) override { return {}; }
  TextResult<void> close(std::string_view) override { return {}; }
  TextResult<void> emit(std::string_view, const boost::json::value&) override { return {}; }
  std::optional<std::string> choose_certificate_file() override { return std::nullopt; }
};

TEST(CustomerDisplayMonitor, AnotherMonitorThanTheMainWindows) {
  const platform::Monitor a{0, 0, 1920, 1080}, b{1920, 0, 1280, 1024}, a_twin{0, 0, 1920, 1080};
  struct Case {
    std::vector<platform::Monitor> list;
    std::optional<platform::Monitor> current;
    // Told apart by left edge: 0 is `a` or its twin, 1920 is `b`. Empty where a failure is
    // expected, and then `code` is set.
    std::optional<std::int32_t> chosen_x;
    const char* code;
  } cases[] = {
      {{a}, a, {}, "CUSTOMER_DISPLAY_MONITOR_MISSING"},
      {{a, b}, a, 1920, nullptr},
      {{a, b}, b, 0, nullptr},
      {{a, b}, std::nullopt, 1920, nullptr},
      {{a, a_twin}, a, 0, nullptr},  // all equal: the second of the list
  };
  for (const auto& c : cases) {
    FakeWindows w;
    w.list = c.list;
    w.current = c.current;
    auto r = choose_customer_display_monitor(w);
    if (c.code) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().error->code, c.code);
      EXPECT_EQ(r.error().error->status, 409);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value().x, *c.chosen_x);
    }
  }
  // The monitor list is empty here as well, and the missing main window is still the failure
  // expected.
  FakeWindows none;
  none.main = false;
  auto missing = choose_customer_display_monitor(none);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().error->code, "CUSTOMER_DISPLAY_MAIN_WINDOW_MISSING");
}

}  // namespace
}  // namespace velmora::desktop
