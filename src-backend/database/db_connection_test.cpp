/*
 * These tests fix what the key source, the encrypted open, the folder reading and the natural
 * collation must answer, using real files in temporary folders. A key source written to a folder
 * yields the key, and `open_writer_connection` or `open_reader_connection` then opens the `pos.db`
 * beside it, so the fixtures write the key source before they make a database. The folder tests
 * build a state on disk, photograph its bytes, ask `data_folder_holds` or a path function, and
 * compare the bytes again. Connections are closed by scope, and several steps rely on that close,
 * because it decides whether content sits in `pos.db` or still in its WAL.
 */
#include "database/db_connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "database/db_test_support.hpp"
#include "database/natural_collation.hpp"

namespace velmora::db {
namespace {

using testing::TempDir;

// Binary mode and truncation make the file hold exactly the bytes of `text`, zeros included, in
// place of whatever was there. Tests use this to swap the key source under a database that already
// exists.
void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(KeySource, AcceptedFormsNormalise) {
  struct Case {
    std::string text;
    DbCryptoSource want;
  };
  // Both values are trimmed, then `tax_id` is upper-cased and `terminal_id` lower-cased, so " b1 "
  // with " AB\t" gives B1 and ab. The last row shows that case folding reaches beyond ASCII. The
  // two-element array is read by position, tax id first, and an unknown field is skipped even when
  // a `tax_id` is nested in it.
  const Case cases[] = {
      {R"({"tax_id":"B1","terminal_id":"ab"})", {"B1", "ab"}},
      {R"({"terminal_id":" AB\t","tax_id":" b1 ","extra":[1,{"tax_id":2}]})", {"B1", "ab"}},
      {R"(["b1","AB"])", {"B1", "ab"}},
      {"{\"tax_id\":\"B1\",\"terminal_id\":\"ab\"}\r\n ", {"B1", "ab"}},
      {"{\"tax_id\":\"\xC3\xA9x\",\"terminal_id\":\"\xC3\x89\"}", {"\xC3\x89X", "\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_db_crypto_source(c.text, "f.json");
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.want) << c.text;
  }
}

TEST(KeySource, RefusedForms) {
  struct Case {
    std::string text;
    std::string prefix;
  };
  // Rows whose prefix ends at the colon leave the parser's own wording open; the others fix it.
  // The last three rows each hold a complete value followed by more text, which is refused, while
  // trailing blanks and line ends are accepted in the test above.
  const Case cases[] = {
      {R"(["b1"])", "failed to parse f.json: "},
      {R"({"tax_id":"B1"})", "failed to parse f.json: missing field `terminal_id`"},
      {R"({"tax_id":"B1","tax_id":"B2","terminal_id":"x"})", "failed to parse f.json: duplicate field `tax_id`"},
      {R"({"tax_id":1,"terminal_id":"x"})", "failed to parse f.json: "},
      {"not json", "failed to parse f.json: "},
      {R"({"tax_id":"  ","terminal_id":"x"})", "f.json must contain non-empty tax_id and terminal_id"},
      {R"({"tax_id":"B1","terminal_id":"x"} x)", "failed to parse f.json: trailing characters"},
      {R"({"tax_id":"B1","terminal_id":"x"}{})", "failed to parse f.json: trailing characters"},
      {R"(["b1","AB"]])", "failed to parse f.json: trailing characters"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_db_crypto_source(c.text, "f.json");
    ASSERT_FALSE(parsed.ok()) << c.text;
    // With a start position of 0, `rfind` can match only at the beginning, so this is a
    // starts-with test and the tail of the message stays free.
    EXPECT_EQ(parsed.error().rfind(c.prefix, 0), 0u) << c.text << " -> " << parsed.error();
  }
}

TEST(KeySource, WrittenFormAndEnsure) {
  TempDir dir;
  // In an empty folder the call makes up a terminal id and writes the file. The calls below then
  // find that file: the same tax id gets the stored terminal id back, and a different one is
  // refused.
  auto first = ensure_db_crypto_source(dir.path, "B12345678");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->terminal_id.size(), 32u);
  EXPECT_EQ(first->terminal_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::ifstream in(dir.path / KEY_SOURCE_FILE_NAME);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The exact bytes are compared: `tax_id` first, no spaces and no line end.
  EXPECT_EQ(text, "{\"tax_id\":\"B12345678\",\"terminal_id\":\"" + first->terminal_id + "\"}");

  auto again = ensure_db_crypto_source(dir.path, "B12345678");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->terminal_id, first->terminal_id);
  auto other = ensure_db_crypto_source(dir.path, "A0000000");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), TAX_ID_MISMATCH_TEXT);
}

TEST(KeySource, MissingFileReadError) {
  TempDir dir;
  auto read = read_db_crypto_source(dir.path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().rfind("failed to read " + (dir.path / KEY_SOURCE_FILE_NAME).string() + ": ", 0), 0u);
}

TEST(Connection, EncryptedFileOpensOnlyWithItsKey) {
  TempDir dir;
  // The key source this helper writes must carry the same tax id and terminal id as the respelled
  // JSON further down, or the reader opened there would fail at its key check.
  testing::make_database(dir.path);
  {
    auto writer = open_writer_connection(dir.path);
    ASSERT_TRUE(writer.ok()) << writer.error();
    ASSERT_TRUE(execute(writer->connection, "INSERT INTO items (name) VALUES (?1)", {std::string("shirt")}).ok());
    auto mode = Statement::prepare(writer->connection, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.ok());
    ASSERT_TRUE(mode->step().ok());
    EXPECT_EQ(mode->column_text(0), "wal");
  }
  // Plain SQLite (no key) cannot read the file.
  {
    // SQLite does not read the file's header when it opens, so the open succeeds even without a
    // key and the refusal appears at the first query.
    auto plain = Connection::open((dir.path / "pos.db").string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(plain.ok());
    auto count = query_int(*plain, "SELECT count(*) FROM sqlite_master");
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error(), "file is not a database");
  }
  // An independent SQLCipher 4 open with the raw key from the key source reads it.
  {
    auto source = read_db_crypto_source(dir.path);
    ASSERT_TRUE(source.ok());
    auto conn = Connection::open((dir.path / "pos.db").string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn.ok());
    // The `x'...'` form hands over the key as raw bytes rather than as a passphrase to derive one
    // from. It has to run before the first statement that reads the file.
    ASSERT_TRUE(conn->exec("PRAGMA key = \"x'" + database_key_hex(*source) + "'\";").ok());
    auto count = query_int(*conn, "SELECT count(*) FROM items");
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 1);
  }
  // Same values in another spelling open the same database.
  write_file(dir.path / KEY_SOURCE_FILE_NAME,
             R"({"tax_id":" b12345678 ","terminal_id":"0123456789ABCDEF0123456789ABCDEF"})");
  auto reader = open_reader_connection(dir.path);
  ASSERT_TRUE(reader.ok()) << reader.error();
  // The reader opens and can be queried, but a write on it has to fail.
  EXPECT_FALSE(execute(reader->connection, "INSERT INTO items (name) VALUES ('x')").ok());
  // A changed terminal_id fails at the key check.
  write_file(dir.path / KEY_SOURCE_FILE_NAME, R"({"tax_id":"B12345678","terminal_id":"ffff"})");
  // The changed terminal id yields another key. The open itself fails here, not a later query,
  // because the connection setup includes a key check.
  auto wrong = open_reader_connection(dir.path);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "file is not a database");
}

TEST(Connection, FailuresAboutTheFileAreToldFromOthers) {
  TempDir dir;
  testing::make_database(dir.path);
  std::int64_t page = 0;
  {
    auto writer = open_writer_connection(dir.path);
    ASSERT_TRUE(writer.ok()) << writer.error();
    // The checkpoint moves the new row out of the WAL into `pos.db`. Without it a later read could
    // take the page from the WAL and never meet the bytes damaged below.
    ASSERT_TRUE(writer->connection.exec("INSERT INTO items (name) VALUES ('shirt'); PRAGMA wal_checkpoint(TRUNCATE);").ok());
    // The root page of `items` is looked up rather than assumed, so the damage hits that table and
    // leaves the schema's page readable.
    auto root = query_int(writer->connection, "SELECT rootpage FROM sqlite_master WHERE name = 'items'");
    ASSERT_TRUE(root.ok()) << root.error();
    page = *root;
    // Busy and plain statement failures are not about the file.
    auto other = open_writer_connection(dir.path);
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(writer->connection.exec("BEGIN IMMEDIATE").ok());
    // The setup gives each connection a wait of `BUSY_TIMEOUT_MS`; at 0 the second `BEGIN
    // IMMEDIATE` fails at once instead of after five seconds.
    sqlite3_busy_timeout(other->connection.raw(), 0);
    auto busy = other->connection.exec("BEGIN IMMEDIATE");
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(file_fault(other->connection, busy.error()), std::nullopt) << busy.error();
    auto typo = other->connection.exec("SELEC 1");
    ASSERT_FALSE(typo.ok());
    EXPECT_EQ(file_fault(other->connection, typo.error()), std::nullopt) << typo.error();
    ASSERT_TRUE(writer->connection.exec("ROLLBACK").ok());
  }
  {
    std::fstream file(dir.path / DATABASE_FILE_NAME, std::ios::in | std::ios::out | std::ios::binary);
    // Pages are numbered from 1 and are 4096 bytes long, so page 3 would start at 8192 and the
    // write would begin at 9216. The 200 zeros fall inside that one page. Both connections are
    // closed by now, so none of them holds an older copy in its cache.
    file.seekp((page - 1) * 4096 + 1024);
    file << std::string(200, '\0');
  }
  // A page failing its check: the open reads only the schema's page.
  std::optional<std::string> fault = "unset";
  auto opened = open_writer_connection(dir.path, &fault);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // `fault` starts as "unset", so finding it empty shows that a successful open clears what the
  // caller's variable held before.
  EXPECT_EQ(fault, std::nullopt);
  ::testing::internal::CaptureStderr();
  auto read = query_int(opened->connection, "SELECT count(*) FROM items");
  // The cipher writes no line of its own, once a read: its caller names the fault.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(read.ok());
  // The fault is asked of the connection that failed, together with its error text, because the
  // text alone can be SQLite's "out of memory" for a page that fails its check.
  EXPECT_EQ(file_fault(opened->connection, read.error()), "a page failed its check");
  // The wrong key fails at the open, about the file.
  write_file(dir.path / KEY_SOURCE_FILE_NAME, R"({"tax_id":"B12345678","terminal_id":"ffff"})");
  auto wrong = open_writer_connection(dir.path, &fault);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(fault, "not a database, or not with this key source") << wrong.error();
  // A key source that does not read is not.
  write_file(dir.path / KEY_SOURCE_FILE_NAME, "{");
  auto unread = open_writer_connection(dir.path, &fault);
  ASSERT_FALSE(unread.ok());
  // The variable still held the wrong-key text from the open before, so this also shows that a
  // failure not about the file clears it.
  EXPECT_EQ(fault, std::nullopt) << unread.error();
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> folder_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The key is the bare file name, which is enough for the flat folders this is used on. A
    // folder is recorded by a marker, so its appearance or loss shows up in a comparison too.
    out[entry.path().filename().string()] =
        entry.is_regular_file() ? std::string(std::istreambuf_iterator<char>(in), {}) : "(folder)";
  }
  return out;
}

// A `pos.db` opened with the key source's key (as the initialisation's
// connection opens it) and closed with `sql` run on it; with `keep_wal`, its
// WAL is left beside it as a process ended without its checkpoint leaves it.
void make_keyed_file(const std::filesystem::path& dir, const std::string& sql, bool keep_wal = false) {
  // The folder must already hold a key source that reads, since the open takes the key from it.
  // The file is created if it is not there. The handle closes when this function returns, so
  // callers find the file closed.
  auto handle = open_writer_connection(dir);
  ASSERT_TRUE(handle.ok()) << handle.error();
  if (keep_wal) {
    // SQLite normally copies the WAL into the file and removes it when the last connection closes.
    // This switch has to be set while the connection is open and keeps the WAL in place.
    ASSERT_EQ(sqlite3_db_config(handle->connection.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  }
  if (!sql.empty()) {
    ASSERT_TRUE(handle->connection.exec(sql).ok()) << sql;
  }
}

TEST(Connection, DataFolderHoldsByItsFiles) {
  using Make = std::function<void(const std::filesystem::path&)>;
  auto key_source = [](const std::filesystem::path& dir) {
    ASSERT_TRUE(write_db_crypto_source(dir, {"B1", "ab"}).ok());
  };
  auto file = [](const char* name, std::string text) {
    return [name, text](const std::filesystem::path& dir) { write_file(dir / name, text); };
  };
  // `a` runs before `b`, and the order matters: a row such as "0-byte key source beside a shop's
  // pos.db" first needs a valid key source to make the database, then overwrites it. Both are
  // captured by value because the returned function outlives the parameters.
  auto both = [](Make a, Make b) { return [a, b](const std::filesystem::path& dir) { a(dir); b(dir); }; };
  const Make shop = [&](const std::filesystem::path& dir) {
    key_source(dir);
    make_keyed_file(dir, "CREATE TABLE items (id INTEGER PRIMARY KEY);");
  };
  // What a first set-up that failed leaves: the key source and a file
  // opened with its key that holds nothing of its own.
  const Make unfinished = [&](const std::filesystem::path& dir) {
    key_source(dir);
    make_keyed_file(dir, "");
  };
  // A rollback journal's header: its magic, then the page count before the change.
  auto journal = [](unsigned char pages_before) {
    std::string header(512, '\0');
    const char magic[] = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
    // The count of 8 leaves out the literal's closing zero, so the header stays 512 bytes long.
    header.replace(0, 8, magic, 8);
    // The header's numbers are four bytes each, highest byte first. Byte 19 is the lowest byte of
    // the page count, so 5 means five pages. Byte 22 counts in units of 256, so 2 gives 512, and
    // byte 26 likewise turns 16 into 4096.
    header[19] = static_cast<char>(pages_before);
    header[22] = 2;   // sector size 512
    header[26] = 16;  // page size 4096
    return [header](const std::filesystem::path& dir) { write_file(dir / "pos.db-journal", header); };
  };
  const Make no_pos_db = [](const std::filesystem::path& dir) { std::filesystem::remove(dir / DATABASE_FILE_NAME); };
  struct Case {
    const char* name;
    Make make;
    FolderHolds want;
  };
  // Beside a key source that reads, a non-empty `pos.db` counts as `no_shop` only when it opens
  // with that key and shows no schema object. A file that cannot be opened, be it one byte, a page
  // of zeros or another key's file, counts as `shop`, so what cannot be shown to be empty is not
  // taken for a failed set-up.
  const Case cases[] = {
      {"empty folder", [](const std::filesystem::path&) {}, FolderHolds::no_shop},
      {"0-byte pos.db alone", file("pos.db", ""), FolderHolds::no_shop},
      {"pos.db alone", file("pos.db", "x"), FolderHolds::database_only},
      {"0-byte pos.db and a WAL alone", both(file("pos.db", ""), file("pos.db-wal", "w")), FolderHolds::database_only},
      {"key source alone", key_source, FolderHolds::key_source_only},
      {"key source and a 0-byte pos.db", both(key_source, file("pos.db", "")), FolderHolds::key_source_only},
      {"key source and a 0-byte pos.db with a WAL",
       both(key_source, both(file("pos.db", ""), file("pos.db-wal", std::string(8192, 'w')))),
       FolderHolds::key_source_only},
      {"key source and its pos.db", shop, FolderHolds::shop},
      {"key source and a pos.db that is not a database", both(key_source, file("pos.db", "x")), FolderHolds::shop},
      {"key source and a page of zeros", both(key_source, file("pos.db", std::string(4096, '\0'))),
       FolderHolds::shop},
      {"key source and another key's empty file",
       [&](const std::filesystem::path& dir) {
         // The file is made under terminal "ab" and the key source is then replaced by one for
         // "cd". In the other order the two would match and the answer would be `no_shop`.
         unfinished(dir);
         ASSERT_TRUE(write_db_crypto_source(dir, {"B1", "cd"}).ok());
       },
       FolderHolds::shop},
      {"first set-up that failed", unfinished, FolderHolds::no_shop},
      {"first set-up that failed, its WAL beside",
       [&](const std::filesystem::path& dir) {
         key_source(dir);
         make_keyed_file(dir, "", true);
       },
       FolderHolds::no_shop},
      {"first set-up cut in its switch to WAL", both(unfinished, journal(0)), FolderHolds::no_shop},
      {"a shop's change cut short in its journal", both(shop, journal(5)), FolderHolds::shop},
      {"first set-up cut as its WAL began", both(unfinished, file("pos.db-wal", std::string(32, 'h'))),
       FolderHolds::no_shop},
      {"key source and a file whose table is in its WAL",
       [&](const std::filesystem::path& dir) {
         // The first call leaves a checkpointed file without a table, and the second adds the
         // table in the WAL only. Reading `pos.db` without its WAL would find no schema and
         // wrongly give `no_shop`.
         unfinished(dir);
         make_keyed_file(dir, "CREATE TABLE items (id INTEGER PRIMARY KEY);", true);
       },
       FolderHolds::shop},
      {"0-byte key source beside a shop's pos.db", both(shop, file("db-crypto-source.json", "")),
       FolderHolds::key_source_unreadable},
      {"key source that is not JSON beside a shop's pos.db", both(shop, file("db-crypto-source.json", "{\"tax")),
       FolderHolds::key_source_unreadable},
      {"key source that is a folder beside a shop's pos.db",
       both(shop,
            [](const std::filesystem::path& dir) {
              // The file has to go first, because a folder cannot be created under a name that a
              // file already has.
              std::filesystem::remove(dir / KEY_SOURCE_FILE_NAME);
              std::filesystem::create_directory(dir / KEY_SOURCE_FILE_NAME);
            }),
       FolderHolds::key_source_unreadable},
      {"0-byte key source without pos.db", both(both(shop, no_pos_db), file("db-crypto-source.json", "")),
       FolderHolds::key_source_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir.path);
    const auto before = folder_files(dir.path);
    EXPECT_EQ(data_folder_holds(dir.path), c.want);
    // Read without a write: no file made, changed or removed.
    const auto after = folder_files(dir.path);
    // This comparison is the actual check, and the loops below only name the files that differ.
    // `EXPECT_TRUE` keeps the encrypted bytes out of the failure output.
    EXPECT_TRUE(after == before);
    for (const auto& [name, bytes] : after) {
      if (!before.contains(name) || before.at(name) != bytes) ADD_FAILURE() << "made or changed " << name;
    }
    for (const auto& [name, bytes] : before) {
      if (!after.contains(name)) ADD_FAILURE() << "removed " << name << " " << bytes.size();
    }
  }
  TempDir dir;
  EXPECT_EQ(data_folder_holds(dir.path / "not-made"), FolderHolds::no_shop);
  // A folder name that a URI would read otherwise.
  const auto odd = dir.path / "a?b#c%20 d";
  std::filesystem::create_directories(odd);
  unfinished(odd);
  // In a `file:` URI, `?` starts the query, `#` the fragment, and `%20` stands for a space. If the
  // path went in unescaped, SQLite would look for a different file, and the unfinished set-up
  // would not be recognised.
  EXPECT_EQ(data_folder_holds(odd), FolderHolds::no_shop);
}

// Every entry below `root` by its path from there: a file's bytes, a link's
// target, a folder.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto name = std::filesystem::relative(entry.path(), root).string();
    // The link question comes first because `is_regular_file` follows links: a link to a file
    // would otherwise be recorded with the bytes of its target.
    if (entry.is_symlink()) {
      out[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      out[name] = std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      out[name] = "(folder)";
    }
  }
  return out;
}

// A data folder `data/` whose `pos.db` is a link, the file SQLite keeps
// (with its WAL and journal) in another folder of `root`.
struct LinkedLayout {
  const char* name;
  // Makes the links; answers the folder the file lands in.
  std::function<std::filesystem::path(const std::filesystem::path& root)> make;
};

// Each maker expects an existing, empty `root / "data"`. The links to `pos.db` dangle when they
// are made, and the first open creates the file at the far end. SQLite creates files but no
// folders, so the target folder is made here.
std::vector<LinkedLayout> linked_layouts() {
  namespace fs = std::filesystem;
  return {
      {"a link to another folder",
       [](const fs::path& root) {
         fs::create_directories(root / "disk");
         fs::create_symlink(root / "disk" / "pos.db", root / "data" / "pos.db");
         return root / "disk";
       }},
      {"a relative link",
       [](const fs::path& root) {
         fs::create_directories(root / "disk" / "shop");
         // A relative target counts from the folder that holds the link, here `data`, so
         // `../disk/shop/pos.db` leads to `root/disk/shop/pos.db`.
         fs::create_symlink("../disk/shop/pos.db", root / "data" / "pos.db");
         return root / "disk" / "shop";
       }},
      {"a link into a linked folder",
       [](const fs::path& root) {
         fs::create_directories(root / "mount" / "real");
         fs::create_directories(root / "disk");
         fs::create_symlink(root / "mount" / "real", root / "disk" / "shop");
         fs::create_symlink(root / "disk" / "shop" / "pos.db", root / "data" / "pos.db");
         return root / "mount" / "real";
       }},
      {"a link to a link",
       [](const fs::path& root) {
         fs::create_directories(root / "a");
         fs::create_directories(root / "b");
         fs::create_symlink(root / "b" / "pos.db", root / "a" / "pos.db");
         fs::create_symlink(root / "a" / "pos.db", root / "data" / "pos.db");
         return root / "b";
       }},
      {"a data folder that is a link",
       [](const fs::path& root) {
         // `remove` takes away a folder only while it is empty, so this must come before anything
         // is put in `data`. It frees the name for the link.
         fs::remove(root / "data");
         fs::create_directories(root / "disk");
         fs::create_symlink(root / "disk", root / "data");
         return root / "disk";
       }},
  };
}

TEST(Connection, DataFolderIsReadWhereSqliteKeepsALinkedFile) {
  namespace fs = std::filesystem;
  auto key_source = [](const fs::path& dir) { ASSERT_TRUE(write_db_crypto_source(dir, {"B1", "ab"}).ok()); };
  using Make = std::function<void(const fs::path& data)>;
  struct Case {
    const char* name;
    Make make;
    FolderHolds want;
    bool wal;  // a WAL left beside the file
  };
  const Case cases[] = {
      {"first set-up that failed", [&](const fs::path& d) { key_source(d); make_keyed_file(d, ""); },
       FolderHolds::no_shop, false},
      // SQLite reads no WAL beside the link.
      {"first set-up that failed, a WAL's name beside the link",
       [&](const fs::path& d) {
         key_source(d);
         make_keyed_file(d, "");
         // Where `data` itself is the link, `d / "pos.db"` is a plain file and this name would be
         // its real WAL, so the write is left out there. In the other layouts the name lies beside
         // the link, where it must have no effect.
         if (fs::is_symlink(d / "pos.db")) write_file(d / "pos.db-wal", std::string(8192, 'w'));
       },
       FolderHolds::no_shop, false},
      // A set-up killed before its first checkpoint: one page, its schema in the WAL.
      {"a shop whose schema is in its WAL",
       [&](const fs::path& d) {
         key_source(d);
         make_keyed_file(d, "");
         make_keyed_file(d, "CREATE TABLE items (id INTEGER PRIMARY KEY);", true);
       },
       FolderHolds::shop, true},
      {"a shop checkpointed",
       [&](const fs::path& d) {
         key_source(d);
         make_keyed_file(d, "CREATE TABLE items (id INTEGER PRIMARY KEY);");
       },
       FolderHolds::shop, false},
      {"its database alone",
       [&](const fs::path& d) {
         key_source(d);
         make_keyed_file(d, "CREATE TABLE t (x);");
         // The key source is removed last because making the database needs it.
         fs::remove(d / KEY_SOURCE_FILE_NAME);
       },
       FolderHolds::database_only, false},
  };
  // Five layouts with five cases give 25 folders, each built from nothing.
  for (const auto& layout : linked_layouts()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(layout.name) + ": " + c.name);
      TempDir root;
      const auto data = root.path / "data";
      fs::create_directories(data);
      const auto kept = layout.make(root.path);
      c.make(data);
      // These two lines check the fixture before the answer is tested: the file really landed in
      // the far folder, and its WAL is there only for the case that leaves one.
      ASSERT_TRUE(fs::is_regular_file(kept / "pos.db"));
      EXPECT_EQ(fs::exists(kept / "pos.db-wal"), c.wal);
      // `canonical` is applied to the expected folder because the path function follows every link
      // on the way, including links in the temporary folder's own path.
      EXPECT_EQ(database_file_path(data), fs::canonical(kept) / "pos.db");
      EXPECT_EQ(database_side_file(data, "-wal"), fs::canonical(kept) / "pos.db-wal");
      const auto before = tree(root.path);
      EXPECT_EQ(data_folder_holds(data), c.want);
      EXPECT_TRUE(tree(root.path) == before) << "a file was made, changed or removed";
    }
  }
  // A link whose target's folder is not there (a disk not mounted).
  TempDir root;
  const auto data = root.path / "data";
  fs::create_directories(data);
  fs::create_symlink(root.path / "disk" / "pos.db", data / "pos.db");
  EXPECT_EQ(database_file_path(data), root.path / "disk" / "pos.db");
  // With the disk absent the database counts as missing: no shop without a key source, and
  // `key_source_only` once one is written below.
  EXPECT_EQ(data_folder_holds(data), FolderHolds::no_shop);
  key_source(data);
  EXPECT_EQ(data_folder_holds(data), FolderHolds::key_source_only);
  // A loop of links is left to the open: the name beside the folder.
  fs::remove(data / "pos.db");
  fs::create_symlink(data / "pos.db", data / "pos.db");
  // A link to itself has no end to report, so the function falls back to `dir / pos.db`.
  EXPECT_EQ(database_file_path(data), data / "pos.db");
}

// A one-page leftover made without this library's open (whose first open
// turns the cipher's log off), its key source then naming another terminal.
TEST(Connection, FolderReadingWritesNoLineOfTheCiphersOwn) {
  TempDir dir;
  const std::string key = database_key_hex({"B1", "ab"});
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir.path / "pos.db").c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
            SQLITE_OK);
  // The cipher and its variant are chosen before the key is given, and the key comes before
  // `journal_mode`, which is the first statement to touch the file. That last step writes the one
  // page the leftover consists of.
  const std::string setup = "PRAGMA cipher = 'sqlcipher'; PRAGMA legacy = 4; PRAGMA key = \"x'" + key +
                            "'\"; PRAGMA journal_mode = WAL;";
  EXPECT_EQ(sqlite3_exec(raw, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  ASSERT_TRUE(write_db_crypto_source(dir.path, {"B1", "cd"}).ok());
  ::testing::internal::CaptureStderr();
  // The folder is read before any open through this library in this test, so the reading has to
  // keep the log quiet by itself. The key no longer fits the file, which is the situation in which
  // the cipher would have something to report.
  EXPECT_EQ(data_folder_holds(dir.path), FolderHolds::shop);
  EXPECT_FALSE(open_writer_connection(dir.path).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(KeySource, UnfinishedWritesAreRemovedAndNothingElse) {
  TempDir dir;
  ASSERT_TRUE(write_db_crypto_source(dir.path, {"B1", "ab"}).ok());
  const std::string kept_source = folder_files(dir.path).at("db-crypto-source.json");
  for (const char* name : {"db-crypto-source.json.tmp-0123456789ab", "db-crypto-source.json.tmp-x"}) {
    write_file(dir.path / name, kept_source);
  }
  for (const char* name : {"db-crypto-source.json.tmp-", "pos.db.tmp-0123456789ab", "db-crypto-source.json.old"}) {
    write_file(dir.path / name, "kept");
  }
  std::filesystem::create_directory(dir.path / "db-crypto-source.json.tmp-folder");
  // A name must have at least one character after `.tmp-` and belong to a file: the two such files
  // go, while the bare prefix, the other names and the folder stay.
  EXPECT_EQ(remove_unfinished_key_source_writes(dir.path), 2u);
  auto left = folder_files(dir.path);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : left) names.push_back(name);
  // `folder_files` returns a sorted map, so the expected names have to be listed in byte order.
  EXPECT_EQ(names, (std::vector<std::string>{"db-crypto-source.json", "db-crypto-source.json.old",
                                             "db-crypto-source.json.tmp-", "db-crypto-source.json.tmp-folder",
                                             "pos.db.tmp-0123456789ab"}));
  EXPECT_EQ(left.at("db-crypto-source.json"), kept_source);
  EXPECT_EQ(remove_unfinished_key_source_writes(dir.path / "not-made"), 0u);
}

// A copy is removed only where the key source it would be stands whole or
// no pos.db is there: beside a shop's pos.db without a key source that
// reads, it may be the key source under another name.
TEST(KeySource, UnfinishedCopiesKeptWhereTheyMayBeTheKeySource) {
  namespace fs = std::filesystem;
  const std::string copy = "db-crypto-source.json.tmp-0123456789ab";
  using Make = std::function<void(const fs::path&)>;
  const Make key_source = [](const fs::path& d) { ASSERT_TRUE(write_db_crypto_source(d, {"B1", "ab"}).ok()); };
  // These bytes are no database, and the rule does not need one: what counts here is that
  // something stands under the name `pos.db`.
  const Make pos_db = [](const fs::path& d) { write_file(d / "pos.db", std::string(4096, 'p')); };
  struct Case {
    const char* name;
    std::vector<Make> make;
    bool removed;
  };
  // The last row differs from the folder reading, which takes a dangling link without a key source
  // for no shop. Here the link is enough to keep the copy, since the disk behind it may hold the
  // shop's database.
  const Case cases[] = {
      {"the key source whole beside pos.db", {key_source, pos_db}, true},
      {"the key source whole, no pos.db", {key_source}, true},
      {"nothing else", {}, true},
      {"pos.db without a key source", {pos_db}, false},
      {"pos.db beside a 0-byte key source",
       {pos_db, [](const fs::path& d) { write_file(d / KEY_SOURCE_FILE_NAME, ""); }}, false},
      {"pos.db beside a key source that is a folder",
       {pos_db, [](const fs::path& d) { fs::create_directory(d / KEY_SOURCE_FILE_NAME); }}, false},
      {"pos.db a link to a disk not there",
       {[](const fs::path& d) { fs::create_symlink(d / "not-mounted" / "pos.db", d / "pos.db"); }}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& make : c.make) make(dir.path);
    // The shop's own bytes, saved under a temporary name.
    write_file(dir.path / copy, R"({"tax_id":"B1","terminal_id":"ab"})");
    // The copy is listed in every case, before the removal decides whether it goes.
    EXPECT_EQ(unfinished_key_source_copies(dir.path), std::vector<std::string>{copy});
    EXPECT_EQ(remove_unfinished_key_source_writes(dir.path), c.removed ? 1u : 0u);
    EXPECT_EQ(fs::exists(dir.path / copy), !c.removed);
    const auto told = with_key_source_copies_named(KEY_SOURCE_MISSING_TEXT, dir.path);
    EXPECT_EQ(told.find(KEY_SOURCE_MISSING_TEXT), 0u);
    // When the copy was kept, the note starts two characters after the base text, past the "; "
    // that joins them. When it was removed, the note must not appear at all.
    EXPECT_EQ(told.find("a copy named " + copy + " lies beside it and may be the key source under another name"),
              c.removed ? std::string::npos : KEY_SOURCE_MISSING_TEXT.size() + 2)
        << told;
  }
}

TEST(KeySource, CopiesNamedInAMessageAreBounded) {
  TempDir dir;
  EXPECT_EQ(with_key_source_copies_named("missing", dir.path), "missing");
  const std::string prefix = "db-crypto-source.json.tmp-";
  for (const std::string& tail : std::vector<std::string>{"a", "b\nc", "d", "e", "f", std::string(100, 'g')}) {
    write_file(dir.path / (prefix + tail), "x");
  }
  // Six copies are present, and four are named in sorted order while f and the long one are only
  // counted as "2 more". The line break in a name is shown as `?`, so the message stays on one
  // line.
  EXPECT_EQ(with_key_source_copies_named("missing", dir.path),
            "missing; copies named " + prefix + "a, " + prefix + "b?c, " + prefix + "d, " + prefix +
                "e and 2 more lie beside it and may be the key source under another name: rename the one that is "
                "db-crypto-source.json");
  const std::vector<std::string> long_name{prefix + std::string(100, 'g')};
  // The prefix has 26 characters, so the name is 126 long. It is cut to 80, which keeps 54 of the
  // letters, and the dots follow.
  EXPECT_EQ(listed_key_source_copies(long_name), (prefix + std::string(100, 'g')).substr(0, 80) + "...");
}

TEST(Connection, ForeignKeysAndCollationOnEveryConnection) {
  TempDir dir;
  testing::make_database(dir.path);
  auto writer = open_writer_connection(dir.path);
  ASSERT_TRUE(writer.ok());
  // SQLite keeps this setting per connection and not in the file, so each open has to switch it on
  // again.
  EXPECT_EQ(*query_int(writer->connection, "PRAGMA foreign_keys"), 1);
  // `COLLATE` binds to the right operand and so decides the comparison. By plain bytes "item2"
  // sorts after "item10" and the result would be 0; by number 2 comes before 10.
  auto cmp = query_int(writer->connection, "SELECT 'item2' < 'item10' COLLATE VM_NATURAL_NOCASE");
  ASSERT_TRUE(cmp.ok()) << cmp.error();
  EXPECT_EQ(*cmp, 1);
}

TEST(NaturalCollation, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Digit runs compare as numbers, so in "x9y" against "x10a" the 9 decides before the letters are
  // reached. Equal numbers are ordered by leading zeros, fewer first, which puts "a1" before
  // "a01". Letters that differ only in case are equal, also beyond ASCII.
  const Case cases[] = {
      {"item2", "item10", -1}, {"A1", "a1", 0},     {"a1", "a01", -1}, {"0", "00", -1},
      {"", "a", -1},           {"ab", "abc", -1},   {"x9y", "x10a", -1}, {"\xC3\x89mile", "\xC3\xA9mile", 0},
      {"b", "a", 1},           {"a10", "a9", 1},    {"", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_natural_nocase(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, which a sort order needs to be consistent. The
    // values are compared exactly, so the function has to return -1, 0 or 1 and not just any
    // number of that sign.
    EXPECT_EQ(compare_natural_nocase(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace velmora::db
