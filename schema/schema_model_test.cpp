#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "schema/schema_model.hpp"
#include "schema/test_db.hpp"

namespace velmora::schema {
namespace {

using testing::Db;

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// Every descriptor agrees with the created table, column by column, and every
// created table has a descriptor.
TEST(SchemaModel, DescriptorsMatchCreatedTables) {
  Db db;
  ASSERT_EQ(testing::create_v5(db), "");
  std::set<std::string> created;
  for (auto& row : db.query("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    created.insert(*row[0]);
  }
  std::set<std::string> described;
  for (const TableDef& t : tables()) described.insert(std::string(t.name));
  EXPECT_EQ(created, described);

  for (const TableDef& t : tables()) {
    SCOPED_TRACE(std::string(t.name));
    // table_xinfo lists generated columns as well, which table_info leaves out.
    auto cols = db.query("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(" +
                         quoted(t.name) + ") ORDER BY cid");
    // Both lists are read with the same index below, so a length mismatch has to end the test
    // here.
    ASSERT_EQ(cols.size(), t.columns.size());
    std::vector<std::pair<int, std::string>> key;
    for (size_t i = 0; i < cols.size(); ++i) {
      const ColumnDef& c = t.columns[i];
      EXPECT_EQ(*cols[i][0], c.name);
      EXPECT_EQ(*cols[i][1], c.declared_type) << c.name;
      EXPECT_EQ(*cols[i][2] == "1", c.not_null) << c.name;
      EXPECT_EQ(cols[i][3], c.default_sql ? std::optional<std::string>(std::string(*c.default_sql)) : std::nullopt)
          << c.name;
      EXPECT_EQ(*cols[i][4] != "0", c.primary_key) << c.name;
      EXPECT_EQ(std::stoi(*cols[i][5]), c.hidden) << c.name;
      EXPECT_EQ(c.nullable, !c.not_null && !c.primary_key) << c.name;
      // pk is 0 outside the key and otherwise the column's place in it, counted from 1. Sorting by
      // it gives key order, which may differ from table order.
      if (*cols[i][4] != "0") key.emplace_back(std::stoi(*cols[i][4]), *cols[i][0]);
    }
    std::sort(key.begin(), key.end());
    ASSERT_EQ(key.size(), t.primary_key.size());
    for (size_t i = 0; i < key.size(); ++i) EXPECT_EQ(key[i].second, t.primary_key[i]);

    auto fks = db.query("SELECT id, seq, \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(" +
                        quoted(t.name) + ") ORDER BY id, seq");
    size_t at = 0;
    for (size_t f = 0; f < t.foreign_keys.size(); ++f) {
      const ForeignKeyDef& fk = t.foreign_keys[f];
      for (size_t k = 0; k < fk.columns.size(); ++k, ++at) {
        ASSERT_LT(at, fks.size());
        EXPECT_EQ(*fks[at][0], std::to_string(f));
        EXPECT_EQ(*fks[at][2], fk.ref_table);
        EXPECT_EQ(*fks[at][3], fk.columns[k]);
        // SQLite reports NULL here when a REFERENCES clause names no columns, so this is checked
        // before the value is read.
        ASSERT_TRUE(fks[at][4]);
        EXPECT_EQ(*fks[at][4], fk.ref_columns[k]);
        EXPECT_EQ(*fks[at][5], fk.on_update);
        EXPECT_EQ(*fks[at][6], fk.on_delete);
      }
    }
    // Rows left over mean a foreign key that has no descriptor.
    EXPECT_EQ(at, fks.size());
  }
}

TEST(SchemaModel, FindTable) {
  ASSERT_NE(find_table("workers"), nullptr);
  EXPECT_EQ(find_table("workers")->name, "workers");
  EXPECT_EQ(find_table("no_such_table"), nullptr);
  const TableDef& w = *find_table("workers");
  EXPECT_EQ(column_index(w, "account"), 3);
  EXPECT_EQ(column_index(w, "nope"), -1);
  // The binary search in find_table depends on this order.
  EXPECT_TRUE(std::is_sorted(tables().begin(), tables().end(),
                             [](const TableDef& a, const TableDef& b) { return a.name < b.name; }));
}

TEST(SchemaModel, ScopeAnnotations) {
  const TableDef* sv = find_table("schema_version");
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(sv->scope_kind, ScopeKind::None);
  const TableDef* wc = find_table("worker_credentials");
  ASSERT_NE(wc, nullptr);
  EXPECT_EQ(wc->scope_kind, ScopeKind::Parent);
  EXPECT_EQ(wc->scope_parent, "workers");
  ASSERT_EQ(wc->scope_local_columns.size(), 1u);
  EXPECT_EQ(wc->scope_parent_columns[0], "worker_id");
  const TableDef* w = find_table("workers");
  EXPECT_EQ(w->scope_kind, ScopeKind::Tenant);
  ASSERT_EQ(w->scope_columns.size(), 2u);
  // Columns are addressed by position here, so one inserted before them shifts the index.
  EXPECT_TRUE(w->columns[1].scope);
  EXPECT_TRUE(w->autoincrement);
  EXPECT_EQ(w->columns[6].kind, ColumnKind::Boolean);
}

}  // namespace
}  // namespace velmora::schema
