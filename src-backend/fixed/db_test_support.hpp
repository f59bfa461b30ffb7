#pragma once

// Helpers shared by the database runtime tests.

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "fixed/db_connection.hpp"

namespace velmora::db::testing {

// A fresh temporary folder, removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("velmora-db-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Writes a key source and creates `pos.db` with one small table.
inline void make_database(const std::filesystem::path& dir, const std::string& tax_id = "B12345678") {
  (void)write_db_crypto_source(dir, DbCryptoSource{tax_id, "0123456789abcdef0123456789abcdef"});
  auto handle = open_writer_connection(dir);
  if (!handle) throw std::runtime_error(handle.error());
  auto made = handle->connection.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL);");
  if (!made) throw std::runtime_error(made.error());
}

}  // namespace velmora::db::testing
