#include "database/db_connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "database/db_test_support.hpp"
#include "database/natural_collation.hpp"

namespace velmora::db {
namespace {

using testing::TempDir;

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(KeySource, AcceptedFormsNormalise) {
  struct Case {
    std::string text;
    DbCryptoSource want;
  };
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
    EXPECT_EQ(parsed.error().rfind(c.prefix, 0), 0u) << c.text << " -> " << parsed.error();
  }
}

TEST(KeySource, WrittenFormAndEnsure) {
  TempDir dir;
  auto first = ensure_db_crypto_source(dir.path, "B12345678");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->terminal_id.size(), 32u);
  EXPECT_EQ(first->terminal_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::ifstream in(dir.path / KEY_SOURCE_FILE_NAME);
  std::string text((std::istreambuf_iterator<char>(in)), {});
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
  EXPECT_FALSE(execute(reader->connection, "INSERT INTO items (name) VALUES ('x')").ok());
  // A changed terminal_id fails at the key check.
  write_file(dir.path / KEY_SOURCE_FILE_NAME, R"({"tax_id":"B12345678","terminal_id":"ffff"})");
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
    ASSERT_TRUE(writer->connection.exec("INSERT INTO items (name) VALUES ('shirt'); PRAGMA wal_checkpoint(TRUNCATE);").ok());
    auto root = query_int(writer->connection, "SELECT rootpage FROM sqlite_master WHERE name = 'items'");
    ASSERT_TRUE(root.ok()) << root.error();
    page = *root;
    // Busy and plain statement failures are not about the file.
    auto other = open_writer_connection(dir.path);
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(writer->connection.exec("BEGIN IMMEDIATE").ok());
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
    file.seekp((page - 1) * 4096 + 1024);
    file << std::string(200, '\0');
  }
  // A page failing its check: the open reads only the schema's page.
  std::optional<std::string> fault = "unset";
  auto opened = open_writer_connection(dir.path, &fault);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(fault, std::nullopt);
  auto read = query_int(opened->connection, "SELECT count(*) FROM items");
  ASSERT_FALSE(read.ok());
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
  EXPECT_EQ(fault, std::nullopt) << unread.error();
}

TEST(Connection, DataFolderHoldsByItsFiles) {
  struct Case {
    const char* name;
    bool key_source;
    const char* database;  // null: none
    const char* wal;       // null: none
    FolderHolds want;
  };
  const Case cases[] = {
      {"empty folder", false, nullptr, nullptr, FolderHolds::no_shop},
      {"0-byte pos.db alone", false, "", nullptr, FolderHolds::no_shop},
      {"pos.db alone", false, "x", nullptr, FolderHolds::database_only},
      {"key source alone", true, nullptr, nullptr, FolderHolds::key_source_only},
      {"key source and a 0-byte pos.db", true, "", "", FolderHolds::key_source_only},
      {"key source and a 0-byte pos.db with its WAL", true, "", "w", FolderHolds::shop},
      {"key source and pos.db", true, "x", nullptr, FolderHolds::shop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.key_source) {
      ASSERT_TRUE(write_db_crypto_source(dir.path, {"B1", "ab"}).ok());
    }
    if (c.database) write_file(dir.path / DATABASE_FILE_NAME, c.database);
    if (c.wal) write_file(dir.path / "pos.db-wal", c.wal);
    EXPECT_EQ(data_folder_holds(dir.path), c.want);
  }
  TempDir dir;
  EXPECT_EQ(data_folder_holds(dir.path / "not-made"), FolderHolds::no_shop);
}

TEST(Connection, ForeignKeysAndCollationOnEveryConnection) {
  TempDir dir;
  testing::make_database(dir.path);
  auto writer = open_writer_connection(dir.path);
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ(*query_int(writer->connection, "PRAGMA foreign_keys"), 1);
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
  const Case cases[] = {
      {"item2", "item10", -1}, {"A1", "a1", 0},     {"a1", "a01", -1}, {"0", "00", -1},
      {"", "a", -1},           {"ab", "abc", -1},   {"x9y", "x10a", -1}, {"\xC3\x89mile", "\xC3\xA9mile", 0},
      {"b", "a", 1},           {"a10", "a9", 1},    {"", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_natural_nocase(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_natural_nocase(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace velmora::db
