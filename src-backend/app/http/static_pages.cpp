/*
 * Turns request paths into files of an exported site and builds the web app manifest. A path
 * request runs on the blocking pool: the path is checked as text and joined to the export root,
 * then tried as a file, as a flight data name and as a directory with an index page. Whichever
 * matches is resolved through its links, checked to lie inside the root and opened. Both checks
 * are needed, since a symlink can leave the root without any odd name in the request. The manifest
 * touches no files and is answered directly in its coroutine.
 */
#include "app/http/static_pages.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include "app/http/http_server.hpp"
#include "app/http/page_records.hpp"
#include "app/http/reply_file.hpp"
#include "app/http/router.hpp"
#include "app/process/runtime.hpp"
#include "base/json_query.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

namespace velmora::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotFound = "frontend asset not found";

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContentTypes = {{
    {"js", "application/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"map", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"webmanifest", "application/manifest+json; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"mp3", "audio/mpeg"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
}};

// The error_code overload keeps a failed lookup from throwing; it gives false, so callers go on to
// their next candidate. Links are followed here, which is why serve_frontend_asset still has to
// check where the file really lies.
bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Compares whole names, not characters, so "/srv/out2/a.js" does not count as inside "/srv/out".
// Both paths must be canonical already: a ".." or a link would be compared as a plain name.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

}  // namespace

std::string_view content_type_for(const fs::path& file) {
  std::string name = file.filename().string();
  auto dot = name.rfind('.');
  // A dot in first place starts a hidden file's name, not an extension, so ".env" gets the generic
  // type.
  if (name == ".." || dot == std::string::npos || dot == 0) return "application/octet-stream";
  std::string extension = name.substr(dot + 1);
  // The table is in lower case and matched exactly; folding A to Z by hand keeps the result
  // independent of the locale.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  for (const auto& [known, type] : kContentTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

std::optional<fs::path> resolve_asset_path(const fs::path& export_root, std::string_view request_path) {
  while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
  while (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string cleaned(request_path);
  // Backslashes become separators before the split, so the ".." in "a\..\x" is seen as a component
  // of its own instead of hiding inside one name.
  std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
  fs::path result = export_root;
  bool first = true;
  std::size_t start = 0;
  while (start <= cleaned.size()) {
    auto slash = cleaned.find('/', start);
    std::string_view component = std::string_view(cleaned).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    // Without another slash, start moves past the end and the loop stops after this component. An
    // empty path still makes one pass, with an empty component, and yields the root itself.
    start = slash == std::string::npos ? cleaned.size() + 1 : slash + 1;
    if (component.empty()) {
      // A leading "/" left after the backslash replacement is a root.
      if (first && !cleaned.empty() && cleaned.front() == '/') return std::nullopt;
      continue;
    }
    if (component == ".") {
      // A "." is refused while no name has been taken ("./a") and dropped after that ("a/./b.js"
      // gives a/b.js).
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    // "..", drive or device prefixes ("C:") and stream names are never plain names.
    if (component == ".." || component.find(':') != std::string_view::npos ||
        component.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    // The component holds no separator or colon by now. That matters because joining an absolute
    // path would replace the root instead of extending it.
    result /= fs::path(std::string(component));
  }
  return result;
}

Reply serve_frontend_asset(const fs::path& export_root, const fs::path& file) {
  std::error_code ec;
  // The root is resolved as well, since the prefix test would fail for a root that is itself
  // reached through a link.
  fs::path root = fs::canonical(export_root, ec);
  if (ec) return plain_text_response(http::status::internal_server_error, ec.message());
  fs::path resolved = fs::canonical(file, ec);
  if (ec) return plain_text_response(http::status::not_found, kNotFound);
  if (!starts_with_components(resolved, root)) {
    return plain_text_response(http::status::forbidden, "frontend asset is outside dist root");
  }
  auto opened = open_reply_file(resolved);
  if (!opened.ok()) return plain_text_response(http::status::internal_server_error, opened.error().message());
  Reply reply(HttpResponse{http::status::ok, 11});
  // The type follows the resolved file, so a link takes the type of its target's name, not of its
  // own.
  reply.message.set(http::field::content_type, content_type_for(resolved));
  reply.body_file = std::move(opened).value();
  return reply;
}

Reply frontend_index_response(const fs::path& export_root) {
  return serve_frontend_asset(export_root, export_root / "index.html");
}

Reply frontend_path_response(const fs::path& export_root, std::string_view request_path) {
  auto resolved = resolve_asset_path(export_root, request_path);
  if (!resolved) return plain_text_response(http::status::not_found, kNotFound);
  if (regular_file_exists(*resolved)) return serve_frontend_asset(export_root, *resolved);
  // "__next.a.b.c.txt" names the flight data file "__next.a/b/c.txt".
  std::string name = resolved->filename().string();
  constexpr std::string_view kTxt = ".txt";
  // Reached only when no file has the literal name, so a real "__next.x.txt" wins over the
  // rewritten form.
  if (name.size() > kTxt.size() && name.ends_with(kTxt)) {
    std::string stem = name.substr(0, name.size() - kTxt.size());
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
      auto dot = stem.find('.', start);
      pieces.push_back(stem.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    // At least three pieces are needed: "__next.a.b.txt" maps to "__next.a/b.txt", while
    // "__next.a.txt" has no nested part to rewrite. Splitting at dots also means that no piece can
    // be "..", so the candidate stays below the same parent.
    if (pieces.size() > 2 && pieces.front() == "__next") {
      fs::path candidate = resolved->parent_path() / (pieces[0] + "." + pieces[1]);
      // The first two pieces are already joined and the last becomes the file name, so just the
      // pieces between them turn into directories.
      for (std::size_t i = 2; i + 1 < pieces.size(); ++i) candidate /= pieces[i];
      candidate /= pieces.back() + std::string(kTxt);
      if (regular_file_exists(candidate)) return serve_frontend_asset(export_root, candidate);
    }
  }
  // For an empty path the resolved path is the root, so this also finds the home page.
  fs::path index = *resolved / "index.html";
  if (regular_file_exists(index)) return serve_frontend_asset(export_root, index);
  return plain_text_response(http::status::not_found, kNotFound);
}

Handler serve_frontend_index(fs::path export_root) {
  return [export_root = std::move(export_root)](RouteRequest&) -> net::awaitable<Reply> {
    auto work = [root = export_root] { return frontend_index_response(root); };
    co_return co_await run_blocking(std::move(work));
  };
}

Handler serve_frontend_path(fs::path export_root) {
  return [export_root = std::move(export_root)](RouteRequest& request) -> net::awaitable<Reply> {
    // The closure owns copies of the root and the path, so the work on the pool does not lean on
    // the request's text or on the handler object.
    auto work = [root = export_root, path = std::string(request.param("path"))] {
      return frontend_path_response(root, path);
    };
    co_return co_await run_blocking(std::move(work));
  };
}

HttpResponse web_manifest_response(std::string_view query) {
  auto decoded = json::decode_query_text<ManifestQuery>(query, json::UnknownQueryNames::Refuse);
  if (!decoded.ok()) {
    return plain_text_response(http::status::bad_request, "Failed to deserialize query string: " + decoded.error());
  }
  std::string api_key(trim_white_space(decoded->api_key.value.value_or("")));
  // The match is exact after trimming: " cn " selects Chinese, while "CN", other values and a
  // missing parameter fall back to Spanish.
  bool chinese = trim_white_space(decoded->lang.value.value_or("")) == "cn";
  std::string code = chinese ? "cn" : "es";
  std::string start_url = "/connect?";
  // The key is encoded again because it was decoded from the query: "a/b" becomes "a%2Fb" and
  // cannot break up the start URL. A blank key leaves the parameter out.
  if (!api_key.empty()) start_url += "api_key=" + percent_encode(api_key) + "&";
  start_url += "lang=" + code + "&install=1";
  auto icon = [](std::string_view src, std::string_view size, std::string_view purpose) {
    return boost::json::object{{"purpose", purpose}, {"sizes", size}, {"src", src}, {"type", "image/png"}};
  };
  boost::json::object manifest{
      {"background_color", "#ffffff"},
      {"description", "Velmora POS"},
      {"display", "standalone"},
      {"icons", boost::json::array{icon("/pwa-icon-192.png", "192x192", "any"),
                                   icon("/pwa-icon-512.png", "512x512", "any"),
                                   icon("/pwa-maskable-512.png", "512x512", "maskable")}},
      {"lang", chinese ? "zh-CN" : "es-ES"},
      {"name", "Velmora POS"},
      {"scope", "/"},
      {"short_name", "Velmora POS"},
      {"start_url", start_url},
      {"theme_color", "#0f766e"},
  };
  HttpResponse response{http::status::ok, 11};
  response.set(http::field::content_type, "application/manifest+json; charset=utf-8");
  response.body() = json::write_sorted(manifest);
  response.prepare_payload();
  return response;
}

Handler serve_web_manifest() {
  return [](RouteRequest& request) -> net::awaitable<Reply> { co_return Reply(web_manifest_response(request.query)); };
}

}  // namespace velmora::app
