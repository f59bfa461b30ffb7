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

// trim_white_space, its ICU look-ups only for a value that ends beyond ASCII.
std::string_view trimmed(std::string_view value) {
  const auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string_view out = value;
  while (!out.empty() && ascii_space(out.front())) out.remove_prefix(1);
  while (!out.empty() && ascii_space(out.back())) out.remove_suffix(1);
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (out.empty() || (ascii(out.front()) && ascii(out.back()))) return out;
  return trim_white_space(value);
}

}  // namespace

void HeadKeyLines::take(std::string_view bytes) {
  while (!ended_ && !bytes.empty()) {
    const auto end = bytes.find('\n');
    const auto piece = bytes.substr(0, end);
    if (end == std::string_view::npos) {
      keep(piece);
      return;
    }
    // A line whole in these bytes is looked at where it lies.
    if (line_.empty() && !overlong_) {
      end_line(piece, piece.size() > kLongestLine);
    } else {
      keep(piece);
      end_line(line_, overlong_);
    }
    line_.clear();
    overlong_ = false;
    bytes.remove_prefix(end + 1);
  }
}

void HeadKeyLines::reset() {
  line_.clear();
  overlong_ = ended_ = terminal_id_seen_ = api_key_seen_ = false;
  terminal_id_.clear();
  api_key_.clear();
}

void HeadKeyLines::keep(std::string_view piece) {
  const std::size_t room = kLongestLine - line_.size();
  if (piece.size() > room) {
    piece = piece.substr(0, room);
    overlong_ = true;
  }
  line_.append(piece);
}

void HeadKeyLines::end_line(std::string_view line, bool overlong) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The blank line ends the head.
  if (line.empty()) {
    ended_ = true;
    return;
  }
  // Only an X- line may be a credential line.
  if (overlong || (line[0] != 'X' && line[0] != 'x')) return;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const auto name = line.substr(0, colon);
  const auto value = line.substr(colon + 1);
  // The first of each counts, as the entry checks read it.
  if (same_name(name, "X-Terminal-ID") && !terminal_id_seen_) {
    terminal_id_seen_ = true;
    terminal_id_.assign(trimmed(value));
  } else if (same_name(name, "X-API-Key") && !api_key_seen_) {
    api_key_seen_ = true;
    const auto key = trimmed(value);
    if (std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      // ASCII: upper-cased in place, as trim_uppercase would.
      api_key_.assign(key);
      for (char& c : api_key_) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    } else {
      api_key_ = trim_uppercase(key);
    }
  }
}

std::optional<KeyDigest> key_digest(std::string_view terminal_id, std::string_view api_key) {
  // Fetched once: EVP_sha256() would fetch it again on every digest.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Context context;
  static constexpr char kBetween = '\0';
  KeyDigest out{};
  unsigned int length = 0;
  EVP_MD_CTX* ctx = context.ctx;
  if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, terminal_id.data(), terminal_id.size()) != 1 ||
      EVP_DigestUpdate(ctx, &kBetween, 1) != 1 || EVP_DigestUpdate(ctx, api_key.data(), api_key.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::optional<SentKey> sent_key(std::string_view terminal_id_value, std::string_view api_key_value) {
  SentKey sent{std::string(trim_white_space(terminal_id_value)), trim_uppercase(api_key_value)};
  if (sent.terminal_id.empty() || sent.api_key.empty()) return std::nullopt;
  return sent;
}

std::shared_ptr<const KeyMemo::Shown> KeyMemo::shown(std::string_view terminal_id_value,
                                                     std::string_view api_key_value) {
  if (terminal_id_value.empty() || api_key_value.empty()) return nullptr;
  std::lock_guard lock(mutex_);
  if (last_ && last_->terminal_id_value == terminal_id_value && last_->api_key_value == api_key_value) return last_;
  auto sent = sent_key(terminal_id_value, api_key_value);
  if (!sent) return nullptr;
  auto digest = key_digest(sent->terminal_id, sent->api_key);
  if (!digest) return nullptr;
  last_ = std::make_shared<const Shown>(
      Shown{std::string(terminal_id_value), std::string(api_key_value), std::move(sent->terminal_id), *digest});
  return last_;
}

void KnownKeys::note(std::string_view terminal_id, const KeyDigest& digest, Clock::time_point now,
                     std::uint64_t mark) {
  std::lock_guard lock(mutex_);
  auto found = known_.find(terminal_id);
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
  const auto found = known_.find(terminal_id);
  if (found == known_.end() || now - found->second.noted > kLife) return false;
  // A revocation since its request's check: the key may no longer hold.
  if (!db::caller_still_holds(found->second.mark, mark)) return false;
  return CRYPTO_memcmp(found->second.digest.data(), digest.data(), digest.size()) == 0;
}

}  // namespace velmora::app::wire
