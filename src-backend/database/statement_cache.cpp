/*
 * Keeps finished prepared statements on their SQLite connection so the same text need not be
 * compiled again. Acquiring hands out an idle entry or compiles a fresh statement; a fresh one
 * enters the cache only when released, and only if its text has no entry yet. An entry stays in
 * the map and the recency list while held, marked in use. The cache hangs on the connection as
 * client data. It takes no lock, so acquire and release calls on one connection must not overlap.
 */
#include "database/statement_cache.hpp"

#include <sqlite3.h>

#include <list>
#include <string>
#include <unordered_map>

namespace velmora::db {
namespace {

constexpr const char* kClientDataName = "velmora.statement_cache";

// One text's statement; `in_use` while a caller holds it.
struct Slot {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
  // Position in the recency list, so a release or an eviction moves or drops the node without a
  // search.
  std::list<std::string_view>::iterator recency;
};

// Keys view the statement's own text (sqlite3_sql), stable while it lives.
struct StatementCache {
  std::unordered_map<std::string_view, Slot> slots;
  std::list<std::string_view> recency;  // front: most recently released

  ~StatementCache() { clear(); }

  void clear() {
    for (auto it = slots.begin(); it != slots.end();) {
      if (it->second.in_use) {
        // Its holder hands it back later as a new entry.
        recency.erase(it->second.recency);
        it = slots.erase(it);
        continue;
      }
      sqlite3_finalize(it->second.stmt);
      recency.erase(it->second.recency);
      it = slots.erase(it);
    }
  }

  std::size_t idle_count() const {
    std::size_t n = 0;
    for (const auto& [text, slot] : slots) n += slot.in_use ? 0 : 1;
    return n;
  }

  // Drops idle statements from the least recently used end down to the capacity.
  void trim() {
    if (slots.size() <= STATEMENT_CACHE_CAPACITY) return;
    // Held entries count towards the size but are skipped, so the map stays over capacity when too
    // few are idle. With 257 entries and an idle one at the back, just that one goes.
    for (auto it = recency.end(); it != recency.begin() && slots.size() > STATEMENT_CACHE_CAPACITY;) {
      --it;
      auto found = slots.find(*it);
      if (found->second.in_use) continue;
      sqlite3_stmt* stmt = found->second.stmt;
      // Map key and list node both view text that the finalize frees, so they go first.
      slots.erase(found);
      it = recency.erase(it);
      sqlite3_finalize(stmt);
    }
  }
};

void destroy_cache(void* cache) { delete static_cast<StatementCache*>(cache); }

StatementCache* cache_of(sqlite3* db) {
  return static_cast<StatementCache*>(sqlite3_get_clientdata(db, kClientDataName));
}

int prepare(sqlite3* db, std::string_view sql, sqlite3_stmt** out) {
  return sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, out, nullptr);
}

}  // namespace

void enable_statement_cache(sqlite3* db) {
  // A second call keeps the existing cache; setting the name again would destroy it with its idle
  // statements.
  if (db == nullptr || cache_of(db) != nullptr) return;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  // On failure SQLite destroys the cache itself.
  (void)sqlite3_set_clientdata(db, kClientDataName, new StatementCache(), destroy_cache);
}

int acquire_statement(sqlite3* db, std::string_view sql, sqlite3_stmt** out) {
  *out = nullptr;
  StatementCache* cache = cache_of(db);
  if (cache != nullptr) {
    auto found = cache->slots.find(sql);
    if (found != cache->slots.end() && !found->second.in_use) {
      found->second.in_use = true;
      *out = found->second.stmt;
      return SQLITE_OK;
    }
  }
  return prepare(db, sql, out);
}

void release_statement(sqlite3_stmt* stmt) {
  if (stmt == nullptr) return;
  StatementCache* cache = cache_of(sqlite3_db_handle(stmt));
  if (cache == nullptr) {
    sqlite3_finalize(stmt);
    return;
  }
  // Without the reset, a statement left in the middle of its rows would hold its read transaction
  // open while idle.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  const char* text = sqlite3_sql(stmt);
  if (text == nullptr) {
    sqlite3_finalize(stmt);
    return;
  }
  // The key comes from the statement's own copy of the text, since a caller's string may be gone
  // by the next lookup.
  std::string_view key(text);
  auto found = cache->slots.find(key);
  if (found != cache->slots.end()) {
    if (found->second.stmt != stmt) {
      sqlite3_finalize(stmt);  // a second copy made while the first was in use
      return;
    }
    found->second.in_use = false;
    // Splicing relinks the node, so the iterator stored in the slot stays valid.
    cache->recency.splice(cache->recency.begin(), cache->recency, found->second.recency);
    return;
  }
  cache->recency.push_front(key);
  cache->slots.emplace(key, Slot{stmt, false, cache->recency.begin()});
  cache->trim();
}

std::size_t cached_statement_count(sqlite3* db) {
  StatementCache* cache = cache_of(db);
  return cache != nullptr ? cache->idle_count() : 0;
}

void clear_statement_cache(sqlite3* db) {
  if (StatementCache* cache = cache_of(db)) cache->clear();
}

}  // namespace velmora::db
