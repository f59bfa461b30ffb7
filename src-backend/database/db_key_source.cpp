/*
 * Loads, creates and cleans up the small JSON file that holds the two strings a database key is
 * derived from, and derives that key. On reading, the file's text goes through a streaming parser
 * into ShapeHandler, shape_to_source turns the collected shape into a DbCryptoSource or an error
 * text, and both values are normalised before they are returned. ensure_db_crypto_source reads a
 * stored source or writes a fresh one. The remaining functions deal with temporary copies left by
 * unfinished writes: they find them, delete them when that is allowed, or name them in a message.
 * Nothing is kept in memory between calls; the directory is the only shared state.
 */
#include "database/db_key_source.hpp"

#include <openssl/crypto.h>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "database/db_connection.hpp"

namespace velmora::db {
namespace {

std::string path_text(const std::filesystem::path& p) { return p.string(); }

// Collects the top-level shape of a small JSON document: string members of
// an object (with repetitions) or the strings of an array.
struct ShapeHandler {
  // The parser enforces these limits itself, at every depth: a larger object, array, key or string
  // ends the parse with an error.
  static constexpr std::size_t max_object_size = 64;
  static constexpr std::size_t max_array_size = 64;
  static constexpr std::size_t max_key_size = 4096;
  static constexpr std::size_t max_string_size = 4096;

  // Number of containers open around the current event: 0 at the root, 1 directly inside it.
  int depth = 0;
  bool is_array = false;
  bool is_object = false;
  bool scalar_root = false;
  std::string key;
  std::string str;
  // A list and not a map, so that a repeated name is still there for shape_to_source to refuse. An
  // empty optional stands for a value that is not a string.
  std::vector<std::pair<std::string, std::optional<std::string>>> members;
  std::vector<std::optional<std::string>> items;

  // Containers call this before they raise `depth`, so a nested one is recorded once in its parent
  // and its contents are ignored. {"tax_id":{"a":"b"}} gives the single member tax_id without a
  // string; "b" arrives at depth 2 and is dropped.
  void value_at_depth1(std::optional<std::string> v) {
    if (depth != 1) return;
    if (is_object) members.emplace_back(key, std::move(v));
    if (is_array) items.push_back(std::move(v));
    // Keys are built by appending, so without this the second member would be named
    // "tax_idterminal_id".
    key.clear();
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) {
    if (depth == 0) is_object = true;
    value_at_depth1(std::nullopt);
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) { --depth; return true; }
  bool on_array_begin(boost::system::error_code&) {
    if (depth == 0) is_array = true;
    value_at_depth1(std::nullopt);
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) { --depth; return true; }
  // The parser may deliver a key in pieces, the last of them through on_key; both append.
  bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
    if (depth == 1) key.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
    if (depth == 1) key.append(s);
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) { str.append(s); return true; }
  bool on_string(std::string_view s, std::size_t, boost::system::error_code&) {
    str.append(s);
    if (depth == 0) scalar_root = true;
    value_at_depth1(std::move(str));
    // Strings at other depths are collected in `str` too, and a moved-from string has no specified
    // content, so it is emptied before the next one.
    str.clear();
    return true;
  }
  void scalar() {
    if (depth == 0) scalar_root = true;
    value_at_depth1(std::nullopt);
  }
  bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { scalar(); return true; }
  bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { scalar(); return true; }
  bool on_double(double, std::string_view, boost::system::error_code&) { scalar(); return true; }
  bool on_bool(bool, boost::system::error_code&) { scalar(); return true; }
  bool on_null(boost::system::error_code&) { scalar(); return true; }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

// Accepts an object with both names, in any order and with other members ignored, or an array of
// exactly two strings: tax_id first, then terminal_id. Moves the strings out of the handler, so it
// can run only once on it.
TextResult<DbCryptoSource> shape_to_source(ShapeHandler& h) {
  std::optional<std::string> tax_id;
  std::optional<std::string> terminal_id;
  if (h.is_object) {
    for (auto& [name, value] : h.members) {
      if (name != "tax_id" && name != "terminal_id") continue;
      auto& slot = name == "tax_id" ? tax_id : terminal_id;
      if (slot) return "duplicate field `" + name + "`";
      if (!value) return "invalid type for field `" + name + "`, expected a string";
      slot = std::move(value);
    }
    if (!tax_id) return std::string("missing field `tax_id`");
    if (!terminal_id) return std::string("missing field `terminal_id`");
  } else if (h.is_array) {
    if (h.items.size() != 2) {
      return "invalid length " + std::to_string(h.items.size()) + ", expected an array of two strings";
    }
    if (!h.items[0] || !h.items[1]) return std::string("invalid type, expected a string");
    tax_id = std::move(h.items[0]);
    terminal_id = std::move(h.items[1]);
  } else {
    return std::string("invalid type, expected an object or an array");
  }
  return DbCryptoSource{*tax_id, *terminal_id};
}

}  // namespace

TextResult<DbCryptoSource> parse_db_crypto_source(std::string_view text, const std::string& path_display) {
  boost::json::basic_parser<ShapeHandler> parser{boost::json::parse_options{}};
  boost::system::error_code ec;
  // `false` says that no more input follows, so a document cut short is an error here and not a
  // request for more.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return "failed to parse " + path_display + ": " + ec.message();
  // The parser stops after the document (and the white space behind it).
  if (used != text.size()) return "failed to parse " + path_display + ": trailing characters";
  auto& h = parser.handler();
  auto shaped = shape_to_source(h);
  if (!shaped) return "failed to parse " + path_display + ": " + shaped.error();
  // The key is a hash of these exact bytes, so spellings that differ only in case or outer white
  // space must become one form here. The empty check follows, to refuse a value of which trimming
  // leaves nothing.
  DbCryptoSource source{trim_uppercase(shaped->tax_id), trim_lowercase_owned(shaped->terminal_id)};
  if (source.tax_id.empty() || source.terminal_id.empty()) {
    return path_display + " must contain non-empty tax_id and terminal_id";
  }
  return source;
}

// An empty file is refused by the parser as an incomplete document.
TextResult<DbCryptoSource> read_db_crypto_source(const std::filesystem::path& dir) {
  auto path = dir / KEY_SOURCE_FILE_NAME;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return "failed to read " + path_text(path) + ": " + std::error_code(errno, std::generic_category()).message();
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return "failed to read " + path_text(path) + ": read error";
  return parse_db_crypto_source(buffer.str(), path_text(path));
}

TextResult<void> write_db_crypto_source(const std::filesystem::path& dir, const DbCryptoSource& source) {
  auto path = dir / KEY_SOURCE_FILE_NAME;
  // serialize adds the quotes and escapes each value, so a quote or backslash in it cannot break
  // the document.
  std::string text = "{\"tax_id\":" + boost::json::serialize(boost::json::value(source.tax_id)) +
                     ",\"terminal_id\":" + boost::json::serialize(boost::json::value(source.terminal_id)) + "}";
  // Whole or not at all: a write cut short (a full disk) leaves no key
  // source that would make the folder a shop's.
  return write_file_atomically(path, text);
}

// `tax_id` is compared byte for byte with the normalised stored one, so it must come in already
// trimmed and in upper case.
TextResult<DbCryptoSource> ensure_db_crypto_source(const std::filesystem::path& dir, const std::string& tax_id) {
  std::error_code ec;
  auto path = dir / KEY_SOURCE_FILE_NAME;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) {
    VELMORA_ASSIGN_OR_RETURN(std::string terminal_id, random_uuid_v4_hex());
    DbCryptoSource source{tax_id, std::move(terminal_id)};
    // Written before it is returned: the random terminal_id is part of the key, and a database
    // keyed with an id that was not stored could not be opened again.
    VELMORA_TRY(write_db_crypto_source(dir, source));
    return source;
  }
  VELMORA_ASSIGN_OR_RETURN(DbCryptoSource stored, read_db_crypto_source(dir));
  if (stored.tax_id != tax_id) return std::string(TAX_ID_MISMATCH_TEXT);
  return stored;
}

// A directory that cannot be opened gives an empty list; an error midway ends the walk with the
// names found so far. Sorted, since directory order is unspecified.
std::vector<std::string> unfinished_key_source_copies(const std::filesystem::path& dir) {
  // The name write_file_atomically gives its temporary file.
  const std::string prefix = std::string(KEY_SOURCE_FILE_NAME) + ".tmp-";
  std::error_code ec;
  std::filesystem::directory_iterator entries(dir, ec);
  std::vector<std::string> names;
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    std::string name = entries->path().filename().string();
    std::error_code type_ec;
    if (!name.starts_with(prefix) || name.size() == prefix.size() || !entries->is_regular_file(type_ec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// With a database present, copies are deleted only if the real key source can be read, since
// otherwise one of them may hold the only terminal_id that opens it. A status that cannot be
// determined differs from not_found and so counts as a present database.
std::size_t remove_unfinished_key_source_writes(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto database = std::filesystem::symlink_status(dir / DATABASE_FILE_NAME, ec).type();
  if (database != std::filesystem::file_type::not_found && !read_db_crypto_source(dir)) return 0;
  std::size_t removed = 0;
  for (const auto& name : unfinished_key_source_copies(dir)) {
    std::error_code remove_ec;
    if (std::filesystem::remove(dir / name, remove_ec)) ++removed;
  }
  return removed;
}

// Keeps a message short: six names give the first four and " and 2 more", and a name of 90 bytes
// is cut to 80 and "...".
std::string listed_key_source_copies(const std::vector<std::string>& names) {
  constexpr std::size_t kNamedMost = 4;
  constexpr std::size_t kNameBytesMost = 80;
  std::string listed;
  for (std::size_t i = 0; i < names.size() && i < kNamedMost; ++i) {
    if (i > 0) listed += ", ";
    // A file's name as the folder holds it, its control bytes shown as '?'.
    for (char c : std::string_view(names[i]).substr(0, kNameBytesMost)) {
      // Where char is signed, bytes from 0x80 up are negative; without the cast, UTF-8 letters
      // would turn into '?'.
      listed += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    if (names[i].size() > kNameBytesMost) listed += "...";
  }
  if (names.size() > kNamedMost) listed += " and " + std::to_string(names.size() - kNamedMost) + " more";
  return listed;
}

std::string with_key_source_copies_named(std::string_view text, const std::filesystem::path& dir) {
  const auto names = unfinished_key_source_copies(dir);
  std::string out(text);
  if (names.empty()) return out;
  const std::string listed = listed_key_source_copies(names);
  out += names.size() == 1 ? "; a copy named " + listed +
                                 " lies beside it and may be the key source under another name: if it is, rename it "
                                 "db-crypto-source.json"
                           : "; copies named " + listed +
                                 " lie beside it and may be the key source under another name: rename the one that "
                                 "is db-crypto-source.json";
  return out;
}

// The separator keeps pairs apart: "1" with "23" and "12" with "3" would otherwise hash the same
// text. Changing the order, the separator or the normalisation gives a different key for the same
// source.
std::string database_key_hex(const DbCryptoSource& source) {
  std::string material = source.tax_id + "|" + source.terminal_id;
  std::string out = sha256_hex(material);
  // Unlike a plain memset, this wipe is not optimised away although the buffer is not read again.
  OPENSSL_cleanse(material.data(), material.size());
  return out;
}

}  // namespace velmora::db
