/*
 * Looks up bundled pages and turns a request path into a body with its content type.
 * resolve_asset_request cleans the path, builds candidate names, makes each a key with
 * asset_key_from_path and takes the first that find_web_asset can decompress. asset_content_type
 * then judges the body's first bytes and, failing that, the extension. Nothing is cached or
 * shared: a hit decompresses the body anew, and the bundle is only read.
 */
#include "desktop/web_assets.hpp"

#include <brotli/decode.h>

#include <vector>

#include "base/text.hpp"
#include "desktop/web_assets_index.hpp"

namespace velmora::desktop {

std::optional<std::string> find_web_asset(const WebAssetBundle& bundle, std::string_view key) {
  if (bundle.slots.empty() || bundle.displacements.empty()) return std::nullopt;
  const AssetHash h = asset_hash(bundle.seed, key);
  const auto& [x, y] = bundle.displacements[h.bucket % bundle.displacements.size()];
  const WebAssetEntry& e = bundle.slots[asset_slot(h, x, y, bundle.slots.size())];
  // Any text hashes to some slot, so only this comparison tells a stored key from an absent one.
  if (e.key != key) return std::nullopt;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(e.body.size() * 4);
  std::size_t in_left = e.body.size();
  const auto* in = reinterpret_cast<const std::uint8_t*>(e.body.data());
  BrotliDecoderResult r;
  do {
    // With no room offered, the decoder keeps its output in its own buffer, and the inner loop
    // takes it out piece by piece.
    std::size_t no_room = 0;
    r = BrotliDecoderDecompressStream(st, &in_left, &in, &no_room, nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(st)) {
      std::size_t n = 0;
      const std::uint8_t* chunk = BrotliDecoderTakeOutput(st, &n);
      out.append(reinterpret_cast<const char*>(chunk), n);
    }
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // A stream that is cut short ends asking for more input, and one with bytes after its end leaves
  // in_left above 0. Both count as broken.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0) return std::nullopt;
  return out;
}

std::string asset_key_from_path(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is added too. A ".." is kept as an
  // ordinary component.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      auto part = path.substr(start, i - start);
      if (!part.empty() && part != ".") {
        key += '/';
        key += part;
      }
      start = i + 1;
    }
  }
  return key.empty() ? std::string("/") : key;
}

namespace {

bool starts(std::string_view b, std::string_view sig) { return b.substr(0, sig.size()) == sig; }

std::optional<std::string_view> sniff(std::string_view b) {
  if (starts(b, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts(b, "wOF2") || starts(b, "wOFF")) return "application/font-woff";
  // An MPEG audio frame starts with eleven set bits: 0xff, then a byte such as 0xfb, whose top
  // three bits are set.
  if (starts(b, "ID3") || (b.size() > 1 && static_cast<unsigned char>(b[0]) == 0xff &&
                           (static_cast<unsigned char>(b[1]) & 0xe0) == 0xe0))
    return "audio/mpeg";
  // The length is given because the signature starts with a NUL. Read as a C string it would be
  // empty and match every body.
  if (starts(b, std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
  std::size_t p = 0;
  while (p < b.size() && (b[p] == ' ' || b[p] == '\t' || b[p] == '\n' || b[p] == '\r')) ++p;
  auto rest = b.substr(p, 15);
  std::string lower(rest);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (starts(lower, "<!doctype html") || starts(lower, "<html")) return "text/html";
  return std::nullopt;
}

}  // namespace

std::string asset_content_type(std::string_view body, std::string_view name) {
  // An SVG is text without a signature in sniff, so its name decides.
  const bool svg = name.size() >= 4 && name.substr(name.size() - 4) == ".svg";
  if (!svg)
    if (auto t = sniff(body)) return std::string(*t);
  auto dot = name.rfind('.');
  // A name without a dot is taken whole as the extension, so "js" gives text/javascript.
  std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"css", "text/css"}, {"less", "text/css"}, {"sass", "text/css"}, {"styl", "text/css"},
      {"csv", "text/csv"}, {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
      {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"}, {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"}};
  for (const auto& [e, t] : kTypes)
    if (e == ext) return std::string(t);
  return "text/html";
}

TextResult<WebAssetResponse> resolve_asset_request(const WebAssetBundle& bundle, std::string_view path) {
  // The query is cut before decoding, so an encoded "%3F" stays part of the name.
  path = path.substr(0, path.find_first_of("?#"));
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = replace_invalid_utf8(percent_decode(path));
  std::string name = decoded.empty() ? std::string("index.html") : decoded;
  if (!decoded.empty() && name.front() == '/') name.erase(0, 1);
  // The last candidate serves the entry page for unknown paths, so the failure below needs a
  // bundle without a readable /index.html.
  const std::string candidates[] = {name, name + ".html", name + "/index.html", "index.html"};
  for (const auto& c : candidates) {
    const std::string key = asset_key_from_path(c);
    auto body = find_web_asset(bundle, key);
    if (!body) continue;
    if (key.size() >= 5 && key.substr(key.size() - 5) == ".html") *body = replace_invalid_utf8(*body);
    // The type goes by the requested name, not the candidate: for "/404" the served page is
    // recognised by its first bytes.
    std::string type = asset_content_type(*body, name);
    return WebAssetResponse{std::move(*body), std::move(type)};
  }
  return Failure{"asset not found: " + name};
}

}  // namespace velmora::desktop
