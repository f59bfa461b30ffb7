/*
 * Keeps each terminal's sign-in as a JSON file whose name is derived from the terminal's scope,
 * and answers who is signed in there. Signing in draws a token and writes its hash; a check loads
 * the file and compares scope, hashes and expiry. Decoded files are shared between threads in one
 * cache, which trusts an entry only while the file's stamp is unchanged. Code here that writes or
 * removes a session file must therefore drop its cache entry both before and after.
 */
#include "shop/session_store.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/atomic_file.hpp"
#include "base/json_codec.hpp"
#include "base/secure_random.hpp"
#include "database/revocation_mark.hpp"

namespace velmora {
namespace {

struct SessionScope {
  std::string tax_id;
  std::string store_type;
  std::string location_name;
  std::string terminal_id;
};
VELMORA_JSON_RECORD(SessionScope, (), (tax_id, store_type, location_name, terminal_id))

struct PersistedSession {
  SessionScope scope;
  std::int64_t worker_id = 0;
  std::string session_token_hash;
  std::string terminal_api_key_hash;
  std::optional<boost::json::value> expires_at;  // any form: one that cannot be read makes no session
};
VELMORA_JSON_RECORD(PersistedSession, (), (scope, worker_id, session_token_hash, terminal_api_key_hash, expires_at))

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tests only the shape of the ending; the values are left to parse_timestamp_text. The colon
// matters: the last six characters of "2025-03-04" are "-03-04", which would otherwise look like
// an offset.
bool has_offset(std::string_view text) {
  if (text.empty()) return false;
  if (text.back() == 'Z' || text.back() == 'z') return true;
  if (text.size() < 6) return false;
  auto tail = text.substr(text.size() - 6);
  return (tail[0] == '+' || tail[0] == '-') && is_digit(tail[1]) && is_digit(tail[2]) && tail[3] == ':' &&
         is_digit(tail[4]) && is_digit(tail[5]);
}

// What identifies one version of a file: a write replaces it (new inode).
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  // Ordinary calls can set the modified time back but not the change time, so this catches a
  // same-size rewrite whose modified time was restored.
  timespec changed{};
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

// Decoded session files by path, kept while their stamp stays the same. The
// backend writes and removes them itself and drops the entry when it does.
class SessionFileCache {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // Null means read the file. An entry with an old stamp stays until keep overwrites it. The
  // shared pointer lets a caller go on using its session after the entry is dropped.
  std::shared_ptr<const PersistedSession> find(const std::string& path, const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.stamp == stamp)) return nullptr;
    return it->second.session;
  }
  // Counts the backend's own writes; a read that overlapped one is not kept.
  std::uint64_t generation() {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  void keep(const std::string& path, const FileStamp& stamp, std::shared_ptr<const PersistedSession> session,
            std::uint64_t read_generation) {
    std::lock_guard lock(mutex_);
    // Example: a read starts at generation 5 and a write moves it to 6, so the text read may be
    // the old one and is dropped. The counter covers all paths, so a write elsewhere also prevents
    // keeping, at the cost of one more read.
    if (read_generation != generation_) return;
    // Emptying the whole map bounds memory without tracking use; the files are simply read again.
    if (entries_.size() >= kCapacity) entries_.clear();
    entries_[path] = Entry{stamp, std::move(session)};
  }
  void forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++generation_;
    entries_.erase(path);
  }

 private:
  struct Entry {
    FileStamp stamp;
    std::shared_ptr<const PersistedSession> session;
  };
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, Entry> entries_;
};

SessionFileCache& session_file_cache() {
  static SessionFileCache cache;
  return cache;
}

// Any stat failure gives no stamp. The caller then skips the cache and lets the read tell a
// missing file from an unreadable one.
std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Strictly earlier is required: a second write within the same clock tick could leave an identical
// stamp. If the clock cannot be read, the answer is false and the file is just not kept.
bool changed_before_now(const FileStamp& stamp) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
  return stamp.changed.tv_sec < now.tv_sec ||
         (stamp.changed.tv_sec == now.tv_sec && stamp.changed.tv_nsec < now.tv_nsec);
}

// The decoded file, read again only when its stamp changed since the last read.
TextResult<std::shared_ptr<const PersistedSession>> load_session_file(const std::filesystem::path& file,
                                                                      bool& missing) {
  const std::string path = file.string();
  // Taken before the stamp and the read, so that a write by the backend at any later point makes
  // keep refuse the result.
  const std::uint64_t generation = session_file_cache().generation();
  auto stamp = stamp_of(path);
  if (stamp) {
    if (auto kept = session_file_cache().find(path, *stamp)) return kept;
  }
  VELMORA_ASSIGN_OR_RETURN(auto text, read_whole_file(file, missing));
  // A missing file is a success with a null pointer, so callers must test missing before they use
  // the result.
  if (missing) return std::shared_ptr<const PersistedSession>();
  VELMORA_ASSIGN_OR_RETURN(auto decoded, json::decode_text<PersistedSession>(text));
  auto session = std::make_shared<const PersistedSession>(std::move(decoded));
  // Kept under the stamp taken before the read, and only once the file's
  // change time lies before the current clock tick: any later write, even
  // one in place, then gives a different stamp.
  if (stamp && changed_before_now(*stamp)) session_file_cache().keep(path, *stamp, session, generation);
  return session;
}

}  // namespace

std::filesystem::path terminal_session_path(const std::filesystem::path& user_data_path,
                                            const TerminalContext& scope) {
  // The NULs keep neighbouring texts apart: "ab" with "c" and "a" with "bc" give different keys.
  // Hashing then yields a file name of fixed length, whatever characters a location name holds.
  std::string key = scope.tax_id;
  key.push_back('\0');
  key += scope.store_type;
  key.push_back('\0');
  key += scope.location_name;
  key.push_back('\0');
  key += scope.terminal_id;
  // The last path this thread built: a terminal's requests ask for the same one.
  thread_local std::string last_key;
  // The root is part of the match because the same scope under another data folder has another
  // path. Being per thread, these need no lock.
  thread_local std::filesystem::path::string_type last_root;
  thread_local std::filesystem::path last_path;
  if (!last_path.empty() && key == last_key && user_data_path.native() == last_root) return last_path;
  last_path = user_data_path / "terminal-sessions" / (sha256_hex(key) + ".json");
  last_key = std::move(key);
  last_root = user_data_path.native();
  return last_path;
}

std::string format_session_expiry(UtcDateTime at) {
  // Rounds down, so the stored expiry is never later than the one asked for: 08:30:00.2509 becomes
  // 08:30:00.250. The whole seconds are formatted apart from the remaining 250 milliseconds.
  auto ms = std::chrono::floor<std::chrono::milliseconds>(at);
  auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", secs, (ms - secs).count());
}

std::optional<UtcDateTime> parse_rfc3339(std::string_view text) {
  // A time without an offset names no single instant, so it is refused before parsing.
  if (!has_offset(text)) return std::nullopt;
  return parse_timestamp_text(text);
}

TextResult<void> write_terminal_session(const std::filesystem::path& user_data_path, const TerminalContext& scope,
                                        std::int64_t worker_id, std::string_view session_token,
                                        std::string_view api_key, UtcDateTime expires_at) {
  PersistedSession session{{scope.tax_id, scope.store_type, scope.location_name, scope.terminal_id},
                           worker_id,
                           sha256_hex(session_token),
                           sha256_hex(api_key),
                           boost::json::value(format_session_expiry(expires_at))};
  auto path = terminal_session_path(user_data_path, scope);
  // The session it replaces ends here.
  db::RevocationScope revoking;
  // Dropping the entry first makes reads already under way unfit to keep. A read that starts after
  // this may still load the old file and keep it; the second forget removes that entry, and it
  // runs even when the write failed.
  session_file_cache().forget(path.string());
  auto written = write_file_atomically(path, json::write_ordered(json::encode(session)));
  session_file_cache().forget(path.string());
  return written;
}

TextResult<std::string> create_terminal_session(const std::filesystem::path& user_data_path,
                                                const TerminalContext& scope, std::int64_t worker_id,
                                                std::string_view api_key, const UtcClock& clock) {
  // The clear token is returned only once its file is written. It is not stored, so it cannot be
  // recovered later.
  VELMORA_ASSIGN_OR_RETURN(auto token, random_uuid_v4_hex());
  VELMORA_TRY(write_terminal_session(user_data_path, scope, worker_id, token, api_key,
                                     clock() + std::chrono::seconds(kSessionLifetimeSeconds)));
  return token;
}

TextResult<std::optional<std::int64_t>> check_terminal_session(const std::filesystem::path& user_data_path,
                                                               std::string_view session_token,
                                                               const TerminalContext& scope, std::string_view api_key,
                                                               const UtcClock& clock) {
  using Found = std::optional<std::int64_t>;
  bool missing = false;
  VELMORA_ASSIGN_OR_RETURN(auto loaded, load_session_file(terminal_session_path(user_data_path, scope), missing));
  if (missing) return Found{};
  const PersistedSession& session = *loaded;
  // An absent, non-text or unreadable expiry ends as no session rather than as a failure.
  const auto* expiry_text = session.expires_at ? session.expires_at->if_string() : nullptr;
  auto expires = expiry_text ? parse_rfc3339(*expiry_text) : std::nullopt;
  if (!expires) return Found{};
  // The path already follows from the scope; comparing the texts also turns away a file placed
  // under another scope's name.
  const auto& s = session.scope;
  if (s.tax_id != scope.tax_id || s.store_type != scope.store_type || s.location_name != scope.location_name ||
      s.terminal_id != scope.terminal_id) {
    return Found{};
  }
  if (sha256_hex(session_token) != session.session_token_hash) return Found{};
  // Replacing the terminal's API key ends its session, even though the token still matches.
  if (sha256_hex(api_key) != session.terminal_api_key_hash) return Found{};
  // The expiry instant itself is already too late. The expired file stays on disk until a sign-in
  // replaces it or a sign-out removes it.
  if (!(clock() < *expires)) return Found{};
  return Found{session.worker_id};
}

TextResult<void> remove_terminal_session(const std::filesystem::path& user_data_path, const TerminalContext& scope) {
  auto path = terminal_session_path(user_data_path, scope);
  db::RevocationScope revoking;
  // Forgotten on both sides of the removal for the same reason as in write_terminal_session.
  session_file_cache().forget(path.string());
  auto removed = remove_file_if_present(path);
  session_file_cache().forget(path.string());
  return removed;
}

Result<SignedInSession> start_worker_session(const std::filesystem::path& user_data_path,
                                             const AuthenticatedTerminal& terminal, std::int64_t worker_id,
                                             WorkerRole role, const UtcClock& clock) {
  // The file is written under the terminal's own scope and key, so later checks must present that
  // same pair.
  auto token = create_terminal_session(user_data_path, terminal.context, worker_id, terminal.api_key, clock);
  if (!token) return db_unavailable(std::move(token).error());
  return SignedInSession{terminal.context, std::move(*token), worker_id, role};
}

Result<void> end_worker_session(const std::filesystem::path& user_data_path, const TerminalContext& scope) {
  auto removed = remove_terminal_session(user_data_path, scope);
  if (!removed) return db_unavailable(std::move(removed).error());
  return {};
}

}  // namespace velmora
