#include "app/http/head_keys.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "base/text.hpp"
#include "database/revocation_mark.hpp"

namespace velmora::app::wire {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

void HeadKeyLines::take(std::string_view bytes) {
  for (char c : bytes) {
    if (ended_) return;
    if (c == '\n') {
      end_line();
    } else if (line_.size() < kLongestLine) {
      line_.push_back(c);
    } else {
      overlong_ = true;
    }
  }
}

void HeadKeyLines::end_line() {
  std::string_view line(line_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The blank line ends the head.
  if (line.empty()) {
    ended_ = true;
    return;
  }
  const auto colon = line.find(':');
  if (!overlong_ && colon != std::string_view::npos) {
    const auto name = line.substr(0, colon);
    const auto value = line.substr(colon + 1);
    // The first of each counts, as the entry checks read it.
    if (same_name(name, "X-Terminal-ID") && !terminal_id_seen_) {
      terminal_id_seen_ = true;
      terminal_id_ = std::string(trim_white_space(value));
    } else if (same_name(name, "X-API-Key") && !api_key_seen_) {
      api_key_seen_ = true;
      api_key_ = trim_uppercase(value);
    }
  }
  line_.clear();
  overlong_ = false;
}

std::optional<KeyDigest> key_digest(std::string_view terminal_id, std::string_view api_key) {
  std::string both;
  both.reserve(terminal_id.size() + api_key.size() + 1);
  both.append(terminal_id).push_back('\0');
  both.append(api_key);
  KeyDigest out{};
  unsigned int length = 0;
  if (EVP_Digest(both.data(), both.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 || length != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::optional<SentKey> sent_key(std::string_view terminal_id_value, std::string_view api_key_value) {
  SentKey sent{std::string(trim_white_space(terminal_id_value)), {}};
  const std::string api_key = trim_uppercase(api_key_value);
  if (sent.terminal_id.empty() || api_key.empty()) return std::nullopt;
  auto digest = key_digest(sent.terminal_id, api_key);
  if (!digest) return std::nullopt;
  sent.digest = *digest;
  return sent;
}

void KnownKeys::note(std::string_view terminal_id, const KeyDigest& digest, Clock::time_point now,
                     std::uint64_t mark) {
  std::lock_guard lock(mutex_);
  auto found = known_.find(std::string(terminal_id));
  if (found != known_.end()) {
    found->second = Known{digest, now, mark};
    return;
  }
  // Full: the one noted longest ago makes room.
  if (known_.size() >= kMostTerminals) {
    known_.erase(std::min_element(known_.begin(), known_.end(), [](const auto& a, const auto& b) {
      return a.second.noted < b.second.noted;
    }));
  }
  known_.emplace(std::string(terminal_id), Known{digest, now, mark});
}

bool KnownKeys::match(std::string_view terminal_id, std::string_view api_key, Clock::time_point now,
                      std::uint64_t mark) const {
  const auto digest = key_digest(terminal_id, api_key);
  return digest && holds(terminal_id, *digest, now, mark);
}

bool KnownKeys::holds(std::string_view terminal_id, const KeyDigest& digest, Clock::time_point now,
                      std::uint64_t mark) const {
  std::lock_guard lock(mutex_);
  const auto found = known_.find(std::string(terminal_id));
  if (found == known_.end() || now - found->second.noted > kLife) return false;
  // A revocation since its request's check: the key may no longer hold.
  if (!db::caller_still_holds(found->second.mark, mark)) return false;
  return CRYPTO_memcmp(found->second.digest.data(), digest.data(), digest.size()) == 0;
}

}  // namespace velmora::app::wire
