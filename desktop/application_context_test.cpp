/*
 * Compares the built application context with literal expected values, then checks the thread it
 * is built on. The first tests call build_application_context directly on the fixture bundle and
 * look at the window, identity, icon, permission and updater fields, so a change of configuration
 * has to be repeated here. The stack test hands its own builder to
 * build_context_on_startup_thread; that builder leaves what it measured in two globals, which the
 * test reads once the call has returned. The death test lets a builder throw and checks the exit
 * code and error text of the child process.
 */
#include "desktop/application_context.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include <stdexcept>

namespace velmora::desktop {

const WebAssetBundle& fixture_web_assets();

namespace {

TEST(ApplicationContext, TheMainWindowFitsTheWorkArea) {
  const ApplicationContext c = build_application_context(fixture_web_assets());
  struct Case {
    const char* screen;
    int area_width, area_height;
    WindowSize size;
  };
  // Each axis is cut on its own, and the least size is cut with the opening size. On 1000 x 613
  // the configured 1280 x 800 opens at 1000 x 613; the least height 640 falls to 613, while the
  // least width 360 already fits and stays.
  const Case cases[] = {
      {"1000 x 640 less a panel", 1000, 613, {1000, 613, 360, 613}},
      {"smaller than the least size", 320, 480, {320, 480, 320, 480}},
      {"the configured size exactly", 1280, 800, {1280, 800, 360, 640}},
      {"larger", 1920, 1040, {1280, 800, 360, 640}},
      {"no work area named", 0, 0, {1280, 800, 360, 640}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(fitted_window_size(c.main_window(), k.area_width, k.area_height), k.size) << k.screen;
  }
}

TEST(ApplicationContext, MainWindowAndIdentity) {
  const ApplicationContext c = build_application_context(fixture_web_assets());
  const ApplicationConfig& cfg = c.config;
  EXPECT_EQ(cfg.product_name, "Velmora POS");
  EXPECT_EQ(cfg.identifier, "com.velmora.pos");
  ASSERT_EQ(cfg.app.windows.size(), 1u);
  const WindowConfig& w = c.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.url.is_relative());
  EXPECT_EQ(w.title, "Velmora POS");
  EXPECT_EQ(w.width, 1280.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_EQ(w.min_width, 360.0);
  EXPECT_EQ(w.min_height, 640.0);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_TRUE(w.create && w.maximized && w.resizable && w.maximizable && w.minimizable && w.closable &&
              w.decorations && w.visible && w.focus);
  EXPECT_FALSE(w.center || w.fullscreen || w.always_on_top || w.always_on_bottom || w.skip_taskbar ||
               w.javascript_disabled || w.incognito);
  EXPECT_EQ(cfg.app.security.capabilities, std::vector<std::string>{"main-capability"});
  EXPECT_EQ(cfg.build.dev_url.buffer(), "http://127.0.0.1:41889/");
  EXPECT_EQ(cfg.build.frontend_dist, "../out");
  ASSERT_EQ(cfg.bundle.icons.size(), 1u);
  EXPECT_EQ(cfg.bundle.icons[0], "icons/icon.ico");

  EXPECT_EQ(c.package_info.version, (SemanticVersion{2, 5, 0}));
  // Ties the parsed number to the configured text: formatting the three parts must give back the
  // very string they came from.
  EXPECT_EQ(c.package_info.version.to_string(), cfg.version);
  EXPECT_EQ(cfg.version, "2.5.0");
  EXPECT_EQ(c.package_info.name, "Velmora POS");
  EXPECT_EQ(c.package_info.package_name, "velmora-pos-desktop");
  EXPECT_TRUE(c.package_info.authors.empty() && c.package_info.description.empty());

  EXPECT_EQ(c.default_window_icon.width, 16u);
  EXPECT_EQ(c.default_window_icon.height, 16u);
  // 16 x 16 pixels at four bytes each make 1024 bytes.
  EXPECT_EQ(c.default_window_icon.rgba.size(), 1024u);
  EXPECT_EQ(c.permission_authority.allowed.size(), 67u);
  ASSERT_NE(c.permission_authority.manifests, nullptr);
  EXPECT_EQ(c.permission_authority.manifests->size(), 18u);
  EXPECT_EQ(c.permission_authority.decide("plugin:window|title", "main", kLocalOrigin).verdict, AclVerdict::Granted);
  // The context serves the bundle it was given.
  EXPECT_EQ(c.assets.slots.data(), fixture_web_assets().slots.data());
}

TEST(ApplicationContext, UpdaterIsTheOnlyPluginSetting) {
  const ApplicationContext c = build_application_context(fixture_web_assets());
  ASSERT_EQ(c.config.plugins.size(), 1u);
  const auto* u = c.config.plugin("updater");
  ASSERT_TRUE(u && u->is_object());
  const auto& o = u->get_object();
  ASSERT_EQ(o.size(), 2u);
  // A Boost.JSON object keeps insertion order, so these two lines pin the order of the keys as
  // well as their names.
  EXPECT_EQ(o.begin()->key(), "endpoints");
  EXPECT_EQ((o.begin() + 1)->key(), "pubkey");
  const auto endpoints = c.updater_endpoints();
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.get_array().size(), 1u);
  const std::string url(endpoints.get_array()[0].get_string());
  // A search that may start only at position 0 returns 0 exactly when the text begins with the
  // scheme.
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_TRUE(url.ends_with("/stable/pos/laundry/latest.json")) << url;
  // "Updater" is among the absent names because the lookup distinguishes upper and lower case.
  for (const char* other : {"dialog", "opener", "shell", "process", "Updater"}) EXPECT_FALSE(c.config.plugin(other));
}

TEST(ApplicationContext, SemanticVersions) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> version;
  } cases[] = {
      {"2.5.0", SemanticVersion{2, 5, 0}},
      {"0.0.0", SemanticVersion{0, 0, 0}},
      {"10.20.30", SemanticVersion{10, 20, 30}},
      {"2.5", std::nullopt},
      {"2.5.0.1", std::nullopt},
      {"02.5.0", std::nullopt},
      {"2.5.0 ", std::nullopt},
      {"2..0", std::nullopt},
      {"v2.5.0", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  // The twenty-digit case is above the largest 64-bit value, 18446744073709551615, so it must be
  // refused rather than wrap round to a smaller number.
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text), c.version) << c.text;
}

// Written on the builder's thread and read by the test only after the start-up call has waited for
// that thread. The size stays 0 if the attributes cannot be read, and the comparison then fails.
std::size_t g_builder_stack = 0;
pthread_t g_builder_thread{};

ApplicationContext measuring_builder(WebAssetBundle assets) {
  g_builder_thread = ::pthread_self();
  pthread_attr_t attr;
  // Reports the attributes of the running thread, not the defaults. A successful call fills attr
  // with resources of its own, hence the destroy inside the branch only.
  if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &g_builder_stack);
    ::pthread_attr_destroy(&attr);
  }
  return build_application_context(assets);
}

ApplicationContext failing_builder(WebAssetBundle) { throw std::runtime_error("out of luck"); }

TEST(ApplicationContext, BuiltOnAThreadWithAnEightMebibyteStack) {
  // A small default for new threads, so only an explicit size gives 8 MiB.
  pthread_attr_t old, small;
  // The default is process-wide, so the old one is kept and put back right after the build; later
  // threads of the test program would otherwise get 1 MiB stacks.
  ASSERT_EQ(::pthread_getattr_default_np(&old), 0);
  ASSERT_EQ(::pthread_attr_init(&small), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&small, 1u << 20), 0);
  ASSERT_EQ(::pthread_setattr_default_np(&small), 0);
  const ApplicationContext c = build_context_on_startup_thread(fixture_web_assets(), measuring_builder);
  ::pthread_setattr_default_np(&old);
  ::pthread_attr_destroy(&small);
  ::pthread_attr_destroy(&old);
  EXPECT_FALSE(::pthread_equal(g_builder_thread, ::pthread_self()));
  EXPECT_EQ(g_builder_stack, kContextThreadStack);
  EXPECT_EQ(kContextThreadStack, 8'388'608u);
  EXPECT_EQ(c.config.version, "2.5.0");
}

TEST(ApplicationContextDeathTest, FailureOnTheBuilderThreadExitsWith101) {
  // The threadsafe style runs the test program afresh for the child instead of only forking, which
  // matters here because the statement under test creates a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_on_startup_thread(fixture_web_assets(), failing_builder), ::testing::ExitedWithCode(101),
              "application context cannot be built: out of luck");
}

}  // namespace
}  // namespace velmora::desktop
