#pragma once

// The web pages bundled into the program: a perfect-hash index of
// Brotli-compressed bodies, path resolution and content types.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace velmora::desktop {

struct WebAssetEntry {
  std::string_view key;
  std::string_view body;  // one Brotli stream
};

struct WebPageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct WebAssetBundle {
  std::span<const WebAssetEntry> slots;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::uint64_t seed = 0;
  // "'sha256-<Base64>'", one per .js asset in key order (hash sources for a
  // content-security policy; none is configured, so serving never reads them).
  std::span<const std::string_view> script_hashes;
  std::span<const WebPageHashes> page_hashes;  // empty
};

// The bundle of web/, made by the build.
const WebAssetBundle& embedded_web_assets();

// The decompressed body, or none for an absent key or a broken body.
std::optional<std::string> find_web_asset(const WebAssetBundle& bundle, std::string_view key);
// "/" + components ("/" and "\" separate; empty and "." dropped).
std::string asset_key_from_path(std::string_view path);

struct WebAssetResponse {
  std::string body;
  std::string content_type;
};
// The request path (query and fragment ignored) to the first candidate
// found: name, name.html, name/index.html, index.html.
TextResult<WebAssetResponse> resolve_asset_request(const WebAssetBundle& bundle, std::string_view path);
std::string asset_content_type(std::string_view body, std::string_view request_name);

}  // namespace velmora::desktop
