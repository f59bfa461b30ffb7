/*
 * Turns the built-in manifest text into a set of keys and checks a worker's avatar key against it.
 * The text is parsed once, on the first key that needs checking, and the set is then kept for the
 * life of the process. A malformed manifest is a defect of the program and aborts it, while an
 * unknown key from a caller is an ordinary error result.
 */
#include "workers/avatar_manifest.hpp"

#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>

namespace velmora::workers {
namespace {

// Never returns, so the helpers below can use what they checked without a further branch.
[[noreturn]] void manifest_defect() {
  std::fputs("worker avatar manifest must be valid JSON\n", stderr);
  std::abort();
}

// A value that is not an object is treated like a missing member. The reference points into `v`,
// so the parsed document must outlive it.
const boost::json::value& member(const boost::json::value& v, std::string_view name) {
  const auto* obj = v.if_object();
  const auto* found = obj ? obj->if_contains(name) : nullptr;
  if (!found) manifest_defect();
  return *found;
}

const boost::json::array& as_array(const boost::json::value& v) {
  // get_array does no check of its own, so the type has to be tested first.
  if (!v.is_array()) manifest_defect();
  return v.get_array();
}

// Walks groups in order and, in each, avatars in order; `id` and `file` are
// read past.
std::unordered_set<std::string> build_worker_avatar_key_set() {
  boost::system::error_code ec;
  // Stays alive through both loops, which hold references into it.
  auto manifest = boost::json::parse(worker_avatar_manifest_text(), ec);
  if (ec) manifest_defect();
  std::unordered_set<std::string> keys;
  for (const auto& group : as_array(member(manifest, "groups"))) {
    for (const auto& avatar : as_array(member(group, "avatars"))) {
      const auto& key = member(avatar, "key");
      if (!key.is_string()) manifest_defect();
      // All groups share one set, so a key that occurs twice counts once.
      keys.emplace(key.get_string());
    }
  }
  return keys;
}

}  // namespace

const std::unordered_set<std::string>& worker_avatar_key_set() {
  // A function-local static: its initialization runs once, even when several threads make the
  // first call together.
  static const std::unordered_set<std::string> keys = build_worker_avatar_key_set();
  return keys;
}

Result<std::optional<std::string>> validate_avatar_key(const std::optional<std::string>& key) {
  // Returns before the set is touched, so a call without a key does not cause the manifest to be
  // parsed.
  if (!key) return std::optional<std::string>{};
  // The match is exact, with no trimming: "01" is a key, "1" is not. An empty text is present but
  // not a key, so it is refused and not taken as no key.
  if (!worker_avatar_key_set().contains(*key)) return new_app_error(errc::INVALID_INPUT, "invalid avatar_key");
  return std::optional<std::string>(*key);
}

}  // namespace velmora::workers
