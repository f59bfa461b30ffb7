#pragma once

// Records of the routes a terminal's pages call before signing in: the web
// manifest's query and the public origin's reply.

#include <optional>
#include <string>

#include "base/json_codec.hpp"

namespace velmora::app {

using json::Omittable;

// Query of GET /manifest.webmanifest; other names are refused.
struct ManifestQuery {
  Omittable<std::string> api_key;
  Omittable<std::string> lang;
};
VELMORA_JSON_RECORD(ManifestQuery, (), (api_key, lang))

// Reply data of GET /api/bootstrap/public-origin.
struct PublicOriginData {
  std::optional<std::string> public_origin;
};
VELMORA_JSON_RECORD(PublicOriginData, (), (public_origin))

}  // namespace velmora::app
