#include "catalog/items_sheet.hpp"

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>

#include "catalog/catalog_test_support.hpp"
#include "base/work_cut.hpp"
#include "database/db_test_support.hpp"
#include "database/natural_collation.hpp"

namespace velmora::catalog {
namespace {

using testing::CatalogFixture;

// The workbook's sheet as openpyxl reads it: "title|cell,cell,...|..." per row.
std::string read_with_openpyxl(const std::string& bytes) {
  db::testing::TempDir dir;
  const auto path = dir.path / "garments.xlsx";
  std::ofstream(path, std::ios::binary) << bytes;
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command = std::string(python) +
      " -W ignore -c \"import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); ws=wb.active; "
      "print(ws.title + '|' + '|'.join(','.join('' if c is None else str(c) for c in r) for r in "
      "ws.iter_rows(values_only=True)))\" " + path.string();
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

const char* kHeader = "short_code,name,name_es,name_cn,name_en,name_it,category,price,tax_rate,unit,icon";

void add_catalog(CatalogFixture& db) {
  db.exec("INSERT INTO categories (category_id, tax_id, store_type, location_name, name) VALUES "
          "('c1','B12345678','laundry','Centro','Ropa')");
  db.exec("INSERT INTO items (item_id, tax_id, store_type, location_name, name, short_code, price, category_id, "
          "unit, icon) VALUES (1,'B12345678','laundry','Centro','Camisa','10',1250,'c1','piece','shirt'),"
          "(2,'B12345678','laundry','Centro','Abrigo','2',-5,NULL,'kg',NULL),"
          "(3,'B12345678','laundry','Centro','Bata',NULL,100,'gone','m2',NULL)");
  db.exec("INSERT INTO catalog_translations VALUES ('B12345678','laundry','Centro','item','1','cn','衬衫'),"
          "('B12345678','laundry','Centro','item','1','es','Camisa ES'),('B12345678','laundry','Centro','item','1','it','Camicia')");
}

bool openpyxl_missing() {
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  return std::system((std::string(python) + " -c 'import openpyxl' 2>/dev/null").c_str()) != 0;
}

TEST(ItemsSheet, RowsInNaturalCodeOrderWithTheMainLanguageEmpty) {
  if (openpyxl_missing()) GTEST_SKIP() << "openpyxl is not installed";
  CatalogFixture db;
  add_catalog(db);
  auto file = export_items_sheet(db.ctx());
  ASSERT_TRUE(file.ok()) << app_error_display(file.error());
  EXPECT_EQ(file->file_name, "garments.xlsx");
  EXPECT_EQ(read_with_openpyxl(file->bytes),
            std::string("Garments|") + kHeader +
                "|2,Abrigo,,,,,,-0.05,21.00,kg,"
                "|10,Camisa,,衬衫,,Camicia,Ropa,12.50,21.00,piece,shirt"
                "|,Bata,,,,,,1.00,21.00,m2,");
}

TEST(ItemsSheet, ItalianStoreLeavesNameItEmpty) {
  if (openpyxl_missing()) GTEST_SKIP() << "openpyxl is not installed";
  CatalogFixture db("IT");
  add_catalog(db);
  auto file = export_items_sheet(db.ctx());
  ASSERT_TRUE(file.ok());
  auto text = read_with_openpyxl(file->bytes);
  EXPECT_NE(text.find("|10,Camisa,Camisa ES,衬衫,,,Ropa,"), std::string::npos) << text;
  auto empty = export_items_sheet(*db.norte);
  EXPECT_EQ(read_with_openpyxl(empty->bytes), std::string("Garments|") + kHeader);
}

// Sort keys with ties: case, leading zeros, a blank code falling back to
// the name, a code that is another item's name, digit runs by value.
const char* const kCodes[] = {"a1", "A1", "a01", nullptr, " ", "b10", "b9", "camisa", nullptr, "10", "9", "", "Z"};
const char* const kNames[] = {"Camisa", "camisa", "Bata", "Abrigo", "Camisa", "a1", "Falda 2", "Falda 10"};

// `count` items of Centro (and a few of Norte) whose ids run against their
// keys' order, with names in two languages for every third.
void add_tied_items(CatalogFixture& db, int count) {
  for (int i = 0; i < count; ++i) {
    const int id = 1 + (i * 37) % 1009 + 1009 * (i / 1009);
    const char* code = kCodes[i % std::size(kCodes)];
    const std::string short_code = code ? "'" + std::string(code) + "'" : "NULL";
    // A code is unique within the location: a repeated one gets its count.
    const std::string numbered = code && i >= static_cast<int>(std::size(kCodes))
                                     ? "'" + std::string(code) + std::to_string(i) + "'"
                                     : short_code;
    db.exec("INSERT INTO items (item_id, tax_id, store_type, location_name, name, short_code, price) VALUES (" +
            std::to_string(id) + ",'B12345678','laundry','Centro','" + kNames[i % std::size(kNames)] + "'," +
            numbered + "," + std::to_string(100 + i) + ")");
    if (i % 3 == 0) {
      db.exec("INSERT INTO catalog_translations VALUES ('B12345678','laundry','Centro','item','" + std::to_string(id) +
              "','cn','名" + std::to_string(i) + "'),('B12345678','laundry','Centro','item','" + std::to_string(id) +
              "','it','Nome " + std::to_string(i) + "')");
    }
  }
  db.exec("INSERT INTO items (item_id, tax_id, store_type, location_name, name, short_code, price) VALUES "
          "(5000,'B12345678','laundry','Norte','Abrigo','0',1),(5001,'B12345678','laundry','Norte','zz',NULL,1)");
}

// The read in pages gives the rows and names of one sorted statement over
// the whole list, whatever the pages' size beside the list's.
TEST(ItemsSheet, PagedReadGivesTheRowsOfTheWholeRead) {
  struct Case {
    const char* name;
    int items;
    std::size_t page_rows;
  };
  const Case cases[] = {
      {"empty", 0, 4},           {"one page", 3, 4},          {"a page's size less one", 7, 8},
      {"a page's size", 8, 8},   {"a page's size and one", 9, 8}, {"two pages", 16, 8},
      {"ties over pages", 60, 4}, {"pages of one", 30, 1},      {"ids past a thousand", 1200, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogFixture db;
    add_tied_items(db, c.items);
    auto whole = select_rows<items_Row>(db.ctx(), at_location<items_Row>(db.ctx()),
                                        {sort_by(rows::items_col::sort_export_code_name, crud::Direction::Asc,
                                                 crud::Collation::NaturalNoCase)});
    ASSERT_TRUE(whole.ok());
    auto whole_names = load_item_translation_names(db.ctx(), *whole);
    ASSERT_TRUE(whole_names.ok());
    ItemTranslationNames names;
    auto paged = read_items_in_sheet_order(db.ctx(), names, c.page_rows);
    ASSERT_TRUE(paged.ok()) << app_error_display(paged.error());
    ASSERT_EQ(paged->size(), whole->size());
    for (std::size_t i = 0; i < whole->size(); ++i) {
      EXPECT_EQ((*paged)[i].item_id, (*whole)[i].item_id) << "row " << i;
      EXPECT_EQ((*paged)[i].sort_export_code_name, (*whole)[i].sort_export_code_name) << "row " << i;
    }
    EXPECT_EQ(names, *whole_names);
  }
}

// The stop's cut is looked at by the read's progress handler between a
// statement's steps, never inside one: no statement of the sheet's read
// may sort the list with the natural collation, whose whole sort is one step.
TEST(ItemsSheet, NoStatementOfTheReadSortsTheWholeList) {
  CatalogFixture db;
  add_tied_items(db, 3000);
  struct Stretch {
    long now = 0;
    long longest = 0;
  } stretch;
  // Comparisons between two looks of the progress handler (every 1,000 steps, as a read's).
  ASSERT_EQ(sqlite3_create_collation_v2(
                db.conn.raw(), db::NATURAL_COLLATION_NAME, SQLITE_UTF8, &stretch,
                [](void* state, int la, const void* a, int lb, const void* b) {
                  auto* s = static_cast<Stretch*>(state);
                  s->longest = std::max(s->longest, ++s->now);
                  return db::compare_natural_nocase(std::string_view(static_cast<const char*>(a), la),
                                                    std::string_view(static_cast<const char*>(b), lb));
                },
                nullptr),
            SQLITE_OK);
  sqlite3_progress_handler(
      db.conn.raw(), 1000, [](void* state) { return static_cast<Stretch*>(state)->now = 0, 0; }, &stretch);
  auto file = export_items_sheet(db.ctx());
  sqlite3_progress_handler(db.conn.raw(), 0, nullptr, nullptr);
  ASSERT_TRUE(file.ok()) << app_error_display(file.error());
  EXPECT_LE(stretch.longest, 100);
}

// A cut the statements did not meet (they ran before it) ends the read at its sort.
TEST(ItemsSheet, ReadEndsAtItsSortOnceCut) {
  CatalogFixture db;
  add_tied_items(db, 50);
  std::atomic<bool> mark{true};
  WorkCutScope scope(&mark);
  ItemTranslationNames names;
  auto read = read_items_in_sheet_order(db.ctx(), names, 8);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code.code, errc::DB_RUNTIME_UNAVAILABLE.code);
  EXPECT_EQ(app_error_display(read.error()), kItemsSheetCut);
  EXPECT_TRUE(scope.seen());
}

}  // namespace
}  // namespace velmora::catalog
