#pragma once

// Serving the pages of a static export.

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/http/http_types.hpp"

namespace velmora::app {

// Content type by the file name's extension (ASCII case-insensitive).
std::string_view content_type_for(const std::filesystem::path& file);

// Joins the plain names of the request path to the export root; nothing when
// the path holds "..", a leading ".", a drive or device prefix.
std::optional<std::filesystem::path> resolve_asset_path(const std::filesystem::path& export_root,
                                                        std::string_view request_path);

// The file as the reply's body (Reply::body_file), opened here (blocking)
// when it lies inside the export root after resolving links and read as it
// is sent; 404/403/500 plain-text answers otherwise.
Reply serve_frontend_asset(const std::filesystem::path& export_root, const std::filesystem::path& file);

// Blocking bodies of the two page handlers.
Reply frontend_index_response(const std::filesystem::path& export_root);
Reply frontend_path_response(const std::filesystem::path& export_root, std::string_view request_path);

// GET "/" and GET "/*path" of a static export; file work runs on the blocking pool.
Handler serve_frontend_index(std::filesystem::path export_root);
Handler serve_frontend_path(std::filesystem::path export_root);

// The web app manifest for a query string: 200 with the document, or 400
// "Failed to deserialize query string: ..." when the query does not decode.
HttpResponse web_manifest_response(std::string_view query);

// GET "/manifest.webmanifest" on the API listener (and of a development run).
Handler serve_web_manifest();

}  // namespace velmora::app
