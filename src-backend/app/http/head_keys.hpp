#pragma once

// A terminal's credential lines (X-Terminal-ID, X-API-Key) in a request head
// as its bytes come, and the credentials that held lately on a listener: a
// head still coming whose lines name credentials that held keeps its place
// at the cap as a till's (ServerStreamState::note_head_bytes_locked).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::app::wire {

// The credential lines of one head, fed its bytes in any pieces; what comes
// after its blank line is not looked at.
class HeadKeyLines {
 public:
  // Header lines longer than this are no credential line.
  static constexpr std::size_t kLongestLine = 512;

  void take(std::string_view bytes);
  // As new, for the next head.
  void reset();
  // Both lines came whole (the terminal id trimmed, the key trimmed and
  // upper-cased, as the entry checks read them), neither empty.
  bool whole() const { return !terminal_id_.empty() && !api_key_.empty(); }
  const std::string& terminal_id() const { return terminal_id_; }
  const std::string& api_key() const { return api_key_; }

 private:
  // Part of a line whose end is still to come.
  void keep(std::string_view piece);
  void end_line(std::string_view line, bool overlong);

  std::string line_;
  bool overlong_ = false;
  bool ended_ = false;
  bool terminal_id_seen_ = false;
  bool api_key_seen_ = false;
  std::string terminal_id_;
  std::string api_key_;
};

// A terminal's credentials as they are kept: a digest of its id and key.
using KeyDigest = std::array<unsigned char, 32>;
std::optional<KeyDigest> key_digest(std::string_view terminal_id, std::string_view api_key);

// The credentials a request's X-Terminal-ID and X-API-Key values name, read
// as the entry checks read them; none when either is empty.
struct SentKey {
  std::string terminal_id;
  std::string api_key;
};
std::optional<SentKey> sent_key(std::string_view terminal_id_value, std::string_view api_key_value);

// A connection's last credentials shown and their digest, so that its
// requests showing the same ones again are not read and digested anew.
// From any thread.
class KeyMemo {
 public:
  struct Shown {
    std::string terminal_id_value;  // as the head's fields hold them
    std::string api_key_value;
    std::string terminal_id;  // read as the entry checks read it (sent_key)
    KeyDigest digest{};
  };
  // The credentials these X-Terminal-ID and X-API-Key values name; none
  // when either is empty, or their digest failed.
  std::shared_ptr<const Shown> shown(std::string_view terminal_id_value, std::string_view api_key_value);

 private:
  std::mutex mutex_;
  std::shared_ptr<const Shown> last_;
};

// The credentials that held on a listener's requests lately, one digest per
// terminal (its last), each for `kLife` after its last request that held
// and only while no revocation began since that request's check began
// (db::caller_still_holds on the marks given). From any thread.
class KnownKeys {
 public:
  static constexpr std::chrono::hours kLife{1};
  static constexpr std::size_t kMostTerminals = 1024;
  using Clock = std::chrono::steady_clock;

  // A request with these credentials held at `now`, its check begun at
  // revocation mark `mark`.
  void note(std::string_view terminal_id, const KeyDigest& digest, Clock::time_point now, std::uint64_t mark);
  // Whether these are the last credentials that held for their terminal,
  // within their life, with the revocation mark at `mark`.
  bool match(std::string_view terminal_id, std::string_view api_key, Clock::time_point now,
             std::uint64_t mark) const;
  // The same for their digest (key_digest).
  bool holds(std::string_view terminal_id, const KeyDigest& digest, Clock::time_point now, std::uint64_t mark) const;

 private:
  struct Known {
    KeyDigest digest{};
    Clock::time_point noted;
    std::uint64_t mark = 0;
  };
  // Looked up by a terminal id's view, with no copy of it.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Known, IdHash, std::equal_to<>> known_;
};

}  // namespace velmora::app::wire
