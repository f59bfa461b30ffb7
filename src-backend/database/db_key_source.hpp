#pragma once

// The key source file the database key is derived from.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmora::db {

inline constexpr std::string_view KEY_SOURCE_FILE_NAME = "db-crypto-source.json";
inline constexpr std::string_view TAX_ID_MISMATCH_TEXT = "数据库密钥源与当前 tax_id 不一致";

// The two values the database key is derived from (held normalised).
struct DbCryptoSource {
  std::string tax_id;
  std::string terminal_id;
  friend bool operator==(const DbCryptoSource&, const DbCryptoSource&) = default;
};

// Parses the key source text (object or two-element array) and normalises it.
TextResult<DbCryptoSource> parse_db_crypto_source(std::string_view text, const std::string& path_display);
TextResult<DbCryptoSource> read_db_crypto_source(const std::filesystem::path& dir);
TextResult<void> write_db_crypto_source(const std::filesystem::path& dir, const DbCryptoSource& source);
// Creates the key source on first use or checks it against `tax_id`; gives
// the stored source (its terminal_id is the answer).
TextResult<DbCryptoSource> ensure_db_crypto_source(const std::filesystem::path& dir, const std::string& tax_id);

// The temporary copies (`db-crypto-source.json.tmp-…`, files) a write cut
// short leaves in `dir`, by name in byte order.
std::vector<std::string> unfinished_key_source_copies(const std::filesystem::path& dir);
// Removes those copies where `db-crypto-source.json` reads as a key source
// beside them or no `pos.db` is there (a link to a missing target counts as
// one): beside a shop's `pos.db` without its key source, a copy may be the
// key source under another name and is kept. Answers how many went. For a
// start, before any request.
std::size_t remove_unfinished_key_source_writes(const std::filesystem::path& dir);
// Those names for a message or the log: at most four, each cut at 80 bytes,
// control bytes shown as '?'.
std::string listed_key_source_copies(const std::vector<std::string>& names);
// `text` (a refusal for a missing or unreadable key source) with the copies
// beside it named, as they may hold the key source.
std::string with_key_source_copies_named(std::string_view text, const std::filesystem::path& dir);

// 64 lowercase hex digits of SHA-256(tax_id '|' terminal_id).
std::string database_key_hex(const DbCryptoSource& source);

}  // namespace velmora::db
