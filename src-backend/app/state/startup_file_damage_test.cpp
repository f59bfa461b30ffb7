#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/startup/app_state_build.hpp"
#include "app/state/app_state.hpp"
#include "app/state/startup_runner.hpp"
#include "database/db_connection.hpp"
#include "database/db_schema.hpp"
#include "database/db_test_support.hpp"

namespace velmora::app {
namespace {
namespace fs = std::filesystem;

// A shop's file: its host terminal, open orders and gift cards.
constexpr const char* kShopSql = R"sql(
INSERT INTO store_locations (tax_id, store_type, location_name) VALUES ('B12345678', 'laundry', 'Centro');
INSERT INTO terminals (tax_id, store_type, location_name, terminal_id, terminal_name, api_key, is_host, is_active,
                       device_uuid)
  VALUES ('B12345678', 'laundry', 'Centro', 'T1', 'Caja 1', 'KEY-ONE', 1, 1, 'device-1');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, created_at)
  SELECT printf('t-%05d', i), 'B12345678', 'laundry', 'Centro', i, '2026-01-01 10:00:00' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO gift_cards (tax_id, store_type, card_number, amount, created_at)
  SELECT 'B12345678', 'laundry', printf('CARDS%05d', i), 1000, printf('2025-01-01 10:%02d:00', i % 60) FROM n;
)sql";

// Gift cards sold since the last start: more than ten times as many, so the next
// start-up's statistics step analyzes them again.
constexpr const char* kCardsSoldSql = R"sql(
WITH RECURSIVE n(i) AS (SELECT 301 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO gift_cards (tax_id, store_type, card_number, amount, created_at)
  SELECT 'B12345678', 'laundry', printf('CARDS%05d', i), 1000, printf('2025-01-01 10:%02d:00', i % 60) FROM n;
)sql";

std::shared_ptr<AppState> shop_state(const fs::path& dir) {
  return build_app_state("hmac", "", dir, "/bin/true", "https://cp.invalid", "1.0.0");
}

// The shop once started (its settings completed, its statistics taken),
// then its cards sold.
void make_shop(const fs::path& dir) {
  ASSERT_TRUE(db::write_db_crypto_source(dir, db::DbCryptoSource{"B12345678", "T1"}).ok());
  {
    auto handle = db::open_writer_connection(dir);
    ASSERT_TRUE(handle.ok()) << handle.error();
    ASSERT_TRUE(db::create_schema(handle->connection).ok());
    ASSERT_TRUE(handle->connection.exec(kShopSql).ok());
  }
  {
    auto started = open_owner_database(shop_state(dir), db::ExclusiveAccess{});
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_EQ(started->phase, HostStartupPhase::login);
  }
  auto handle = db::open_writer_connection(dir);
  ASSERT_TRUE(handle.ok()) << handle.error();
  ASSERT_TRUE(handle->connection.exec(kCardsSoldSql).ok());
  ASSERT_TRUE(handle->connection.exec("PRAGMA wal_checkpoint(TRUNCATE);").ok());
}

std::string card_statistics(const fs::path& dir) {
  auto handle = db::open_writer_connection(dir);
  if (!handle) return handle.error();
  return db::testing::first_text(handle->connection,
                                 "SELECT stat FROM sqlite_stat1 WHERE idx = 'idx_gift_cards_number'");
}

// 200 bytes inside the first page of `object` (a table or an index).
void damage_first_page(const fs::path& dir, const std::string& object) {
  std::int64_t page = 0;
  {
    auto handle = db::open_writer_connection(dir);
    ASSERT_TRUE(handle.ok()) << handle.error();
    auto root = db::query_int(handle->connection, "SELECT rootpage FROM sqlite_master WHERE name = ?1", {object});
    ASSERT_TRUE(root.ok()) << root.error();
    page = *root;
  }
  std::fstream file(dir / db::DATABASE_FILE_NAME, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * 4096 + 1024);
  file << std::string(200, '\0');
  ASSERT_TRUE(file.good());
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> folder_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    out[fs::relative(entry.path(), dir).string()] = bytes.str();
  }
  return out;
}

// A start-up that meets a damaged page refuses the file as damaged and
// leaves every file of the folder as it found it, whichever of its steps
// met the page: the statistics it took before (the sold cards') are not
// written either. On the whole file they land with the start-up's commit.
TEST(StartupFileDamage, AStartThatMeetsADamagedPageLeavesTheFolderUnchanged) {
  struct Case {
    const char* name;
    const char* damaged;  // whose first page; "" for none
  };
  const Case cases[] = {
      {"the whole file", ""},
      // Read by the start-up's own transaction.
      {"the shop's settings", "sqlite_autoindex_global_settings_1"},
      {"the store's settings", "sqlite_autoindex_store_settings_1"},
      // Read by its statistics step.
      {"the gift cards' number index", "idx_gift_cards_number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_shop(dir.path));
    ASSERT_EQ(card_statistics(dir.path), "300 300 300 1");
    if (*c.damaged) {
      ASSERT_NO_FATAL_FAILURE(damage_first_page(dir.path, c.damaged));
    }
    const auto before = folder_files(dir.path);
    {
      auto state = shop_state(dir.path);
      for (int start = 0; start < (*c.damaged ? 2 : 1); ++start) {
        auto outcome = open_owner_database(state, db::ExclusiveAccess{});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        if (!*c.damaged) {
          EXPECT_EQ(outcome->phase, HostStartupPhase::login);
          continue;
        }
        EXPECT_EQ(outcome->phase, HostStartupPhase::failed);
        EXPECT_EQ(outcome->message, std::string(db::FILE_DAMAGED_TEXT));
      }
    }
    if (*c.damaged) {
      EXPECT_TRUE(folder_files(dir.path) == before);
    } else {
      EXPECT_EQ(card_statistics(dir.path), "5000 5000 5000 1");
    }
  }
}

// Sales since the last checkpoint, in the WAL alone: the folder as a
// process killed while serving leaves it (its WAL and the WAL's index
// beside the file), copied into `copy`.
void make_shop_stopped_uncleanly(const fs::path& dir, const fs::path& copy) {
  ASSERT_NO_FATAL_FAILURE(make_shop(dir));
  auto handle = db::open_writer_connection(dir);
  ASSERT_TRUE(handle.ok()) << handle.error();
  ASSERT_TRUE(handle->connection
                  .exec("WITH RECURSIVE n(i) AS (SELECT 501 UNION ALL SELECT i + 1 FROM n WHERE i < 900) "
                        "INSERT INTO open_orders (open_order_id, tax_id, store_type, location_name, ticket_number, "
                        "created_at) SELECT printf('t-%05d', i), 'B12345678', 'laundry', 'Centro', i, "
                        "'2026-01-02 10:00:00' FROM n;")
                  .ok());
  fs::create_directories(copy);
  for (const char* name : {"pos.db", "pos.db-wal", "pos.db-shm", "db-crypto-source.json"}) {
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    fs::copy_file(dir / name, copy / name);
  }
}

// The same after an unclean stop: the start finds the damage before it
// opens the file to write, so neither the WAL nor its index is rebuilt,
// copied into the file or removed; on the whole file the WAL's sales are
// read.
TEST(StartupFileDamage, AStartAfterAnUncleanStopLeavesTheFileAndItsWalAsFound) {
  const char* const damaged_objects[] = {"", "sqlite_autoindex_global_settings_1",
                                         "sqlite_autoindex_store_settings_1", "idx_gift_cards_number"};
  for (const char* damaged : damaged_objects) {
    SCOPED_TRACE(*damaged ? damaged : "the whole file");
    db::testing::TempDir dir;
    const fs::path copy = dir.path / "killed";
    ASSERT_NO_FATAL_FAILURE(make_shop_stopped_uncleanly(dir.path / "serving", copy));
    if (*damaged) {
      ASSERT_NO_FATAL_FAILURE(damage_first_page(copy, damaged));
    }
    const auto before = folder_files(copy);
    {
      auto state = shop_state(copy);
      for (int start = 0; start < (*damaged ? 2 : 1); ++start) {
        auto outcome = open_owner_database(state, db::ExclusiveAccess{});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        if (!*damaged) {
          EXPECT_EQ(outcome->phase, HostStartupPhase::login);
          continue;
        }
        EXPECT_EQ(outcome->phase, HostStartupPhase::failed);
        EXPECT_EQ(outcome->message, std::string(db::FILE_DAMAGED_TEXT));
      }
    }
    if (*damaged) {
      const auto after = folder_files(copy);
      EXPECT_EQ(after.size(), before.size());
      for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name << " changed or removed";
      }
    } else {
      auto handle = db::open_writer_connection(copy);
      ASSERT_TRUE(handle.ok()) << handle.error();
      EXPECT_EQ(db::query_int(handle->connection, "SELECT count(*) FROM open_orders").value(), 900);
    }
  }
}

}  // namespace
}  // namespace velmora::app
