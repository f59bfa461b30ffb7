/*
 * Builds the fixed configuration the desktop shell starts with: product data, main window, updater
 * settings, permissions, icon and web assets. build_application_context fills the context and
 * throws when a built-in value does not parse. build_context_on_startup_thread runs such a builder
 * on a thread with a chosen stack size, waits for it, and ends the process if no context comes
 * back. The updater accessors later read their values out of the plugin's JSON.
 */
#include "desktop/application_context.hpp"

#include <pthread.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#ifndef VELMORA_UPDATE_ENDPOINT_DEFAULT
// Used only when the build does not define the macro itself; the public key below follows the same
// pattern.
#define VELMORA_UPDATE_ENDPOINT_DEFAULT "https://updates.velmora.es/velmora-pos-releases/stable/pos/laundry/latest.json"
#endif
#ifndef VELMORA_UPDATE_PUBKEY_DEFAULT
#define VELMORA_UPDATE_PUBKEY_DEFAULT ""
#endif

namespace velmora::desktop {

namespace {

constexpr std::uint32_t kIconSide = 16;

// A teal tile with cut corners and a white "V".
constexpr std::array<std::uint8_t, kIconSide * kIconSide * 4> make_icon() {
  std::array<std::uint8_t, kIconSide * kIconSide * 4> px{};
  for (std::uint32_t y = 0; y < kIconSide; ++y) {
    for (std::uint32_t x = 0; x < kIconSide; ++x) {
      const std::size_t i = (y * kIconSide + x) * 4;
      // Distance to the nearest edge, mirrored at the middle: x = 15 gives 0, like x = 0. The sum
      // test then cuts three pixels from each corner, those at (0,0), (1,0) and (0,1) in the
      // first.
      const std::uint32_t dx = x < 8 ? x : 15 - x, dy = y < 8 ? y : 15 - y;
      if (dx + dy < 2) continue;  // transparent corner
      // The V: two strokes meeting at the bottom centre, rows 3 to 12.
      const int row = static_cast<int>(y) - 3;
      // The strokes move inwards one column every two rows. Row 0 has left 2 and right 13; row 9
      // has 6 and 9, so the two-pixel strokes cover columns 6 to 9 and touch.
      const int left = 2 + row / 2, right = 13 - row / 2;
      const int xi = static_cast<int>(x);
      const bool stroke = row >= 0 && row <= 9 && (xi == left || xi == left + 1 || xi == right || xi == right - 1);
      px[i] = stroke ? 0xff : 0x0f;
      px[i + 1] = stroke ? 0xff : 0x76;
      px[i + 2] = stroke ? 0xff : 0x6e;
      px[i + 3] = 0xff;
    }
  }
  return px;
}

constexpr auto kIconPixels = make_icon();
static_assert(kIconPixels.size() == 1024);

WindowConfig main_window_config() {
  WindowConfig w;
  w.label = std::string(kMainWindow);
  w.create = true;
  w.url = std::filesystem::path("index.html");
  w.title = "Velmora POS";
  w.width = 1280.0;
  w.height = 800.0;
  w.min_width = 360.0;
  w.min_height = 640.0;
  w.maximized = true;
  return w;
}

// When thrown by a builder on the start-up thread, the text ends up in the error message printed
// before exit.
[[noreturn]] void fatal(const std::string& what) { throw std::logic_error(what); }

}  // namespace

// Shrinks the size and the minimum to the available area but never enlarges them: 1280x800 in an
// area of 1024x700 becomes 1024x700, with the minimum left at 360x640. An area of zero or less
// sets no limit, and a missing minimum becomes 0.
WindowSize fitted_window_size(const WindowConfig& config, int area_width, int area_height) {
  auto fit = [](double wanted, int area) {
    const int size = static_cast<int>(wanted);
    return area > 0 && size > area ? area : size;
  };
  return {fit(config.width, area_width), fit(config.height, area_height), fit(config.min_width.value_or(0), area_width),
          fit(config.min_height.value_or(0), area_height)};
}

const boost::json::value* ApplicationConfig::plugin(std::string_view name) const {
  auto it = plugins.find(std::string(name));
  return it == plugins.end() ? nullptr : &it->second;
}

std::string SemanticVersion::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::uint64_t part[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Tested before multiplying, so part * 10 + 9 cannot overflow. The bound ignores the actual
      // digit, which makes 18446744073709551609 the largest part accepted.
      if (part[i] > (UINT64_MAX - 9) / 10) return std::nullopt;
      part[i] = part[i] * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      ++pos;
    }
    // Refuses an empty part and a leading zero, while a single "0" passes.
    if (pos == start || (pos - start > 1 && text[start] == '0')) return std::nullopt;
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  // Anything after the third number is refused, so "2.5.0-beta" is no version here.
  if (pos != text.size()) return std::nullopt;
  return SemanticVersion{part[0], part[1], part[2]};
}

// A missing plugin or member gives null, which resolve_updater_endpoint refuses as not being
// exactly one endpoint.
boost::json::value ApplicationContext::updater_endpoints() const {
  const auto* u = config.plugin("updater");
  if (!u || !u->is_object()) return nullptr;
  const auto* e = u->get_object().if_contains("endpoints");
  return e ? *e : boost::json::value(nullptr);
}

std::string ApplicationContext::updater_pubkey() const {
  const auto* u = config.plugin("updater");
  if (!u || !u->is_object()) return {};
  const auto* k = u->get_object().if_contains("pubkey");
  return k && k->is_string() ? std::string(k->get_string()) : std::string();
}

ApplicationContext build_application_context(WebAssetBundle assets) {
  ApplicationContext c;
  ApplicationConfig& cfg = c.config;
  cfg.product_name = "Velmora POS";
  cfg.version = "2.5.0";
  cfg.identifier = "com.velmora.pos";
  cfg.app.windows.push_back(main_window_config());
  cfg.app.security.capabilities = {"main-capability"};
  auto dev = boost::urls::parse_absolute_uri("http://127.0.0.1:41889/");
  if (!dev) fatal("development address is not a URL");
  cfg.build.dev_url = *dev;
  cfg.build.frontend_dist = std::filesystem::path("../out");
  cfg.bundle.icons = {std::filesystem::path("icons/icon.ico")};
  boost::json::object updater;
  updater["endpoints"] = boost::json::array{boost::json::value(VELMORA_UPDATE_ENDPOINT_DEFAULT)};
  updater["pubkey"] = VELMORA_UPDATE_PUBKEY_DEFAULT;
  cfg.plugins.emplace("updater", std::move(updater));

  auto version = parse_semantic_version(cfg.version);
  if (!version) fatal("version " + cfg.version + " is not a semantic version");
  c.package_info = PackageInfo{cfg.product_name, *version, "", "", "velmora-pos-desktop"};

  // Stores only the address, so the manifests must outlive the context.
  c.permission_authority.manifests = &permission_manifests();
  c.permission_authority.allowed = command_grants();
  c.default_window_icon = WindowIcon{kIconPixels, kIconSide, kIconSide};
  c.assets = assets;
  return c;
}

ApplicationContext build_context_on_startup_thread(WebAssetBundle assets, ContextBuilder builder) {
  // Lives on the caller's stack and is shared with the thread by pointer. That holds because the
  // join comes before any return, and the caller reads the results only after it.
  struct Job {
    WebAssetBundle assets;
    ContextBuilder builder;
    std::optional<ApplicationContext> context;
    std::string failure;
  } job{assets, builder, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  int rc = ::pthread_attr_init(&attr);
  const bool attr_made = rc == 0;
  if (rc == 0) rc = ::pthread_attr_setstacksize(&attr, kContextThreadStack);
  if (rc == 0)
    rc = ::pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* j = static_cast<Job*>(p);
          // An exception must not leave a thread's start function, as that would terminate the
          // program, so it is carried back as text.
          try {
            j->context.emplace(j->builder(j->assets));
          } catch (const std::exception& e) {
            j->failure = e.what();
          } catch (...) {
            j->failure = "unknown error";
          }
          // Covers an exception whose text is empty, so that the printed reason is not blank.
          if (!j->context && j->failure.empty()) j->failure = "no context";
          return nullptr;
        },
        &job);
  // Destroyed only if it was initialised; a thread already created does not depend on its
  // attributes any more.
  if (attr_made) ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "velmora-pos-desktop: fatal: the start-up thread cannot be created (error %d)\n", rc);
    std::abort();
  }
  ::pthread_join(thread, nullptr);
  // No thread is left at this point, so the process can report the reason and exit normally with
  // status 101.
  if (!job.context) {
    std::fprintf(stderr, "velmora-pos-desktop: the application context cannot be built: %s\n", job.failure.c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace velmora::desktop
